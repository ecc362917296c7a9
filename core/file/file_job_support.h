// What the file jobs share: the looper they run on, opening with the
// exclusive lock, and error texts.
#ifndef XQT_CORE_FILE_FILE_JOB_SUPPORT_H_
#define XQT_CORE_FILE_FILE_JOB_SUPPORT_H_

#include <uv.h>

#include <memory>
#include <string>

#include "xqt/threading/looper.h"

namespace base::file {

// `looper`, else the calling thread's looper, else the empty looper.
std::shared_ptr<base::threading::Looper> LooperOrCurrent(
    std::shared_ptr<base::threading::Looper> looper);

// Opens `path` with the UV_FS_O_* `flags` and `mode`; with `exclusive`
// also takes the exclusive lock, which fails with UV_EBUSY while another
// exclusive opener holds the file. A descriptor, or a negative libuv code.
int OpenFileForJob(const std::string& path, int flags, int mode, bool exclusive);

// "NAME(text)" for a libuv code, as "ENOENT(no such file or directory)".
std::string ErrorMessage(int code);

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_JOB_SUPPORT_H_
