// The Timer handed to the caller.
#ifndef XQT_CORE_THREADING_TIMER_WRAPPER_H_
#define XQT_CORE_THREADING_TIMER_WRAPPER_H_

#include <memory>

#include "core/threading/timer_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/threading/timer.h"

namespace base::threading {

// Forwards each call to its implementation; destroying it stops the timer,
// whose ticks then find it gone. Any thread.
class TimerWrapper : public Timer {
 public:
  explicit TimerWrapper(std::shared_ptr<TimerImpl> impl);
  ~TimerWrapper() override;

  void Start(long long interval_ms, bool repeat) override;
  void StartRepeating(long long interval_ms, long long first_delay_ms) override;
  void Stop() override;
  bool IsActive() override;

 private:
  base::SharedPtrHolder<TimerImpl> impl_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_TIMER_WRAPPER_H_
