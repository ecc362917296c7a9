#include "common/dkv/rw_lock.h"

namespace base::dkv {

void RWLock::lock() {
  base::MutexLock<> hold(mutex_);
  ++waiting_;
  // Writers set and clear the writer bit only under the mutex.
  while ((state_.load(std::memory_order_relaxed) & kWriter) != 0)
    gate_.wait(mutex_);
  // From here no new reader enters.
  state_.fetch_or(kWriter, std::memory_order_acquire);
  while ((state_.load(std::memory_order_acquire) & kReaders) != 0)
    readers_gone_.wait(mutex_);
  --waiting_;
}

void RWLock::unlock() {
  {
    base::MutexLock<> hold(mutex_);
    state_.fetch_and(~kWriter, std::memory_order_release);
  }
  gate_.notify_all();
}

void RWLock::LockSharedSlow() {
  base::MutexLock<> hold(mutex_);
  ++waiting_;
  uint32_t state = state_.load(std::memory_order_relaxed);
  for (;;) {
    if ((state & kWriter) != 0 || (state & kReaders) == kReaders) {
      // The writer bit is cleared, and a full count drops, with the mutex
      // taken before the wake-up: the test above cannot miss it.
      gate_.wait(mutex_);
      state = state_.load(std::memory_order_relaxed);
      continue;
    }
    if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed))
      break;
  }
  --waiting_;
}

void RWLock::WakeAfterReader() {
  // Taken before waking, so a waiter between its test and its wait is
  // already waiting when the notice comes.
  { base::MutexLock<> hold(mutex_); }
  readers_gone_.notify_one();
  gate_.notify_all();
}

uint32_t RWLock::WaitingForTest() {
  base::MutexLock<> hold(mutex_);
  return waiting_;
}

}  // namespace base::dkv
