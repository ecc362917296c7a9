// A writer-preferring read/write lock: once a writer waits, no new reader
// enters (glibc's std::shared_mutex lets readers starve a writer).
#ifndef XQT_COMMON_DKV_RW_LOCK_H_
#define XQT_COMMON_DKV_RW_LOCK_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "xqt/base/mutex.h"
#include "xqt/base/thread_annotations.h"

namespace base::dkv {

// Many readers or one writer; meets the SharedLockable requirements, so
// std::shared_lock and std::unique_lock hold it. Not reentrant: a thread
// that holds it and asks again waits for itself. Any thread.
//
// A reader that meets no writer enters and leaves with one atomic step
// each, never touching the mutex; the mutex and its conditions serve only
// the threads that must wait, and the writers.
class RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  void lock();
  void unlock();
  void lock_shared() {
    uint32_t state = state_.load(std::memory_order_relaxed);
    while ((state & kWriter) == 0 && (state & kReaders) != kReaders) {
      if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
        return;
    }
    LockSharedSlow();
  }
  void unlock_shared() {
    const uint32_t before = state_.fetch_sub(1, std::memory_order_release);
    // The last reader out wakes a waiting writer; one leaving a full count
    // wakes the readers held back by it.
    if (((before & kWriter) != 0 && (before & kReaders) == 1) || (before & kReaders) == kReaders)
      WakeAfterReader();
  }

  // Threads now waiting to enter, readers and writers; for tests that must
  // know a thread is held back.
  uint32_t WaitingForTest();

 private:
  // The state word: the readers inside, and whether a writer holds the lock
  // or waits for the readers inside to leave.
  static constexpr uint32_t kWriter = uint32_t{1} << 31;
  static constexpr uint32_t kReaders = kWriter - 1;

  void LockSharedSlow();
  void WakeAfterReader();

  std::atomic<uint32_t> state_{0};
  base::Mutex mutex_;
  // A writer waits here for the readers inside to leave.
  std::condition_variable_any readers_gone_;
  // New readers and writers wait here while a writer holds or wants the lock.
  std::condition_variable_any gate_;
  uint32_t waiting_ XQT_GUARDED_BY(mutex_) = 0;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_RW_LOCK_H_
