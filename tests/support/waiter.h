// A bounded wait on a condition over state that other threads change.
#ifndef XQT_TESTS_SUPPORT_WAITER_H_
#define XQT_TESTS_SUPPORT_WAITER_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace xqt::testing {

// The state a Waiter guards is changed only inside Change (or under
// mutex()), and read by WaitUntil's predicate, which runs under the same
// lock. WaitUntil returns false when the predicate still fails after
// `bound`. Any thread may call any operation; the predicate and the change
// must not call back into the same Waiter.
class Waiter {
 public:
  template <typename F>
  void Change(F&& change) {
    std::lock_guard<std::mutex> guard(mutex_);
    change();
    cond_.notify_all();
  }
  template <typename P>
  bool WaitUntil(P&& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, bound, std::forward<P>(done));
  }
  // For reads of the guarded state outside WaitUntil.
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_WAITER_H_
