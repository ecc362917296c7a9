/*
 * Turns a finished log line into a fatal error report. BeginFatalLog hands out a line builder, the
 * caller streams text into it, and its destructor counts the error and passes the text to the
 * reporter, which calls its listener.
 */
#include "common/dkv/fatal_error_reporter.h"

namespace base::dkv {

namespace {
thread_local unsigned fatal_errors_on_thread = 0;
}  // namespace

DKVFatalErrorListener::~DKVFatalErrorListener() = default;
void DKVFatalErrorListener::OnFatalError(DKV*, const FatalError&) {}

FatalErrorListener::~FatalErrorListener() = default;
FatalErrorReporter::~FatalErrorReporter() = default;

void FatalErrorReporter::ReportFatalError(const FatalError& error) {
  if (listener_)
    listener_->OnFatalError(error);
}

__dkv_logwriter FatalErrorReporter::BeginFatalLog(const char* file,
                                                  int line,
                                                  const char* function) {
  // Returned as a temporary built directly in the caller, so the destructor reports once, at the
  // end of the DKV_FATAL statement.
  return __dkv_logwriter(file, line, function, this);
}

__dkv_logwriter::__dkv_logwriter(const char* file,
                                 int line,
                                 const char* function,
                                 FatalErrorReporter* reporter)
    : __logwriter(1, file, line, function, &base::log::PrintLog), reporter_(reporter) {}

__dkv_logwriter::~__dkv_logwriter() {
  // Counted even without a reporter, and before the listener runs, so a listener that reads the
  // count sees this error included.
  ++fatal_errors_on_thread;
  if (reporter_) {
    FatalError error;
    error.file = this->file();
    error.function = this->function();
    error.line = this->line();
    error.message = text();
    reporter_->ReportFatalError(error);
  }
}

unsigned FatalErrorsOnThisThread() {
  return fatal_errors_on_thread;
}

}  // namespace base::dkv
