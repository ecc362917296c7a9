// The process-wide app lifecycle manager: sleep and lid-closed suspend the
// application, wake and lid-opened resume it.
#include "xqt/utils/app_lifecycle.h"

#include <atomic>
#include <memory>

#include "common/utils/listener_list.h"
#include "common/utils/system_message_window.h"
#include "platform/clock.h"
#include "xqt/base/empty_mutex.h"
#include "xqt/base/mutex.h"
#include "xqt/base/state_holder.h"
#include "xqt/log/logging.h"

namespace util::applifecycle {
namespace {

// The state and the listeners. Events come on the window's thread only, so
// the state needs no lock of its own (its holder keeps it in an atomic for
// readers elsewhere); the suspend mark is read and moved from any thread.
class AppLifecycleInfoManager : public base::StateHolder<AppLifecycleState, base::empty_mutex> {
 public:
  AppLifecycleInfoManager()
      : base::StateHolder<AppLifecycleState, base::empty_mutex>(kAppLifecycleStateUnknown),
        suspend_mark_ns_(xqt::platform::SuspendAwareClockNs()) {}

  bool AddAppLifecycleListener(IAppLifecycleListener* listener) { return listeners_.Add(listener); }
  bool RemoveAppLifecycleListener(IAppLifecycleListener* listener) {
    return listeners_.Remove(listener);
  }

  // A walk under way ends; nobody is told again.
  void Shutdown() { listeners_.Clear(); }

  void Suspend() {
    // Sleep after lid closed is one suspend.
    if (SetState(kAppLifecycleStateSuspended) == kAppLifecycleStateSuspended)
      return;
    suspend_mark_ns_.store(xqt::platform::SuspendAwareClockNs());
    listeners_.ForEach([](IAppLifecycleListener* listener) { listener->OnSuspended(); });
  }

  void Resume() {
    if (SetState(kAppLifecycleStateResumed) == kAppLifecycleStateResumed)
      return;
    uint64_t frozen_ms = MillisSinceMark(xqt::platform::SuspendAwareClockNs());
    listeners_.ForEach(
        [frozen_ms](IAppLifecycleListener* listener) { listener->OnResume(frozen_ms); });
  }

  uint64_t FrozenMillisAndReset() {
    int64_t now = xqt::platform::SuspendAwareClockNs();
    uint64_t frozen_ms = MillisSinceMark(now);
    suspend_mark_ns_.store(now);
    return frozen_ms;
  }

 private:
  uint64_t MillisSinceMark(int64_t now) const {
    int64_t mark = suspend_mark_ns_.load();
    return now > mark ? static_cast<uint64_t>(now - mark) / 1000000 : 0;
  }

  std::atomic<int64_t> suspend_mark_ns_;
  ListenerList<IAppLifecycleListener> listeners_;
};

base::Mutex& ManagerLock() {
  static base::Mutex* lock = new base::Mutex();
  return *lock;
}

std::shared_ptr<AppLifecycleInfoManager>& ManagerSlot() {
  static auto* manager = new std::shared_ptr<AppLifecycleInfoManager>();
  return *manager;
}

std::shared_ptr<AppLifecycleInfoManager> CurrentManager() {
  base::MutexLock guard(ManagerLock());
  return ManagerSlot();
}

}  // namespace

void InitializeAppLifecycleManager() {
  base::MutexLock guard(ManagerLock());
  if (ManagerSlot())
    return;
  auto manager = std::make_shared<AppLifecycleInfoManager>();
  ManagerSlot() = manager;
  SystemMessageWindow* window = SystemMessageWindow::GetInstance();
  window->Create();
  int64_t owner_key = static_cast<int64_t>(reinterpret_cast<intptr_t>(manager.get()));
  std::weak_ptr<AppLifecycleInfoManager> weak = manager;
  auto suspend = [weak](uint32_t, int64_t) {
    if (auto alive = weak.lock())
      alive->Suspend();
  };
  auto resume = [weak](uint32_t, int64_t) {
    if (auto alive = weak.lock())
      alive->Resume();
  };
  window->AddListener(kSystemEventSleep, owner_key, suspend);
  window->AddListener(kSystemEventLidClosed, owner_key, suspend);
  window->AddListener(kSystemEventWakeUp, owner_key, resume);
  window->AddListener(kSystemEventLidOpened, owner_key, resume);
}

void UninitializeAppLifecycleManager() {
  std::shared_ptr<AppLifecycleInfoManager> manager;
  {
    base::MutexLock guard(ManagerLock());
    manager = std::move(ManagerSlot());
    ManagerSlot() = nullptr;
  }
  if (!manager)
    return;
  // Outside the manager lock: Destroy waits for a walk, whose listeners may
  // call in here.
  SystemMessageWindow::GetInstance()->Destroy();
  manager->Shutdown();
}

bool AddAppLifecycleListener(IAppLifecycleListener* listener) {
  std::shared_ptr<AppLifecycleInfoManager> manager = CurrentManager();
  if (!manager)
    return false;
  if (!listener) {
    XQT_LOG(1) << "listener is null";
    return false;
  }
  return manager->AddAppLifecycleListener(listener);
}

bool RemoveAppLifecycleListener(IAppLifecycleListener* listener) {
  std::shared_ptr<AppLifecycleInfoManager> manager = CurrentManager();
  return manager && manager->RemoveAppLifecycleListener(listener);
}

AppLifecycleState GetCurrentAppLifecycleState() {
  std::shared_ptr<AppLifecycleInfoManager> manager = CurrentManager();
  return manager ? manager->CurrentState() : kAppLifecycleStateUnknown;
}

uint64_t GetCurrentFrozenLikelyMillisAndReset() {
  std::shared_ptr<AppLifecycleInfoManager> manager = CurrentManager();
  return manager ? manager->FrozenMillisAndReset() : 0;
}

bool IsSuspended() {
  XQT_LOG(1) << "The interface has not yet been implemented.";
  return false;
}

}  // namespace util::applifecycle
