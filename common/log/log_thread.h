#ifndef XQT_COMMON_LOG_LOG_THREAD_H_
#define XQT_COMMON_LOG_LOG_THREAD_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "xqt/threading/thread.h"

namespace base::log {

// The logger's worker: one named thread running posted tasks in order.
//
// Post may be called from any thread. Stop runs every task posted before it
// and then joins the thread; posts after Stop are refused. Stop must not be
// called from the worker itself.
class LogThread {
 public:
  using Task = std::function<void()>;

  explicit LogThread(std::string name);
  ~LogThread();
  LogThread(const LogThread&) = delete;
  LogThread& operator=(const LogThread&) = delete;

  // False when the worker has stopped; the task is then dropped.
  bool Post(Task task);
  void Stop();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Task> queue_;
  bool stop_ = false;
  bool sleeping_ = false;  // the worker waits on cond_; posts must wake it
  std::mutex stop_mutex_;  // serialises Stop callers
  std::string name_;
  std::unique_ptr<threading::Thread> thread_;
};

}  // namespace base::log

#endif  // XQT_COMMON_LOG_LOG_THREAD_H_
