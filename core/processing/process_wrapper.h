// The Process handed to the application.
#ifndef XQT_CORE_PROCESSING_PROCESS_WRAPPER_H_
#define XQT_CORE_PROCESSING_PROCESS_WRAPPER_H_

#include <memory>
#include <string>

#include "core/processing/process_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/processing/process.h"

namespace base::processing {

// Forwards to its implementation; destroying it silences the delegate and
// closes the child's handle.
class ProcessImplWrapper : public Process {
 public:
  ProcessImplWrapper() = default;
  ~ProcessImplWrapper() override;

  void Set(std::shared_ptr<ProcessImpl> impl) { impl_.Set(std::move(impl)); }

  void Kill() override;
  std::string GetToken() override;

 private:
  base::SharedPtrHolder<ProcessImpl> impl_;
};

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_PROCESS_WRAPPER_H_
