#include "common/log/log_thread.h"

#include <utility>

namespace base::log {

LogThread::LogThread(std::string name) : name_(std::move(name)) {
  thread_ = threading::CreateThread([this](void*) { Loop(); }, nullptr, name_);
}

LogThread::~LogThread() {
  Stop();
}

bool LogThread::Post(Task task) {
  bool wake;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_)
      return false;
    queue_.push_back(std::move(task));
    wake = sleeping_;
    sleeping_ = false;
  }
  // Waking costs a system call; a worker that is busy draining finds the
  // task on its next round without one.
  if (wake)
    cond_.notify_one();
  return true;
}

void LogThread::Stop() {
  std::lock_guard<std::mutex> stop_guard(stop_mutex_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_ && !thread_)
      return;
    stop_ = true;
  }
  cond_.notify_one();
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
  // A worker that never started leaves its tasks behind; run none of them
  // after stop, so nothing runs on a half-torn logger.
  std::lock_guard<std::mutex> guard(mutex_);
  queue_.clear();
}

void LogThread::Loop() {
  std::deque<Task> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (queue_.empty() && !stop_) {
        sleeping_ = true;
        cond_.wait(lock);
      }
      sleeping_ = false;
      if (queue_.empty())
        return;  // stopped, and everything posted before has run
      batch.swap(queue_);
    }
    for (Task& task : batch)
      task();
    batch.clear();
  }
}

}  // namespace base::log
