// The library's one UTF-8 codec. Strict: rejects overlong forms, surrogates,
// code points above U+10FFFF and truncated sequences.
#include "xqt/utils/string_helpers.h"

#include <cstdint>

namespace util::stringhelp {
namespace {

// Decodes one code point at text[i], advancing i; false on malformed input.
bool DecodeOne(const std::string& text, size_t& i, char32_t& out) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) {
    out = lead;
    i += 1;
    return true;
  }
  size_t length;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    // The smallest code point that needs this length. A smaller result is an overlong form: C0 80
    // decodes to 0, below 0x80, and is refused after the loop.
    minimum = 0x80;
    out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    minimum = 0x800;
    out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    minimum = 0x10000;
    out = lead & 0x07;
  } else {
    return false;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text
  // fails without reading past it.
  if (i + length > text.size())
    return false;
  for (size_t k = 1; k < length; ++k) {
    uint8_t next = byte(i + k);
    if ((next & 0xC0) != 0x80)
      return false;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    out = (out << 6) | (next & 0x3F);
  }
  if (out < minimum || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF))
    return false;
  // The index moves only on success; after a failure it still points at the bad sequence's lead
  // byte.
  i += length;
  return true;
}

bool EncodeOne(char32_t c, std::string& out) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return false;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return true;
}

}  // namespace

// One malformed sequence discards everything decoded so far, so an empty result means empty or
// malformed input; IsValidUtf8 tells them apart. Each code point takes at least one byte, so
// reserving the byte count is enough.
std::wstring StringToWString(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    if (!DecodeOne(utf8, i, c))
      return std::wstring();
    out += static_cast<wchar_t>(c);
  }
  return out;
}

// One value that is a surrogate or above 0x10FFFF empties the whole result. The reserve is a
// minimum, since a character can take up to four bytes.
std::string UnicodeToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t c : wide) {
    if (!EncodeOne(static_cast<char32_t>(c), out))
      return std::string();
  }
  return out;
}

std::string UnicodeToUtf8(wchar_t ch) {
  std::string out;
  if (!EncodeOne(static_cast<char32_t>(ch), out))
    return std::string();
  return out;
}

bool IsValidUtf8(const std::string& text) {
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    if (!DecodeOne(text, i, c))
      return false;
  }
  return true;
}

}  // namespace util::stringhelp
