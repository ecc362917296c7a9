// One log record, as log interceptors see it.
#ifndef XQT_LOG_LOG_INFO_H_
#define XQT_LOG_LOG_INFO_H_

#include <string>

namespace base::log {

// The levels; a smaller number is more severe. A record of level L is kept
// when L is at most the logger's current level.
enum LogLevel : int {
  kLogFault = 1,
  kLogCriticalError = 2,
  kLogError = 3,
  kLogWarning = 4,
  kLogCritical = 5,
  kLogInfo = 6,
  kLogDebug = 7,
};

struct LogInfo {
  std::string file;      // source file as the call site gave it
  int line = 0;          // source line
  std::string function;  // function name as the call site gave it
  // The streamed message; once the logger's worker has formatted the record
  // it holds the finished line instead.
  std::string message;
  std::string level_name;
  std::string thread_id;  // decimal id of the thread that logged
  int level = kLogInfo;
};

}  // namespace base::log

#endif  // XQT_LOG_LOG_INFO_H_
