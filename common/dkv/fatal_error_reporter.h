// The chain a fatal error travels: a reporter hands it to its listener, and
// the stores hand it on to the process-wide DKVFatalErrorListener.
#ifndef XQT_COMMON_DKV_FATAL_ERROR_REPORTER_H_
#define XQT_COMMON_DKV_FATAL_ERROR_REPORTER_H_

#include "xqt/dkv/fatal_error.h"
#include "xqt/log/logging.h"

namespace base::dkv {

class FatalErrorListener {
 public:
  virtual ~FatalErrorListener();
  virtual void OnFatalError(const FatalError& error) = 0;
};

class __dkv_logwriter;

// Something that meets fatal errors. By default a report goes to the
// listener, when one is set. The listener is set before the reporter is
// used and is not owned.
class FatalErrorReporter {
 public:
  FatalErrorReporter() = default;
  FatalErrorReporter(const FatalErrorReporter&) = delete;
  FatalErrorReporter& operator=(const FatalErrorReporter&) = delete;
  virtual ~FatalErrorReporter();

  virtual void ReportFatalError(const FatalError& error);
  void SetListener(FatalErrorListener* listener) { listener_ = listener; }
  FatalErrorListener* listener() const { return listener_; }

  // A level 1 line builder that reports its text to this reporter when it
  // ends, whatever the current log level.
  __dkv_logwriter BeginFatalLog(const char* file, int line, const char* function);

 private:
  FatalErrorListener* listener_ = nullptr;
};

// A log line that is also a fatal error: when it ends, the text goes to the
// reporter first (when set), then to the log as a level 1 line.
class __dkv_logwriter : public base::log::__logwriter {
 public:
  __dkv_logwriter(const char* file, int line, const char* function, FatalErrorReporter* reporter);
  ~__dkv_logwriter() override;

 private:
  FatalErrorReporter* reporter_;
};

// Counts the fatal errors reported on the calling thread, so that a step made
// of many store calls (a migration's copy) can tell whether any failed.
unsigned FatalErrorsOnThisThread();

}  // namespace base::dkv

// DKV_FATAL(reporter) << "text" << value;
#define DKV_FATAL(reporter) (reporter)->BeginFatalLog(__FILE__, __LINE__, __FUNCTION__)

#endif  // XQT_COMMON_DKV_FATAL_ERROR_REPORTER_H_
