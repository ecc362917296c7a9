// The FileZipper handed to the application.
#ifndef XQT_CORE_FILE_FILE_ZIPPER_WRAPPER_H_
#define XQT_CORE_FILE_FILE_ZIPPER_WRAPPER_H_

#include <memory>

#include "core/file/file_zipper_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/file/file_zipper.h"

namespace base::file {

// Forwards to its implementation; destroying it stops the job and removes
// an archive still being written.
class FileZipperWrapper : public FileZipper {
 public:
  FileZipperWrapper(std::unique_ptr<FileZipper::Request> request,
                    std::shared_ptr<base::threading::Looper> looper,
                    FileZipper::Callback callback);
  ~FileZipperWrapper() override;

  bool Start() override;
  void Stop(bool remove_output) override;

 private:
  base::SharedPtrHolder<FileZipperImpl> impl_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_ZIPPER_WRAPPER_H_
