#ifndef XQT_COMMON_LOG_PROCESS_LOGGER_H_
#define XQT_COMMON_LOG_PROCESS_LOGGER_H_

#include "common/log/logger_impl.h"

namespace base::log {

// The process-wide logger (prefix "xqt", level 7, no directory), made on
// first use and never destroyed. Any thread.
LoggerImpl& ProcessLogger();

// base::log::PrintLog for texts the caller gives up (the log call's).
void PrintLogMoved(std::string&& file,
                   int line,
                   std::string&& function,
                   int level,
                   std::string&& message);

}  // namespace base::log

#endif  // XQT_COMMON_LOG_PROCESS_LOGGER_H_
