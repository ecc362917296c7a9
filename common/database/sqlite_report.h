// Failures of the database layer reported to the application's analytics.
#ifndef XQT_COMMON_DATABASE_SQLITE_REPORT_H_
#define XQT_COMMON_DATABASE_SQLITE_REPORT_H_

#include <string>

namespace base::database {

// The "sqlite_exception" event with its "action" ("prepare", "step",
// "check", "open" or "multithreading") and "message". Any thread; the
// reporter hears of it on the file looper.
void ReportSqliteException(const std::string& action, const std::string& message);

// sqlite3_errstr of `code`, or "nullptr" when the engine has no text.
std::string ErrorText(int code);

}  // namespace base::database

#endif  // XQT_COMMON_DATABASE_SQLITE_REPORT_H_
