// Trimming, splitting, joining, replacing and comparing byte texts.
#include "xqt/utils/string_helpers.h"

#include <algorithm>
#include <cstring>

namespace util::stringhelp {

bool AppendBufferString(std::vector<uint8_t>* buffer, const std::string& text) {
  // An empty text adds nothing and counts as a failure, like a null buffer.
  if (buffer == nullptr || text.empty())
    return false;
  buffer->insert(buffer->end(), text.begin(), text.end());
  return true;
}

bool Equals(const char* a, const char* b) {
  // Two nulls are equal, and a null differs from an empty string; strcmp must not be given a null.
  if (a == nullptr || b == nullptr)
    return a == b;
  return std::strcmp(a, b) == 0;
}

bool IsPureSpace(const std::string& text) {
  if (text.empty())
    return false;
  for (char c : text) {
    switch (static_cast<unsigned char>(c)) {
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  if (items.empty())
    return out;
  // The early return keeps size() - 1 from wrapping. Joining "ab" and "c" with ", " reserves 2 + 3
  // = 5 bytes.
  size_t total = separator.size() * (items.size() - 1);
  for (const auto& item : items)
    total += item.size();
  out.reserve(total);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0)
      out += separator;
    out += items[i];
  }
  return out;
}

void LeftTrim(std::string& text) {
  // With nothing but spaces the search gives npos, which min cuts to the size, so the whole text
  // goes. Tabs and line ends stay.
  text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
}

void RightTrim(std::string& text) {
  size_t last = text.find_last_not_of(' ');
  text.erase(last == std::string::npos ? 0 : last + 1);
}

void Trim(std::string& text) {
  LeftTrim(text);
  RightTrim(text);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty())
    return;
  std::string out;
  size_t position = 0;
  // The search goes on behind each match in the source text, so inserted text is not searched
  // again: "a" to "aa" turns "aba" into "aabaa".
  for (size_t found; (found = text.find(from, position)) != std::string::npos;
       position = found + from.size()) {
    out.append(text, position, found - position);
    out += to;
  }
  // The searched text is not empty, so position is still 0 only when nothing matched.
  if (position == 0)
    return;
  out.append(text, position, std::string::npos);
  text.swap(out);
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  if (text.empty() || separator.empty())
    return pieces;
  size_t position = 0;
  while (true) {
    size_t found = text.find(separator, position);
    if (found == std::string::npos) {
      pieces.emplace_back(text, position);
      break;
    }
    pieces.emplace_back(text, position, found - position);
    position = found + separator.size();
    // A separator at the very end adds no empty piece, though one at the start or a doubled one
    // does: "a,,b," gives "a", "" and "b".
    if (position >= text.size())
      break;
  }
  return pieces;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace util::stringhelp
