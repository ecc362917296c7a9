/*
 * Waits on and wakes threads of one process through the address of an atomic int.
 */
#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace xqt::platform {
namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the kernel reads the atomic as a plain int");

long Futex(std::atomic<int>* word, int op, int value) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, nullptr, nullptr, 0);
}

}  // namespace

// Sleeps only if the word still equals expected, and may return without a wake, so callers must
// test the word again.
void FutexWait(std::atomic<int>* word, int expected) {
  Futex(word, FUTEX_WAIT_PRIVATE, expected);
}

int FutexWake(std::atomic<int>* word, int count) {
  long woken = Futex(word, FUTEX_WAKE_PRIVATE, count);
  return woken > 0 ? static_cast<int>(woken) : 0;
}

}  // namespace xqt::platform
