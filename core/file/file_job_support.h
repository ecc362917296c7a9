// What the file jobs share: opening with the exclusive lock, and error texts.
#ifndef XQT_CORE_FILE_FILE_JOB_SUPPORT_H_
#define XQT_CORE_FILE_FILE_JOB_SUPPORT_H_

#include <uv.h>

#include <string>

namespace base::file {

// Opens `path` with the UV_FS_O_* `flags` and `mode`; with `exclusive`
// also takes the exclusive lock, which fails with UV_EBUSY while another
// exclusive opener holds the file. A descriptor, or a negative libuv code.
int OpenFileForJob(const std::string& path, int flags, int mode, bool exclusive);

// "NAME(text)" for a libuv code, as "ENOENT(no such file or directory)".
std::string ErrorMessage(int code);

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_JOB_SUPPORT_H_
