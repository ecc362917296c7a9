// Executors for the future tests, so they do not depend on the loopers.
#ifndef XQT_TESTS_SUPPORT_FUTURE_TEST_EXECUTORS_H_
#define XQT_TESTS_SUPPORT_FUTURE_TEST_EXECUTORS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "xqt/base/runnable_executor.h"

namespace xqt::testing {

// One thread running tasks in (due time, posting order), like a looper:
// Execute runs inline on that thread, ids start at 1, a negative delay or
// one whose due time overflows is refused with 0. Exceptions escaping a task
// are counted, not propagated. Any thread may call any operation.
class ThreadExecutor : public base::RunnableExecutor {
 public:
  ThreadExecutor();
  ~ThreadExecutor() override;

  uint64_t Execute(std::function<void()> task) override;
  uint64_t PostRunnable(std::function<void()> task, int64_t delay_ms) override;
  bool RemoveMsg(uint64_t id) override;

  bool IsCurrent() const;
  std::thread::id thread_id() const { return thread_.get_id(); }
  size_t pending() const;
  int escaped_exceptions() const;
  // Runs `f` on the executor's thread and waits for it.
  void RunSync(const std::function<void()>& f);
  // Stops the thread; pending tasks are dropped, later posts refused.
  void Stop();

 private:
  using Key = std::pair<int64_t, uint64_t>;  // due (ns), id
  // Shared with the thread, which may outlive this object when the last
  // reference to the executor is dropped by one of its own tasks.
  struct Core {
    std::mutex lock;
    std::condition_variable wake;
    std::map<Key, std::function<void()>> queue;
    uint64_t sequence = 0;
    bool stopping = false;
    int escaped = 0;
  };
  static void Loop(const std::shared_ptr<Core>& core);

  std::shared_ptr<Core> core_;
  std::thread thread_;
};

// Runs nothing by itself: the test steps it. Tasks run in (virtual due
// time, posting order) on the thread calling RunNext/RunAll, which is then
// the executor's own thread (Execute runs inline there and only there).
// Refuses negative delays; records every accepted delay.
class ManualExecutor : public base::RunnableExecutor {
 public:
  uint64_t Execute(std::function<void()> task) override;
  uint64_t PostRunnable(std::function<void()> task, int64_t delay_ms) override;
  bool RemoveMsg(uint64_t id) override;

  // Runs the earliest task, advancing the virtual clock to its due time.
  bool RunNext();
  // Runs until the queue is empty.
  int RunAll();
  size_t pending() const;
  // Delays of the pending tasks, in run order.
  std::vector<int64_t> pending_delays() const;
  int64_t now_ms() const;

 private:
  struct Entry {
    std::function<void()> task;
    int64_t delay_ms;
  };
  using Key = std::pair<int64_t, uint64_t>;  // virtual due (ms), id

  mutable std::mutex lock_;
  std::map<Key, Entry> queue_;
  uint64_t sequence_ = 0;
  int64_t now_ms_ = 0;
  std::thread::id running_on_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_FUTURE_TEST_EXECUTORS_H_
