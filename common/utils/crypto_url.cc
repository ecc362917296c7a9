// URL percent-encoding and decoding.
#include <cstdint>

#include "xqt/utils/crypto.h"

namespace util::crypto {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The characters that RFC 3986 leaves unescaped. Explicit ranges keep the answer independent of
// the locale, unlike isalnum.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Returns -1 for a non-digit, since 0 is a valid value.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string Encode(const std::string& text, bool space_as_plus) {
  std::string out;
  // The worst case is three characters for every byte, so the loop never reallocates.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside the digit
    // table; unsigned, it becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Form style: "a b" becomes "a+b", while RawUrlEncode gives "a%20b". Both write a real "+" as
// "%2B", so UrlDecode restores either.
std::string UrlEncode(const std::string& text) {
  return Encode(text, true);
}

std::string RawUrlEncode(const std::string& text) {
  return Encode(text, false);
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
      continue;
    }
    // Requires two characters after the "%", so a trailing "%4" is copied as it stands.
    if (c == '%' && text.size() - i > 2) {
      int high = HexValue(static_cast<unsigned char>(text[i + 1]));
      int low = HexValue(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        out += static_cast<char>((high << 4) | low);
        // Skips the digits, so decoded output is not decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    // Anything else, a "%" without two hex digits after it included.
    out += c;
  }
  return out;
}

}  // namespace util::crypto
