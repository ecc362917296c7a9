/*
 * Opens files for the file jobs, with an optional exclusive lock, and formats libuv error codes as
 * text.
 */
#include "core/file/file_job_support.h"

#include <errno.h>

#include "platform/file_lock.h"
#include "xqt/utils/file_utils.h"

namespace base::file {

int OpenFileForJob(const std::string& path, int flags, int mode, bool exclusive) {
  int fd = util::file::OpenFile(path, flags, mode);
  if (fd < 0 || !exclusive)
    return fd;
  // The lock result is 0 or a negated errno: -EWOULDBLOCK becomes UV_EBUSY, while -EIO is
  // translated to UV_EIO. The descriptor is closed on either failure.
  int locked = xqt::platform::LockExclusiveNoWait(fd);
  if (locked == 0)
    return fd;
  util::file::CloseFile(fd);
  // Held by another opener: the same meaning as a sharing violation.
  return locked == -EWOULDBLOCK ? UV_EBUSY : uv_translate_sys_error(-locked);
}

std::string ErrorMessage(int code) {
  std::string message = uv_err_name(code);
  message += "(";
  message += uv_strerror(code);
  message += ")";
  return message;
}

}  // namespace base::file
