/*
 * Two executors that keep tasks in a map ordered by due time and then id, so tasks due together
 * run in posting order. ThreadExecutor runs them on its own thread against the steady clock;
 * ManualExecutor runs them on the thread that steps it, against a virtual clock. Both guard their
 * state with a mutex and release it before a task runs or is destroyed, since the task may call
 * back into the executor.
 */
#include "tests/support/future/test_executors.h"

#include "tests/support/latch.h"

#include <limits>

namespace xqt::testing {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The thread gets its own reference to the core and never touches `this`, so it can finish after
// the executor is gone.
ThreadExecutor::ThreadExecutor()
    : core_(std::make_shared<Core>()), thread_([core = core_] { Loop(core); }) {}

ThreadExecutor::~ThreadExecutor() {
  Stop();
}

uint64_t ThreadExecutor::Execute(std::function<void()> task) {
  if (IsCurrent()) {
    task();
    return 0;
  }
  return PostRunnable(std::move(task), 0);
}

uint64_t ThreadExecutor::PostRunnable(std::function<void()> task, int64_t delay_ms) {
  int64_t now = NowNs();
  // The division keeps the due time from overflowing. If now is 2,500,000 ns below the maximum,
  // the quotient is 2: a delay of 2 ms is accepted and 3 ms is refused.
  if (delay_ms < 0 || delay_ms > (std::numeric_limits<int64_t>::max() - now) / 1000000)
    return 0;
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(core_->lock);
    if (core_->stopping)
      return 0;
    id = ++core_->sequence;
    core_->queue.emplace(Key{now + delay_ms * 1000000, id}, std::move(task));
  }
  // Needed even when the queue was not empty: the new task may be due before the one the thread is
  // sleeping for.
  core_->wake.notify_one();
  return id;
}

bool ThreadExecutor::RemoveMsg(uint64_t id) {
  // Declared before the guard so that it is destroyed after the unlock; what the task captured may
  // call the executor as it goes. A task that has begun to run is no longer in the queue, so
  // removing it gives false.
  std::function<void()> removed;
  std::lock_guard<std::mutex> guard(core_->lock);
  for (auto it = core_->queue.begin(); it != core_->queue.end(); ++it) {
    if (it->first.second == id) {
      removed = std::move(it->second);
      core_->queue.erase(it);
      return true;
    }
  }
  return false;
}

bool ThreadExecutor::IsCurrent() const {
  return std::this_thread::get_id() == thread_.get_id();
}

size_t ThreadExecutor::pending() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->queue.size();
}

int ThreadExecutor::escaped_exceptions() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->escaped;
}

// Not for the executor's own thread or after Stop: `f` could not run during the wait, which would
// last until the latch's bound.
void ThreadExecutor::RunSync(const std::function<void()>& f) {
  Latch done(1);
  PostRunnable(
      [&] {
        f();
        done.CountDown();
      },
      0);
  done.Wait();
}

void ThreadExecutor::Stop() {
  // Holds the dropped tasks until this returns, so they are destroyed without the lock.
  std::map<Key, std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->stopping = true;
    dropped.swap(core_->queue);
  }
  core_->wake.notify_one();
  // A second Stop ends here, which lets the destructor follow an explicit Stop.
  if (!thread_.joinable())
    return;
  // A thread cannot join itself. Once detached, thread_ has no id, so IsCurrent is false for the
  // rest of the task.
  if (IsCurrent())
    thread_.detach();  // the thread ends by itself after this task
  else
    thread_.join();
}

void ThreadExecutor::Loop(const std::shared_ptr<Core>& core) {
  std::unique_lock<std::mutex> guard(core->lock);
  while (!core->stopping) {
    if (core->queue.empty()) {
      // Each wait goes back to the loop's start, so a stop, an earlier task or a spurious wake-up
      // is looked at afresh.
      core->wake.wait(guard);
      continue;
    }
    int64_t now = NowNs();
    auto head = core->queue.begin();
    if (head->first.first > now) {
      core->wake.wait_for(guard, std::chrono::nanoseconds(head->first.first - now));
      continue;
    }
    std::function<void()> task = std::move(head->second);
    core->queue.erase(head);
    guard.unlock();
    bool escaped = false;
    try {
      task();
    } catch (...) {
      escaped = true;
    }
    // Destroyed before the lock is retaken: this may drop the last reference to the executor,
    // whose destructor then calls Stop on this thread and needs the lock.
    task = nullptr;
    guard.lock();
    if (escaped)
      ++core->escaped;
  }
}

uint64_t ManualExecutor::Execute(std::function<void()> task) {
  bool inline_run;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // running_on_ holds a thread's id only while RunNext runs a task, so at other times Execute
    // queues.
    inline_run = running_on_ == std::this_thread::get_id();
  }
  if (!inline_run)
    return PostRunnable(std::move(task), 0);
  task();
  return 0;
}

uint64_t ManualExecutor::PostRunnable(std::function<void()> task, int64_t delay_ms) {
  if (delay_ms < 0)
    return 0;
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t id = ++sequence_;
  queue_.emplace(Key{now_ms_ + delay_ms, id}, Entry{std::move(task), delay_ms});
  return id;
}

bool ManualExecutor::RemoveMsg(uint64_t id) {
  std::function<void()> removed;
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->first.second == id) {
      removed = std::move(it->second.task);
      queue_.erase(it);
      return true;
    }
  }
  return false;
}

bool ManualExecutor::RunNext() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty())
      return false;
    auto head = queue_.begin();
    // The clock jumps to the due time. With delays 10 and 5 posted at 0, the first step sets it to
    // 5; a task posted then with delay 3 is due at 8 and runs before the one at 10.
    if (head->first.first > now_ms_)
      now_ms_ = head->first.first;
    task = std::move(head->second.task);
    queue_.erase(head);
    running_on_ = std::this_thread::get_id();
  }
  task();
  // Destroyed while running_on_ is still set, so an Execute made by its captures as they go runs
  // inline too.
  task = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  running_on_ = std::thread::id();
  return true;
}

// Tasks posted by the tasks it runs are run and counted too, so one that keeps reposting itself
// would keep this from returning.
int ManualExecutor::RunAll() {
  int ran = 0;
  while (RunNext())
    ++ran;
  return ran;
}

size_t ManualExecutor::pending() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.size();
}

std::vector<int64_t> ManualExecutor::pending_delays() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<int64_t> delays;
  // These are the delays as posted, not the time left: a task posted at 0 with delay 10 still
  // shows 10 when the clock is at 5.
  for (const auto& entry : queue_)
    delays.push_back(entry.second.delay_ms);
  return delays;
}

int64_t ManualExecutor::now_ms() const {
  std::lock_guard<std::mutex> guard(lock_);
  return now_ms_;
}

}  // namespace xqt::testing
