// A recursive lock of two words, for objects kept by the thousand.
#ifndef XQT_CORE_THREADING_RECURSIVE_QUEUE_MUTEX_H_
#define XQT_CORE_THREADING_RECURSIVE_QUEUE_MUTEX_H_

#include <atomic>
#include <thread>

#include "core/threading/queue_mutex.h"
#include "xqt/base/thread_annotations.h"

namespace base::threading {

// A QueueMutex that its holder may take again: each lock needs its own
// unlock, and the last one lets other threads in. Sixteen bytes where
// std::recursive_mutex takes forty, for locks held around callbacks that
// may call back into their object. Meets the Lockable requirements.
class XQT_CAPABILITY("mutex") RecursiveQueueMutex {
 public:
  RecursiveQueueMutex() = default;
  RecursiveQueueMutex(const RecursiveQueueMutex&) = delete;
  RecursiveQueueMutex& operator=(const RecursiveQueueMutex&) = delete;

  void lock() XQT_ACQUIRE() {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread can have stored its own id, so a relaxed look is
    // enough to tell a nested lock.
    if (owner_.load(std::memory_order_relaxed) != self) {
      mutex_.lock();
      owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
  }
  bool try_lock() XQT_TRY_ACQUIRE(true) {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) != self) {
      if (!mutex_.try_lock())
        return false;
      owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
    return true;
  }
  void unlock() XQT_RELEASE() {
    if (--depth_ != 0)
      return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  QueueMutex mutex_;
  unsigned depth_ = 0;  // changed by the holder only
  std::atomic<std::thread::id> owner_{};
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_RECURSIVE_QUEUE_MUTEX_H_
