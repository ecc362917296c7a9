// The key-value store's fatal errors: reports of lost, damaged or unreachable
// data, handed to the one process-wide listener the application installs.
#ifndef XQT_DKV_FATAL_ERROR_H_
#define XQT_DKV_FATAL_ERROR_H_

#include <string>

#include "xqt/export.h"

namespace base::dkv {

class DKV;

// One report: the call site that met the error and the message.
struct FatalError {
  std::string file;
  std::string function;
  int line = 0;
  std::string message;
};

// Implemented by the application. OnFatalError runs synchronously on the
// thread that met the error, inside the store operation (under a concurrent
// store's lock), so it must not call back into the same store.
class XQT_EXPORT DKVFatalErrorListener {
 public:
  virtual ~DKVFatalErrorListener();
  virtual void OnFatalError(DKV* store, const FatalError& error);
};

}  // namespace base::dkv

#endif  // XQT_DKV_FATAL_ERROR_H_
