// One-shot and repeating timers made of delayed looper messages.
#ifndef XQT_THREADING_TIMER_H_
#define XQT_THREADING_TIMER_H_

#include <functional>
#include <memory>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::threading {

// A timer ticks on its looper's thread and calls its callback there. Any
// thread may start, stop or ask; a Stop stays in force even against a tick
// that is running at that moment (the callback of that tick may still run,
// no later one does). A repeating interval below 10 ms is raised to 10 ms.
// Destroying the timer stops it.
class XQT_EXPORT Timer {
 public:
  Timer() = default;
  Timer(const Timer&) = default;
  Timer& operator=(const Timer&) = default;
  virtual ~Timer();

  // First tick after interval_ms, then every interval_ms when repeating.
  // Starting a started timer restarts it.
  virtual void Start(long long interval_ms, bool repeat) = 0;
  // Repeating, with the first tick after first_delay_ms.
  virtual void StartRepeating(long long interval_ms, long long first_delay_ms) = 0;
  virtual void Stop() = 0;
  // True from a start until Stop (a one-shot timer stays active after it
  // fired).
  virtual bool IsActive() = 0;
};

// A null looper is the calling thread's. Without a looper (none on the
// calling thread, or the empty looper given) every Start is refused: the
// timer stays inactive and never ticks (logged). A null callback makes
// ticks that do nothing.
XQT_EXPORT std::unique_ptr<Timer> CreateTimer(std::shared_ptr<Looper> looper,
                                              std::function<void()> callback);
// On the calling thread's looper, as above.
XQT_EXPORT std::unique_ptr<Timer> CreateTimer(std::function<void()> callback);

}  // namespace base::threading

#endif  // XQT_THREADING_TIMER_H_
