/*
 * Collects log messages in memory for tests to query. The constructor sends the log files to a
 * scratch directory and adds an interceptor that appends each message, level and function to three
 * lists in shared state. The queries copy or search those lists under the lock.
 */
#include "tests/support/log_capture.h"

namespace xqt::testing {

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(dir_.path().c_str());
  base::log::Flush();  // the directory is in use once the worker got to it
  // The interceptor keeps its own reference, so a message logged after the capture is destroyed
  // still finds the state alive.
  std::shared_ptr<State> state = state_;
  base::log::AddLogPreInterceptorFunction([state](const base::log::LogInfo& info) {
    // One lock covers the three appends, so the same index in each list means the same message.
    std::lock_guard<std::mutex> guard(state->lock);
    state->messages.push_back(info.message);
    state->levels.push_back(info.level);
    state->functions.push_back(info.function);
    return false;  // later captures of the same process see it too
  });
}

std::vector<std::string> LogCapture::Messages() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->messages;
}

std::vector<int> LogCapture::Levels() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->levels;
}

std::vector<std::string> LogCapture::Functions() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->functions;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->messages.clear();
  state_->levels.clear();
  state_->functions.clear();
}

size_t LogCapture::CountStartingWith(const std::string& prefix) const {
  size_t count = 0;
  // A message shorter than the prefix does not match; an empty prefix matches every message.
  for (const std::string& message : Messages())
    count += message.compare(0, prefix.size(), prefix) == 0;
  return count;
}

int LogCapture::Count(int level, const std::string& text) const {
  // Held over the whole search so that messages and levels stay paired. Messages() cannot be used
  // here, as it takes the same lock.
  std::lock_guard<std::mutex> guard(state_->lock);
  int count = 0;
  for (size_t i = 0; i < state_->messages.size() && i < state_->levels.size(); ++i) {
    if (state_->levels[i] == level && state_->messages[i].find(text) != std::string::npos)
      ++count;
  }
  return count;
}

}  // namespace xqt::testing
