// The log call: level test, line builder, and the process-wide logger's
// free functions.
//
//   XQT_LOG(3) << "open failed: " << path;
//
// tests base::log::GetLogLevel() against the level first, so nothing is built
// or formatted for a record that would be dropped; otherwise a __logwriter
// temporary collects the streamed values and hands the text to
// base::log::PrintLog at the end of the statement. Any thread may log.
#ifndef XQT_LOG_LOGGING_H_
#define XQT_LOG_LOGGING_H_

#include <cstddef>
#include <functional>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>

#include "xqt/export.h"
#include "xqt/log/log_info.h"

namespace base::log {

// Name of a level 1..7 ("fault" .. "debug"); empty for any other value.
XQT_EXPORT const char* LevelName(int level);

// The process-wide logger's current level (7 until changed).
XQT_EXPORT int GetLogLevel();

// Hands a record to the process-wide logger; levels outside 1..7 are dropped.
XQT_EXPORT void PrintLog(const char* file,
                         int line,
                         const char* function,
                         int level,
                         const std::string& message);

// Columns of a log line, for use outside the logger as well.
// The current wall time in UTC+8 as "YYYY/MM/DD HH:MM:SS.mmm".
XQT_EXPORT std::string GenerateLogTime();
// The file-name part of `file` and the line, fitted to exactly 30 characters.
XQT_EXPORT std::string GenerateLogSrcPath(const std::string& file, int line);
// The process id in decimal.
XQT_EXPORT std::string GenerateLogProcessId();

// Builds one log line. A temporary of one statement on one thread; when it
// ends it calls `print` with the collected text, unless `print` is empty.
class XQT_EXPORT __logwriter {
 public:
  using PrintFunction =
      std::function<void(const char* file, int line, const char* function, int level,
                         const std::string& text)>;

  __logwriter(int level, const char* file, int line, const char* function, PrintFunction print);
  __logwriter(const __logwriter&) = delete;
  __logwriter& operator=(const __logwriter&) = delete;
  virtual ~__logwriter();

  template <typename T>
  __logwriter& operator<<(const T& value) {
    stream() << value;
    return *this;
  }

  // Character pointers stream their text, or "nullptr" when null.
  __logwriter& operator<<(const char* text);
  __logwriter& operator<<(char* text) { return *this << static_cast<const char*>(text); }
  __logwriter& operator<<(const std::string& text);
  __logwriter& operator<<(std::nullptr_t);

  // Other pointers stream their address in hexadecimal, or "nullptr".
  template <typename T>
  __logwriter& operator<<(T* pointer) {
    return WritePointer(static_cast<const void*>(pointer));
  }

  // Manipulators such as std::hex.
  __logwriter& operator<<(std::ostream& (*manipulator)(std::ostream&));
  __logwriter& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

 protected:
  std::ostream& stream();

 private:
  __logwriter& WritePointer(const void* pointer);

  // A thread's writers reuse one stream (building a string stream is
  // costly); a writer made while another is alive on the same thread, as
  // when streaming a value itself logs, gets its own.
  std::ostringstream* stream_;
  bool owns_stream_;
  std::string file_;
  std::string function_;
  int level_;
  int line_;
  PrintFunction print_;
};

}  // namespace base::log

#define XQT_LOG(level)                            \
  if (::base::log::GetLogLevel() < (level)) {     \
  } else                                          \
    ::base::log::__logwriter((level), __FILE__, __LINE__, __FUNCTION__, &::base::log::PrintLog)

#endif  // XQT_LOG_LOGGING_H_
