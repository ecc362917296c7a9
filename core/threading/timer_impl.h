// The timer made of delayed looper messages.
#ifndef XQT_CORE_THREADING_TIMER_IMPL_H_
#define XQT_CORE_THREADING_TIMER_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/threading/looper.h"

namespace base::threading {

// TimerImpl posts one tick at a time to its looper. Its lock guards the
// state; each start takes a new generation number that its ticks carry, so
// a tick that is already running when Stop or a restart comes from another
// thread neither re-posts nor reactivates the timer. The callback runs
// outside the lock and may start or stop the timer.
class TimerImpl : public base::support_weak_shared_from_this<TimerImpl> {
 public:
  TimerImpl(std::shared_ptr<Looper> looper, std::function<void()> callback);
  virtual ~TimerImpl();

  void Start(long long first_delay_ms, long long interval_ms, bool repeat);
  void Stop();
  bool IsActive();

 private:
  void Tick(uint64_t generation);
  // Under the lock: posts the next tick of the current generation.
  void PostTickLocked(long long delay_ms) XQT_REQUIRES(lock_);

  base::Mutex lock_;
  bool active_ XQT_GUARDED_BY(lock_) = false;
  bool repeat_ XQT_GUARDED_BY(lock_) = false;
  uint64_t interval_ XQT_GUARDED_BY(lock_) = 10;
  uint64_t generation_ XQT_GUARDED_BY(lock_) = 0;
  uint64_t pending_id_ = 0;
  std::function<void()> callback_;
  std::shared_ptr<Looper> looper_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_TIMER_IMPL_H_
