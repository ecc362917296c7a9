// The common base of the adapter and the two stores: keeps the path and
// joins the object to the fatal-error chain, so its reports reach the
// process-wide listener naming this object as the store.
#ifndef XQT_COMMON_DKV_ABSTRACT_DKV_H_
#define XQT_COMMON_DKV_ABSTRACT_DKV_H_

#include <string>

#include "common/dkv/fatal_error_reporter.h"
#include "xqt/dkv/dkv.h"

namespace base::dkv {

class AbstractDKV : public DKV, public FatalErrorListener, public FatalErrorReporter {
 public:
  explicit AbstractDKV(const std::string& path) : path_(path) {}

  const std::string& GetPath() override { return path_; }
  // Hands the error to the process-wide listener (read at each report).
  void OnFatalError(const FatalError& error) override;
  void ReportFatalError(const FatalError& error) override;

 private:
  std::string path_;
};

// The process-wide listener; null when none is installed.
DKVFatalErrorListener* GlobalFatalErrorListener();

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_ABSTRACT_DKV_H_
