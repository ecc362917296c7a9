// Opening a file at a name others may write to, without following links.
#ifndef XQT_PLATFORM_LINUX_REGULAR_FILE_LINUX_H_
#define XQT_PLATFORM_LINUX_REGULAR_FILE_LINUX_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace xqt::platform {

// open(2) of `path` with `flags` (plus no following of a final symbolic
// link and close-on-exec), mode 0644 when created, keeping the descriptor
// only for a regular file. -1 on failure with *error the negative errno:
// -ELOOP for a link, -EINVAL for anything that is not a regular file. Not
// blocking on a FIFO planted at the name: it is opened non-blocking and
// refused before anything reads or writes it.
inline int OpenRegularNoFollow(const std::string& path, int flags, int* error) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = -errno;
    return -1;
  }
  struct stat info;
  int refused = 0;
  if (::fstat(fd, &info) != 0)
    refused = -errno;
  else if (!S_ISREG(info.st_mode))
    refused = -EINVAL;
  if (refused != 0) {
    *error = refused;
    ::close(fd);
    return -1;
  }
  // Regular files ignore O_NONBLOCK, but it is cleared to leave the
  // descriptor as asked for.
  int status = ::fcntl(fd, F_GETFL);
  if (status >= 0)
    ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_LINUX_REGULAR_FILE_LINUX_H_
