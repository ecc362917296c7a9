#include "platform/file_mapping.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include "platform/linux/regular_file_linux.h"
#include "platform/mapped_access_guard.h"

namespace xqt::platform {

int OpenExclusiveFile(const std::string& path, uint64_t* size) {
  int refused = 0;
  int fd = OpenRegularNoFollow(path, O_RDWR | O_CREAT, &refused);
  if (fd < 0)
    return refused;
  // flock locks belong to the open file description, so a second open in
  // this process is refused just like one in another process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = -errno;
    ::close(fd);
    return error;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    int error = -errno;
    ::close(fd);
    return error;
  }
  if (size)
    *size = static_cast<uint64_t>(info.st_size);
  return fd;
}

int ResizeFile(int fd, uint64_t old_size, uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
    return -errno;
  if (size > old_size) {
    // posix_fallocate reports its error as the result, not in errno.
    int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error != 0) {
      // Not enough room: give the length back rather than leave holes that
      // would fault when written through a mapping.
      int restored = ::ftruncate(fd, static_cast<off_t>(old_size));
      (void)restored;
      return -error;
    }
  }
  return 0;
}

int MapFile(int fd, size_t size, void** data) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED)
    return -errno;
  *data = view;
  return 0;
}

int UnmapFile(void* data, size_t size) {
  return ::munmap(data, size) == 0 ? 0 : -errno;
}

int CloseExclusiveFile(int fd) {
  return ::close(fd) == 0 ? 0 : -errno;
}

uint32_t PageSize() {
  static const uint32_t size = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

int GuardedRead(void* dst, const void* src, size_t n, const void** fault_address) {
  auto copy = [dst, src, n] { ::memcpy(dst, src, n); };
  return RunMappedAccess(src, n, copy, fault_address) ? 0 : UV_EIO;
}

}  // namespace xqt::platform
