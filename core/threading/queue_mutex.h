// The lock of a looper's queue.
#ifndef XQT_CORE_THREADING_QUEUE_MUTEX_H_
#define XQT_CORE_THREADING_QUEUE_MUTEX_H_

#include <atomic>

#include "platform/futex.h"
#include "xqt/base/thread_annotations.h"

namespace base::threading {

// One pause of a spin-wait loop: lets the sibling hardware thread run and
// keeps the spinning core from flooding the memory system.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A non-recursive mutex that spins before it sleeps. Posters hold a queue's
// lock for a few dozen instructions, so a contended post nearly always gets
// the lock within the spin; sleeping and being woken costs the sleeper and
// the one who wakes it a system call each, microseconds on a virtual
// machine. A waiter sleeps on the lock word itself (a futex), so the lock is
// one word and the queue fields beside it share its cache line.
// Meets the Lockable requirements (std::lock_guard works with it).
class XQT_CAPABILITY("mutex") QueueMutex {
 public:
  QueueMutex() = default;
  QueueMutex(const QueueMutex&) = delete;
  QueueMutex& operator=(const QueueMutex&) = delete;

  void lock() XQT_ACQUIRE() {
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      LockContended();
  }
  bool try_lock() XQT_TRY_ACQUIRE(true) {
    int expected = kFree;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void unlock() XQT_RELEASE() {
    if (state_.exchange(kFree, std::memory_order_release) == kSleepers)
      xqt::platform::FutexWake(&state_, 1);
  }

 private:
  enum : int { kFree = 0, kLocked = 1, kSleepers = 2 };
  // About a microsecond or two of pauses: several times the longest hold.
  static constexpr int kSpins = 100;

  void LockContended() {
    for (int i = 0; i < kSpins; ++i) {
      CpuRelax();
      int seen = state_.load(std::memory_order_relaxed);
      if (seen == kFree && state_.compare_exchange_weak(seen, kLocked, std::memory_order_acquire,
                                                        std::memory_order_relaxed))
        return;
      if (seen == kSleepers)
        break;  // others already sleep: queue behind them
    }
    // Marked as having sleepers from here on, so the unlock that lets this
    // thread in also wakes the next one.
    while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree)
      xqt::platform::FutexWait(&state_, kSleepers);
  }

  std::atomic<int> state_{kFree};
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex is the lock word");
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_QUEUE_MUTEX_H_
