/*
 * Names, identifies and detaches threads through pthreads and the kernel thread id, which is
 * looked up once per thread and then cached.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace xqt::platform {

const size_t kMaxThreadNameLength = 15;

bool SetCurrentThreadName(const std::string& name) {
  if (name.empty())
    return true;
  // Linux allows 16 bytes with the NUL and rejects longer names outright, so the name is cut
  // first.
  std::string cut = name.substr(0, kMaxThreadNameLength);
  return pthread_setname_np(pthread_self(), cut.c_str()) == 0;
}

std::string GetCurrentThreadName() {
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0)
    return std::string();
  return buffer;
}

uint64_t CurrentThreadId() {
  static thread_local uint64_t id = static_cast<uint64_t>(syscall(SYS_gettid));
  return id;
}

bool DetachThread(uv_thread_t thread) {
  return pthread_detach(thread) == 0;
}

}  // namespace xqt::platform
