// The DirCleaner handed to the application.
#ifndef XQT_CORE_FILE_DIR_CLEANER_WRAPPER_H_
#define XQT_CORE_FILE_DIR_CLEANER_WRAPPER_H_

#include <memory>

#include "core/file/dir_cleaner_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/file/dir_cleaner.h"

namespace base::file {

// Forwards to its implementation; destroying it stops the cleaner.
class DirCleanerWrapper : public DirCleaner {
 public:
  DirCleanerWrapper(std::unique_ptr<DirCleaner::Request> request,
                    DirCleaner::Delegate* delegate,
                    std::shared_ptr<base::threading::Looper> looper);
  ~DirCleanerWrapper() override;

  void Start() override;
  void Stop() override;

 private:
  base::SharedPtrHolder<DirCleanerImpl> impl_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_DIR_CLEANER_WRAPPER_H_
