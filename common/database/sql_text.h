// Statement texts the builders share with the open helper.
#ifndef XQT_COMMON_DATABASE_SQL_TEXT_H_
#define XQT_COMMON_DATABASE_SQL_TEXT_H_

#include <string>

namespace base::database {

// SELECT COUNT(column) FROM from[ WHERE where]; with `from` written as given:
// the caller has made it safe (a quoted name, or a table-valued function
// with quoted arguments).
std::string CountSqlFrom(const std::string& from, const char* where, const char* column);

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_SQL_TEXT_H_
