// Base64 (strict) and hexadecimal text.
#include <array>
#include <cstdint>
#include <cstring>

#include "xqt/utils/crypto.h"

namespace util::crypto {
namespace {

// Indexed by a 6-bit value, 0 to 63. Both the encoder and the table of decoded values are built
// from it, so the two directions cannot drift apart.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789abcdef";
// The top bit marks a bad character. Valid entries stay below 64, so decoders can OR several
// look-ups together and test 0x80 once.
constexpr uint8_t kInvalid = 0xFF;

// Byte to its 6-bit value, kInvalid for everything outside the alphabet
// ("=" included; padding is handled apart).
constexpr std::array<uint8_t, 256> MakeBase64Values() {
  std::array<uint8_t, 256> values{};
  for (auto& value : values)
    value = kInvalid;
  for (uint8_t i = 0; i < 64; ++i)
    values[static_cast<uint8_t>(kAlphabet[i])] = i;
  return values;
}
constexpr std::array<uint8_t, 256> kBase64Values = MakeBase64Values();

// 12 bits to their two alphabet characters, in output order: a group of
// three bytes is two look-ups.
constexpr std::array<char, 8192> MakeBase64Pairs() {
  std::array<char, 8192> pairs{};
  // Entry i holds the characters for its upper and lower six bits: i = 65 is 1 and 1, giving "BB"
  // at offsets 130 and 131.
  for (size_t i = 0; i < 4096; ++i) {
    pairs[2 * i] = kAlphabet[i >> 6];
    pairs[2 * i + 1] = kAlphabet[i & 63];
  }
  return pairs;
}
constexpr std::array<char, 8192> kBase64Pairs = MakeBase64Pairs();

constexpr std::array<uint8_t, 256> MakeHexValues() {
  std::array<uint8_t, 256> values{};
  for (auto& value : values)
    value = kInvalid;
  for (uint8_t i = 0; i < 10; ++i)
    values['0' + i] = i;
  // Both letter cases decode, although EncodeHex writes lower case only.
  for (uint8_t i = 0; i < 6; ++i) {
    values['a' + i] = 10 + i;
    values['A' + i] = 10 + i;
  }
  return values;
}
constexpr std::array<uint8_t, 256> kHexValues = MakeHexValues();

}  // namespace

// Whole groups of three bytes go through the pair table; one or two left-over bytes are handled
// after the loop and padded with "=". Null or empty input gives an empty string.
std::string Encode64(const char* data, unsigned len) {
  std::string out;
  if (data == nullptr || len == 0)
    return out;
  // Rounds up to whole groups: 5 bytes give 7 / 3 * 4 = 8 characters. Widening before the addition
  // keeps a length near the 32-bit limit from wrapping where size_t is 64 bits.
  out.resize((static_cast<size_t>(len) + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const uint8_t*>(data);
  char* target = &out[0];
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(target, &kBase64Pairs[2 * (group >> 12)], 2);
    std::memcpy(target + 2, &kBase64Pairs[2 * (group & 0xFFF)], 2);
    target += 4;
  }
  if (i < len) {
    // Missing bytes count as zero bits. "Ma" makes 0x4D6100, whose first three 6-bit values are
    // 19, 22 and 4, so the output is "TWE=".
    uint32_t group = uint32_t{in[i]} << 16;
    if (i + 1 < len)
      group |= uint32_t{in[i + 1]} << 8;
    target[0] = kAlphabet[group >> 18];
    target[1] = kAlphabet[(group >> 12) & 63];
    target[2] = i + 1 < len ? kAlphabet[(group >> 6) & 63] : '=';
    target[3] = '=';
  }
  return out;
}

std::string Encode64(const std::string& data) {
  // A longer size would be cut by the cast and only part of the data encoded, so it is refused
  // with an empty result.
  if (data.size() > UINT32_MAX)
    return std::string();
  return Encode64(data.data(), static_cast<unsigned>(data.size()));
}

// Accepts only whole groups of four, with no white space or line breaks. An empty result stands
// for bad input as well as for empty input, so callers that must tell them apart check the input
// first.
std::string Decode64(const char* text, unsigned len) {
  std::string out;
  if (text == nullptr || len == 0 || len % 4 != 0)
    return out;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  size_t padding = 0;
  // The length is at least 4 here, so looking two characters back stays inside the text.
  if (in[len - 1] == '=')
    padding = in[len - 2] == '=' ? 2 : 1;
  // Leaves a padded last group out of the main loop, where "=" is invalid. For "TWE=" full is 0
  // and the output size is 0 + 3 - 1 = 2.
  size_t full = len - (padding ? 4 : 0);
  out.resize(full / 4 * 3 + (padding ? 3 - padding : 0));
  char* target = &out[0];
  for (size_t i = 0; i < full; i += 4) {
    uint8_t a = kBase64Values[in[i]];
    uint8_t b = kBase64Values[in[i + 1]];
    uint8_t c = kBase64Values[in[i + 2]];
    uint8_t d = kBase64Values[in[i + 3]];
    if ((a | b | c | d) & 0x80)
      return std::string();
    uint32_t group = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    target[0] = static_cast<char>(group >> 16);
    target[1] = static_cast<char>(group >> 8);
    target[2] = static_cast<char>(group);
    target += 3;
  }
  if (padding) {
    // The last group: two or three alphabet characters, then the padding.
    uint8_t a = kBase64Values[in[full]];
    uint8_t b = kBase64Values[in[full + 1]];
    // With two padding characters there is no third value; zero passes the validity test below and
    // adds no bits.
    uint8_t c = padding == 1 ? kBase64Values[in[full + 2]] : 0;
    if ((a | b | c) & 0x80)
      return std::string();
    uint32_t group = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6);
    target[0] = static_cast<char>(group >> 16);
    if (padding == 1)
      target[1] = static_cast<char>(group >> 8);
  }
  return out;
}

std::string Decode64(const std::string& text) {
  if (text.size() > UINT32_MAX)
    return std::string();
  return Decode64(text.data(), static_cast<unsigned>(text.size()));
}

// Two lower-case digits per byte, high half first: 0x4D becomes "4d". The digest and random
// functions build their text with it.
std::string EncodeHex(const unsigned char* data, unsigned len) {
  std::string out;
  if (data == nullptr || len == 0)
    return out;
  out.resize(static_cast<size_t>(len) * 2);
  char* target = &out[0];
  for (unsigned i = 0; i < len; ++i) {
    *target++ = kHexDigits[data[i] >> 4];
    *target++ = kHexDigits[data[i] & 15];
  }
  return out;
}

std::string DecodeHex(const unsigned char* text, unsigned len) {
  std::string out;
  // An odd length cannot be split into pairs and is rejected. Length zero passes, skips the loop
  // and returns the empty string.
  if (text == nullptr || len % 2 != 0)
    return out;
  out.resize(len / 2);
  for (unsigned i = 0; i < len; i += 2) {
    uint8_t high = kHexValues[text[i]];
    uint8_t low = kHexValues[text[i + 1]];
    // One bad digit discards everything decoded so far; no partial result is returned.
    if ((high | low) & 0x80)
      return std::string();
    out[i / 2] = static_cast<char>((high << 4) | low);
  }
  return out;
}

std::string crypto(const char* a, const char* b) {
  if (a == nullptr)
    return std::string();
  return Encode64(std::string(a));
}

}  // namespace util::crypto
