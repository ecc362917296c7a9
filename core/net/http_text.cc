/*
 * Lowers, compares and checks header text one byte at a time in ASCII terms, with lowering and
 * caseless comparison sharing one byte rule.
 */
#include "core/net/http_text.h"

#include <cstring>

namespace base::net::http_text {

namespace {
char LowerByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string AsciiLower(std::string text) {
  for (char& c : text)
    c = LowerByte(c);
  return text;
}

bool IsAsciiLower(const std::string& text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      return false;
  }
  return true;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i]))
      return false;
  }
  return true;
}

bool IsToken(const std::string& text) {
  if (text.empty())
    return false;
  for (char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // strchr also finds the terminating NUL, so a NUL byte must be ruled out first or it would
    // count as a token character.
    if (!alnum && (c == '\0' || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr))
      return false;
  }
  return true;
}

bool HasLineBreakOrNul(const std::string& text) {
  // The length 3 keeps the NUL in the set; without it the string would stop after CR and LF.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace base::net::http_text
