/*
 * Sends database failures to analytics as one event with two properties, and turns SQLite result
 * codes into text that is never a null pointer.
 */
#include "common/database/sqlite_report.h"

#include <sqlite3.h>

#include "xqt/analyser/analytics.h"

namespace base::database {

void ReportSqliteException(const std::string& action, const std::string& message) {
  base::analytics::LogEventWith2Properties("sqlite_exception", "action", action, "message",
                                           message);
}

std::string ErrorText(int code) {
  const char* text = sqlite3_errstr(code);
  return text ? text : "nullptr";
}

}  // namespace base::database
