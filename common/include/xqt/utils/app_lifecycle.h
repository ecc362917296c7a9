// Suspend and resume of the application, from the machine's sleep, wake and
// lid events.
#ifndef XQT_UTILS_APP_LIFECYCLE_H_
#define XQT_UTILS_APP_LIFECYCLE_H_

#include <cstdint>

#include "xqt/export.h"

namespace util::applifecycle {

enum AppLifecycleState : int32_t {
  kAppLifecycleStateUnknown = 0,  // before the first event, or no manager
  kAppLifecycleStateResumed = 1,
  kAppLifecycleStateSuspended = 2,
};

// The application's receiver of suspend and resume. Called on the thread
// that made the manager, inside its message loop. The application keeps a
// listener alive until RemoveAppLifecycleListener has returned; from then on
// it is never called. A listener may add or remove listeners, itself
// included, from inside a call: a removed one not yet told is skipped, an
// added one hears from the next event on.
class XQT_EXPORT IAppLifecycleListener {
 public:
  IAppLifecycleListener() = default;
  IAppLifecycleListener(const IAppLifecycleListener&) = default;
  IAppLifecycleListener(IAppLifecycleListener&&) = default;
  IAppLifecycleListener& operator=(const IAppLifecycleListener&) = default;
  IAppLifecycleListener& operator=(IAppLifecycleListener&&) = default;

  // The machine is back; `frozen_ms` is how long the process was frozen
  // (from the suspend, or from the last mark when no suspend was seen).
  virtual void OnResume(uint64_t frozen_ms) = 0;
  virtual void OnSuspended() = 0;
  // Never called by the manager.
  virtual void OnSuspend() {}

 protected:
  // Listeners are never deleted through this interface.
  ~IAppLifecycleListener() = default;
};

// Makes the process-wide manager and its system message window on the
// calling thread, which must then run a message loop (every event and every
// listener call arrives there). Nothing when a manager exists.
XQT_EXPORT void InitializeAppLifecycleManager();
// Destroys the window (dropping everything registered with it) and the
// manager. Nothing without a manager. Safe from inside a listener call: no
// listener is called after it.
XQT_EXPORT void UninitializeAppLifecycleManager();

// False without a manager, for null (logged) or a listener already listed.
XQT_EXPORT bool AddAppLifecycleListener(IAppLifecycleListener* listener);
// False without a manager or when the listener is not listed.
XQT_EXPORT bool RemoveAppLifecycleListener(IAppLifecycleListener* listener);

XQT_EXPORT AppLifecycleState GetCurrentAppLifecycleState();
// Milliseconds from the suspend mark to now on a clock that counts through
// sleep (0 without a manager), then moves the mark to now.
XQT_EXPORT uint64_t GetCurrentFrozenLikelyMillisAndReset();
// Not implemented: logs a fault and answers false.
XQT_EXPORT bool IsSuspended();

}  // namespace util::applifecycle

#endif  // XQT_UTILS_APP_LIFECYCLE_H_
