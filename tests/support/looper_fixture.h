// Running test code on the process-wide loopers.
#ifndef XQT_TESTS_SUPPORT_LOOPER_FIXTURE_H_
#define XQT_TESTS_SUPPORT_LOOPER_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "xqt/threading/looper.h"

namespace xqt::testing {

// Posts `task` to `looper` and waits (a generous bound) until it has run;
// what was posted there before has run too. Fails the current test when the
// looper refuses the task or it does not run in time. Not from `looper`'s
// own thread.
void RunOnLooper(const std::shared_ptr<base::threading::Looper>& looper,
                 const std::function<void()>& task);

// Posts an empty task to `looper` with `delay_ms` and waits for it: the
// looper has run everything due within that delay. Fails the current test
// when the task is refused or late. Not from `looper`'s own thread.
void DrainLooper(const std::shared_ptr<base::threading::Looper>& looper, int64_t delay_ms = 0);

// Delivers the calling thread's messages until `done` holds (true) or
// `bound` has passed (false). For the thread of the main looper, which has
// no loop of its own.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(30));

// Starts the process-wide loopers before each test (the test thread becomes
// the main looper's) and stops them after it, from the same thread. `io_`
// is the io looper while the test runs. A derived fixture that overrides
// SetUp calls LooperFixture::SetUp first; one that overrides TearDown calls
// LooperFixture::TearDown once its own objects on the loopers are gone.
class LooperFixture : public ::testing::Test {
 protected:
  explicit LooperFixture(std::string name = "xqt.test") : name_(std::move(name)) {}

  void SetUp() override;
  void TearDown() override;

  // Runs `task` on the io looper and waits for it.
  void RunOnIo(const std::function<void()>& task) { RunOnLooper(io_, task); }
  // Waits until the io looper has run everything due within delay_ms.
  void DrainIo(int64_t delay_ms = 0) { DrainLooper(io_, delay_ms); }

  std::shared_ptr<base::threading::Looper> io_;

 private:
  std::string name_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_LOOPER_FIXTURE_H_
