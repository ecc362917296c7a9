/*
 * Keeps a count under a mutex and wakes all waiters when it reaches zero, where it stays.
 */
#include "tests/support/latch.h"

namespace xqt::testing {

void Latch::CountDown() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (count_ > 0 && --count_ == 0)
    cond_.notify_all();
}

bool Latch::Wait(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested first, so an open latch returns at once.
  return cond_.wait_for(lock, bound, [this] { return count_ == 0; });
}

bool Latch::Done() {
  std::lock_guard<std::mutex> guard(mutex_);
  return count_ == 0;
}

}  // namespace xqt::testing
