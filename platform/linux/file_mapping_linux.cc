#include "platform/file_mapping.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <mutex>

namespace xqt::platform {

int OpenExclusiveFile(const std::string& path, uint64_t* size) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return -errno;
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

namespace {

// The guarded range of this thread, if a guarded read is running on it.
struct Guard {
  const char* begin = nullptr;
  const char* end = nullptr;
  const void* fault = nullptr;
  sigjmp_buf jump;
};
thread_local Guard* current_guard = nullptr;
struct sigaction previous_action;

void OnBusError(int signal, siginfo_t* info, void* context) {
  Guard* guard = current_guard;
  const char* address = static_cast<const char*>(info->si_addr);
  if (guard && address >= guard->begin && address < guard->end) {
    guard->fault = info->si_addr;
    siglongjmp(guard->jump, 1);
  }
  // Not ours: hand it to whoever was there before, or die as the default
  // action would.
  if (previous_action.sa_flags & SA_SIGINFO) {
    if (previous_action.sa_sigaction) {
      previous_action.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

void InstallBusHandler() {
  struct sigaction action;
  ::memset(&action, 0, sizeof(action));
  action.sa_sigaction = &OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_action);
}

}  // namespace

int GuardedRead(void* dst, const void* src, size_t n, const void** fault_address) {
  static std::once_flag installed;
  std::call_once(installed, &InstallBusHandler);
  Guard guard;
  guard.begin = static_cast<const char*>(src);
  guard.end = guard.begin + n;
  // volatile: the copy's progress must survive the jump back.
  volatile size_t done = 0;
  if (sigsetjmp(guard.jump, 1) != 0) {
    current_guard = nullptr;
    if (fault_address)
      *fault_address = guard.fault;
    return UV_EIO;
  }
  current_guard = &guard;
  const volatile char* from = static_cast<const volatile char*>(src);
  char* to = static_cast<char*>(dst);
  for (; done < n; done = done + 1)
    to[done] = from[done];
  current_guard = nullptr;
  return 0;
}

}  // namespace xqt::platform
