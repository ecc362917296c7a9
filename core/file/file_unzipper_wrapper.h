// The FileUnzipper handed to the application.
#ifndef XQT_CORE_FILE_FILE_UNZIPPER_WRAPPER_H_
#define XQT_CORE_FILE_FILE_UNZIPPER_WRAPPER_H_

#include <memory>

#include "core/file/file_unzipper_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/file/file_unzipper.h"

namespace base::file {

// Forwards to its implementation; destroying it stops the job (what was
// extracted stays).
class FileUnzipperWrapper : public FileUnzipper {
 public:
  FileUnzipperWrapper(std::unique_ptr<FileUnzipper::Request> request,
                      std::shared_ptr<base::threading::Looper> looper,
                      FileUnzipper::Callback callback);
  ~FileUnzipperWrapper() override;

  bool Start() override;
  void Stop() override;

 private:
  base::SharedPtrHolder<FileUnzipperImpl> impl_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_UNZIPPER_WRAPPER_H_
