#ifndef XQT_COMMON_LOG_LOG_LINE_H_
#define XQT_COMMON_LOG_LOG_LINE_H_

#include <string>

#include "xqt/log/log_info.h"

namespace base::log {

// Appends the finished line of `record` to `out`: seven "|"-separated columns
// padded as "%-23s|%-8s|%-8s|%-8s|%-30s|%-10s|%s\n" (time in UTC+8, level
// name, process id, thread id, source position, function, message).
void AppendLogLine(const LogInfo& record, std::string& out);

}  // namespace base::log

#endif  // XQT_COMMON_LOG_LOG_LINE_H_
