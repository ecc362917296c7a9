/*
 * Masks text by putting asterisks over part of it, and lowers ASCII case. ConvertPhoneMask goes
 * through ConvertMask, which keeps the length, while ConvertSensitiveMask puts in a fixed three
 * asterisks. Sizes are counted in bytes, not characters.
 */
#include <cstdint>

#include "xqt/utils/convert.h"

namespace util::convert {

std::string ConvertMask(const std::string& text, unsigned head, unsigned tail) {
  // Summed in 64 bits: head + tail must not wrap around to a small number.
  const uint64_t kept = static_cast<uint64_t>(head) + tail;
  if (kept > text.size())
    return text;
  std::string masked = text;
  for (size_t i = head; i < text.size() - tail; ++i)
    masked[i] = '*';
  return masked;
}

std::string ConvertPhoneMask(const std::string& text) {
  if (text.size() <= 7)
    return text;
  return ConvertMask(text, 3, 4);
}

std::string ConvertSensitiveMask(const std::string& text) {
  const size_t size = text.size();
  if (size == 0)
    return std::string();
  if (size <= 3)
    return "***" + text.substr(size - 1);
  // Ten bytes or more keep three at each end, seven to nine keep two, four to six keep one:
  // "abcdefgh" becomes "ab***gh".
  size_t kept = size >= 10 ? 3 : size >= 7 ? 2 : 1;
  return text.substr(0, kept) + "***" + text.substr(size - kept);
}

std::string ToLower(const char* text) {
  std::string lower;
  if (!text)
    return lower;
  for (; *text; ++text) {
    char c = *text;
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return lower;
}

}  // namespace util::convert
