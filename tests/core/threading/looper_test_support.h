// Helpers for looper tests: log capture, latches and pumping the main thread.
#ifndef XQT_TESTS_CORE_THREADING_LOOPER_TEST_SUPPORT_H_
#define XQT_TESTS_CORE_THREADING_LOOPER_TEST_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "tests/support/temp_dir.h"
#include "xqt/log/logger.h"

namespace xqt::testing {

// Collects the process-wide logger's records (each test runs in its own
// process, so the capture lives for the test). Records are seen on the
// thread that logs, before they are queued, so a check right after the
// logging call sees them.
class LogCapture {
 public:
  LogCapture() : state_(std::make_shared<State>()) {
    base::log::SetLogPrintf(false);
    base::log::SetLogDir(dir_.path().c_str());
    base::log::Flush();  // the directory is in force once this returns
    auto state = state_;
    base::log::AddLogPreInterceptorFunction([state](const base::log::LogInfo& info) {
      std::lock_guard<std::mutex> guard(state->mutex);
      state->records.push_back({info.level, info.message});
      return true;
    });
  }

  // Records of `level` whose text contains `text`.
  int Count(int level, const std::string& text) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    int count = 0;
    for (const auto& record : state_->records) {
      if (record.first == level && record.second.find(text) != std::string::npos)
        ++count;
    }
    return count;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> records;
  };
  TempDir dir_;
  std::shared_ptr<State> state_;
};

// A count-down latch with a generous bounded wait.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void CountDown() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ > 0 && --count_ == 0)
      cond_.notify_all();
  }
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, bound, [this] { return count_ == 0; });
  }
  bool Done() {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_ == 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_;
};

// Pumps the calling thread's messages until `done` holds or the bound passes.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    xqt::platform::PumpOneMessage(10);
  }
  return true;
}

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_THREADING_LOOPER_TEST_SUPPORT_H_
