// The FileDigest handed to the application.
#ifndef XQT_CORE_FILE_FILE_DIGEST_WRAPPER_H_
#define XQT_CORE_FILE_FILE_DIGEST_WRAPPER_H_

#include <memory>

#include "core/file/file_digest_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/file/file_digest.h"

namespace base::file {

// Forwards to its implementation; destroying it stops the job.
class FileDigestWrapper : public FileDigest {
 public:
  explicit FileDigestWrapper(std::shared_ptr<FileDigestImpl> impl);
  ~FileDigestWrapper() override;

  void Start() override;
  void Stop() override;

 private:
  base::SharedPtrHolder<FileDigestImpl> impl_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_DIGEST_WRAPPER_H_
