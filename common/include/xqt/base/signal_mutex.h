// A one-shot completion signal shared between a waiter and a worker task.
#ifndef XQT_BASE_SIGNAL_MUTEX_H_
#define XQT_BASE_SIGNAL_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

// The waiter holds it by shared pointer and the task by weak pointer, so a
// task that runs after the waiter gave up signals nothing. Any thread.
struct signal_mutex {
  bool flag = false;
  std::mutex mutex;
  std::condition_variable cond;

  void Notify() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      flag = true;
    }
    cond.notify_all();
  }

  // True when signalled within `timeout`.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, timeout, [this] { return flag; });
  }
};

}  // namespace base

#endif  // XQT_BASE_SIGNAL_MUTEX_H_
