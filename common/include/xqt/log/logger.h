// The logger: turns log records into hourly log files.
#ifndef XQT_LOG_LOGGER_H_
#define XQT_LOG_LOGGER_H_

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/log/log_info.h"

namespace base::log {

// Receives each record on the logging thread before it is queued; true drops
// the record.
using PreInterceptor = std::function<bool(const LogInfo&)>;
// Receives each record on the logger's worker with an output text shared by
// all process interceptors; true drops the record. When all return false and
// the text is not empty, the text replaces the whole line, written as it is.
using ProcessInterceptor = std::function<bool(const LogInfo&, std::string&)>;

// A logger filters records by level on the calling thread and queues them to
// its own worker thread "base.log", which formats each one into a line,
// echoes it when asked and collects it for the file of the current hour
// (prefix + "_" + YYYYMMDDHH + ".log", the hour of UTC+8) in the log
// directory. Nothing is kept until a directory is set. Collected text is
// written in bursts, at once for level 1, on Flush and when the logger stops.
//
// Every operation may be called from any thread; operations that change
// settings take effect when the worker reaches them, in call order with the
// records before and after them.
class XQT_EXPORT Logger {
 public:
  struct XQT_EXPORT Request {
    std::string log_dir;         // empty: no file, every record dropped
    std::string prefix;          // first part of every file name
    bool printf = true;          // echo lines to stdout and the debugger
    bool use_mmap_cache = true;  // collect lines in a crash-surviving cache
    int level = 7;               // records of a higher level are dropped
  };

  Logger() = default;
  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;
  virtual ~Logger();

  // Values outside 1..7 are ignored.
  virtual void SetLogLevel(int level) = 0;
  virtual int GetLogLevel() = 0;
  virtual void SetLogPrintf(bool on) = 0;
  virtual void PrintLog(const char* file,
                        int line,
                        const char* function,
                        int level,
                        const std::string& message) = 0;
  // Switches to a new directory (an empty one stops all writing). The
  // directory is never created. Null is ignored. Records logged after the
  // call returns, on any thread, go to the new directory; its file is
  // opened on the logger's worker.
  virtual void SetLogDir(const char* dir) = 0;
  virtual const char* GetLogDir() = 0;
  virtual void AddLogProcessInterceptorFunction(ProcessInterceptor interceptor) = 0;
  virtual void AddLogPreInterceptorFunction(PreInterceptor interceptor) = 0;
  // Without a cache, collected text is written once it exceeds this many
  // bytes (10,240 by default).
  virtual void SetLogBufferSize(unsigned int size) = 0;
  virtual void SetLogPrefix(const char* prefix) = 0;
  virtual void SetUseMMapCache(bool on) = 0;
  // Writes out what the worker has collected so far; returns when done or
  // after 3,000 ms.
  virtual void Flush() = 0;
  // Stops the worker after it has processed every record queued before this
  // call, then writes out and closes the file. Later records are dropped.
  virtual void UnitializeLogger() = 0;
};

// A logger of its own, independent of the process-wide one.
XQT_EXPORT std::unique_ptr<Logger> CreateLogger(std::unique_ptr<Logger::Request> request);

// "YYYYMMDDHH" of a calendar time whose year is the full year and whose
// month is 1..12 (as util::time::MakeBeijingTime gives them).
XQT_EXPORT std::string FormatLogFileName(const std::tm& time);

// Settings of the process-wide logger (prefix "xqt", level 7, no directory),
// which comes into being on the first call of any of these.
XQT_EXPORT void AddLogPreInterceptorFunction(PreInterceptor interceptor);
XQT_EXPORT void AddLogProcessInterceptorFunction(ProcessInterceptor interceptor);
XQT_EXPORT void Flush();
XQT_EXPORT std::string GetLogDir();
XQT_EXPORT void SetLogBufferSize(unsigned int size);
XQT_EXPORT void SetLogDir(const char* dir);
XQT_EXPORT void SetLogLevel(int level);
XQT_EXPORT void SetLogPrefix(const char* prefix);
XQT_EXPORT void SetLogPrintf(bool on);
XQT_EXPORT void SetUseMMapCache(bool on);
XQT_EXPORT void UnitializeLogger();

}  // namespace base::log

#endif  // XQT_LOG_LOGGER_H_
