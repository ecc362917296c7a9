// The DirCopyer handed to the application.
#ifndef XQT_CORE_FILE_DIR_COPYER_WRAPPER_H_
#define XQT_CORE_FILE_DIR_COPYER_WRAPPER_H_

#include <memory>

#include "core/file/dir_copyer_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/file/dir_copyer.h"

namespace base::file {

// Forwards to its implementation; destroying it stops the copy.
class DirCopyerWrapper : public DirCopyer {
 public:
  explicit DirCopyerWrapper(std::shared_ptr<DirCopyerImpl> impl);
  ~DirCopyerWrapper() override;

  void Start() override;
  void Stop() override;

 private:
  base::SharedPtrHolder<DirCopyerImpl> impl_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_DIR_COPYER_WRAPPER_H_
