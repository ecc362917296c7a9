#ifndef XQT_COMMON_LOG_PROCESS_LOGGER_H_
#define XQT_COMMON_LOG_PROCESS_LOGGER_H_

#include "common/log/logger_impl.h"

namespace base::log {

// The process-wide logger (prefix "xqt", level 7, no directory), made on
// first use and never destroyed. Any thread.
LoggerImpl& ProcessLogger();

// base::log::PrintLog for a filled record item from the calling thread's
// cache (the log call's).
void PrintLogRecord(LogThread::ItemPtr item);

}  // namespace base::log

#endif  // XQT_COMMON_LOG_PROCESS_LOGGER_H_
