// A count-down latch for tests that wait on work done on other threads.
#ifndef XQT_TESTS_SUPPORT_LATCH_H_
#define XQT_TESTS_SUPPORT_LATCH_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace xqt::testing {

// Opens once CountDown has been called `count` times; further counts do
// nothing. Wait blocks until it is open or `bound` has passed (a generous
// default, so a lost wake-up fails the test instead of hanging it). Every
// call may come from any thread.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void CountDown();
  // True when the latch opened within `bound`.
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(30));
  // True when the latch is open now; never blocks.
  bool Done();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_LATCH_H_
