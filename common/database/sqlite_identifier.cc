/*
 * Decides whether a name can stand bare in SQL and quotes it when it cannot; string literals go
 * through the same quoting with a different mark. Doubling the mark inside the text is what keeps
 * a name or value from ending early.
 */
#include "common/database/sqlite_identifier.h"

#include <sqlite3.h>

namespace base::database {
namespace {

// Checks the half-open range [begin, end); an empty part, as after the dot in "main.", is not
// ordinary.
bool IsOrdinaryPart(const std::string& name, size_t begin, size_t end) {
  if (begin >= end)
    return false;
  for (size_t i = begin; i < end; ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > begin))
      return false;
  }
  // Keywords that SQLite would take as names in some places but not in
  // others are quoted everywhere.
  return sqlite3_keyword_check(name.data() + begin, static_cast<int>(end - begin)) == 0;
}

bool IsOrdinary(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos)
    return IsOrdinaryPart(name, 0, name.size());
  // main.users stays bare, while main.users.id is quoted as one single name, dots included.
  return name.find('.', dot + 1) == std::string::npos && IsOrdinaryPart(name, 0, dot) &&
         IsOrdinaryPart(name, dot + 1, name.size());
}

std::string Quote(const std::string& text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    out += c;
    // With a double quote as the mark, my"table becomes "my""table".
    if (c == quote)
      out += quote;
  }
  out += quote;
  return out;
}

}  // namespace

std::string QuoteIdentifier(const std::string& name) {
  return IsOrdinary(name) ? name : Quote(name, '"');
}

std::string QuoteLiteral(const std::string& text) {
  return Quote(text, '\'');
}

}  // namespace base::database
