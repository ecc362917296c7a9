#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/linux/regular_file_linux.h"

namespace xqt::platform {

std::FILE* OpenAppendDenyWriters(const std::string& path, int* error) {
  int unused = 0;
  int& result = error ? *error : unused;
  result = 0;
  int fd = OpenRegularNoFollow(path, O_RDWR | O_APPEND | O_CREAT, &result);
  if (fd < 0)
    return nullptr;
  // flock locks belong to the open file description, so a second open in the
  // same process is refused just like one in another process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = -errno;
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "ab+");
  if (!file) {
    result = -errno;
    ::close(fd);
    return nullptr;
  }
  std::fseek(file, 0, SEEK_END);
  return file;
}

int LockExclusiveNoWait(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : -errno;
}

}  // namespace xqt::platform
