// Names and texts made safe to place inside SQL.
#ifndef XQT_COMMON_DATABASE_SQLITE_IDENTIFIER_H_
#define XQT_COMMON_DATABASE_SQLITE_IDENTIFIER_H_

#include <string>

namespace base::database {

// `name` as an identifier: as given when it is ordinary ([A-Za-z_][A-Za-z0-9_]*
// and not a keyword, or two such parts joined by one "."), otherwise in
// double quotes with inner double quotes doubled.
std::string QuoteIdentifier(const std::string& name);

// `text` as a string literal: in single quotes with inner single quotes
// doubled.
std::string QuoteLiteral(const std::string& text);

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_SQLITE_IDENTIFIER_H_
