// Collects the records of the process-wide logger for one test.
#ifndef XQT_TESTS_SUPPORT_LOG_CAPTURE_H_
#define XQT_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "xqt/log/logger.h"

namespace xqt::testing {

// Points the process-wide logger at a scratch directory (records are dropped
// until a directory is set) and keeps the level and message of every record
// from then on. Records are seen on the thread that logs, before they are
// queued, so a check right after the logging call sees them; they still
// reach the scratch directory's file and any later capture. Each test runs
// in its own process, so the capture lives for the test. Any thread may
// call any operation.
class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Messages() const;
  std::vector<int> Levels() const;
  // The function each record names, in the same order.
  std::vector<std::string> Functions() const;
  void Clear();
  // How many messages begin with `prefix`.
  size_t CountStartingWith(const std::string& prefix) const;
  // How many records of `level` have a message containing `text`.
  int Count(int level, const std::string& text) const;

 private:
  struct State {
    mutable std::mutex lock;
    std::vector<std::string> messages;
    std::vector<int> levels;
    std::vector<std::string> functions;
  };
  TempDir dir_;
  std::shared_ptr<State> state_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_LOG_CAPTURE_H_
