// Collects the messages of the process-wide logger for one test.
#ifndef XQT_TESTS_SUPPORT_LOG_CAPTURE_H_
#define XQT_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "xqt/log/logger.h"

namespace xqt::testing {

// Points the process-wide logger at a scratch directory (records are dropped
// until a directory is set) and keeps the message of every record from then
// on, of any level. The records also reach the scratch directory's file.
class LogCapture {
 public:
  LogCapture() : state_(std::make_shared<State>()) {
    base::log::SetLogPrintf(false);
    base::log::SetLogDir(dir_.path().c_str());
    base::log::Flush();  // the directory is in use once the worker got to it
    std::shared_ptr<State> state = state_;
    base::log::AddLogPreInterceptorFunction([state](const base::log::LogInfo& info) {
      std::lock_guard<std::mutex> guard(state->lock);
      state->messages.push_back(info.message);
      state->levels.push_back(info.level);
      return false;  // later captures of the same process see it too
    });
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->messages;
  }
  std::vector<int> Levels() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->levels;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->messages.clear();
    state_->levels.clear();
  }
  // How many messages begin with `prefix`.
  size_t CountStartingWith(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& message : Messages())
      count += message.compare(0, prefix.size(), prefix) == 0;
    return count;
  }

 private:
  struct State {
    mutable std::mutex lock;
    std::vector<std::string> messages;
    std::vector<int> levels;
  };
  TempDir dir_;
  std::shared_ptr<State> state_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_LOG_CAPTURE_H_
