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
#include <string>
#include <type_traits>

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

// Appends a decimal integer to a log text (the fast path of __logwriter).
XQT_EXPORT void AppendLogDecimal(std::string& text, long long value);
XQT_EXPORT void AppendLogDecimal(std::string& text, unsigned long long value);

// Builds one log line. A temporary of one statement on one thread; when it
// ends it calls `print` with the collected text, unless `print` is empty.
// Values are formatted as a default-constructed std::ostringstream would
// format them. The writer keeps copies of the `file` and `function` texts,
// so they need only be valid during the constructor; null counts as empty.
class XQT_EXPORT __logwriter {
 public:
  using PrintFunction = std::function<
      void(const char* file, int line, const char* function, int level, const std::string& text)>;

  __logwriter(int level, const char* file, int line, const char* function, PrintFunction print);
  // Where a log call stands; its texts are string literals that live as
  // long as the program.
  struct CallSite {
    const char* file;
    int line;
    const char* function;
  };
  // The log call's own writer (XQT_LOG): the site's texts are kept by
  // address, not copied, and the text goes to base::log::PrintLog.
  __logwriter(int level, const CallSite& site);
  __logwriter(const __logwriter&) = delete;
  __logwriter& operator=(const __logwriter&) = delete;
  virtual ~__logwriter();

  template <typename T>
  __logwriter& operator<<(const T& value) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char> &&
                  !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char16_t> &&
                  !std::is_same_v<T, char32_t>) {
      // Integers skip the stream machinery while its formatting is default.
      if (HasDefaultFormat()) {
        if constexpr (std::is_signed_v<T>)
          AppendLogDecimal(text_, static_cast<long long>(value));
        else
          AppendLogDecimal(text_, static_cast<unsigned long long>(value));
        return *this;
      }
    }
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
  // The stream that formats values into this writer's text.
  std::ostream& stream();
  // The text streamed so far (a derived writer reads it as it ends).
  const std::string& text() const { return text_; }
  int line() const { return line_; }
  const char* file() const { return site_file_ ? site_file_ : file_.c_str(); }
  const char* function() const { return site_function_ ? site_function_ : function_.c_str(); }

 private:
  __logwriter& WritePointer(const void* pointer);
  __logwriter& WriteText(const char* text, size_t size);
  bool HasDefaultFormat();

  std::string text_;
  // A thread's writers share one stream (building a stream is costly) aimed
  // at the text of the writer using it; a writer made while another is alive
  // on the same thread, as when streaming a value itself logs, makes its own
  // on first use.
  std::ostream* stream_ = nullptr;
  void* owned_stream_ = nullptr;
  std::string file_;
  std::string function_;
  // A call site's literals, in place of file_ and function_ (CallSite).
  const char* site_file_ = nullptr;
  const char* site_function_ = nullptr;
  int level_;
  int line_;
  PrintFunction print_;
  bool to_process_logger_ = false;  // print_ is empty: PrintLog is the target
  // The record this writer's texts are lent from and go back to: the texts
  // keep their capacity from one log call to the next on a thread, so a
  // call in the steady state allocates nothing.
  void* record_ = nullptr;
};

// Turns the streamed writer into a void expression, so the log call can be a
// conditional expression: safe as the body of an if without braces.
struct LogVoidify {
  void operator&(const __logwriter&) const {}
};

}  // namespace base::log

#define XQT_LOG(level)                   \
  (::base::log::GetLogLevel() < (level)) \
      ? (void)0                          \
      : ::base::log::LogVoidify() &      \
            ::base::log::__logwriter(    \
                (level), ::base::log::__logwriter::CallSite{__FILE__, __LINE__, __FUNCTION__})

#endif  // XQT_LOG_LOGGING_H_
