// The process-wide hidden window that turns the machine's power, lid and
// session notices into numbered system events.
#ifndef XQT_COMMON_UTILS_SYSTEM_MESSAGE_WINDOW_H_
#define XQT_COMMON_UTILS_SYSTEM_MESSAGE_WINDOW_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "platform/system_event_source.h"
#include "xqt/base/mutex.h"

namespace util::applifecycle {

enum SystemEvent : uint32_t {
  kSystemEventSessionLock = 1,
  kSystemEventLidClosed = 2,
  kSystemEventSessionUnLock = 3,
  kSystemEventLidOpened = 4,
  kSystemEventSleep = 5,
  kSystemEventWakeUp = 6,
};

// Create makes a message window on the calling thread and starts the
// system's event source; each notice the source gives (on its own thread) is
// posted to the window, so every event is handled, and every registered
// function called, on the window's thread inside its message loop. A
// function gets the notice's code and a detail (the lid value for lid
// events, 0 otherwise), in registration order; one owner key holds at most
// one function per event (a second registration is dropped). Destroy drops
// every function and the window; no function is called once it has
// returned, and it may be called from inside one (the walk then ends). The
// object lives for the process and can create a window again.
//
// Any thread may call any operation; a walk holds the call lock, so a
// Destroy from another thread waits for it.
class SystemMessageWindow {
 public:
  using Function = std::function<void(uint32_t code, int64_t detail)>;

  // Notices waiting for the window's thread beyond this are dropped.
  static constexpr size_t kMaxPendingNotices = 1024;

  static SystemMessageWindow* GetInstance();

  SystemMessageWindow() = default;
  SystemMessageWindow(const SystemMessageWindow&) = delete;
  SystemMessageWindow& operator=(const SystemMessageWindow&) = delete;

  // True when the window exists (also when it existed already).
  bool Create();
  void Destroy();
  bool IsCreated() const;
  void AddListener(uint32_t event_id, int64_t owner_key, Function fn);

  // The window's handlers, on its thread.
  void OnPowerBroadCast(uint32_t code, const std::string& record);
  void OnSessionChange(uint32_t code);

 private:
  struct Entry {
    int64_t owner_key;
    std::shared_ptr<Function> fn;
  };

  void OnNotice(const xqt::platform::SystemNotice& notice);
  void OnWindowMessage(uint32_t message, uint64_t code, uint64_t notice_id);
  void Notify(uint32_t event_id, uint32_t code, int64_t detail);

  // Held while functions are called; taken before lock_.
  base::RecursiveMutex call_lock_;
  mutable base::Mutex lock_;
  xqt::platform::MessageWindowHandle window_ XQT_GUARDED_BY(lock_) = 0;
  std::unique_ptr<xqt::platform::SystemEventSource> source_ XQT_GUARDED_BY(lock_);
  std::map<uint32_t, std::vector<Entry>> registry_ XQT_GUARDED_BY(lock_);
  // Moves on at every Destroy: a walk begun before it stops.
  uint64_t generation_ XQT_GUARDED_BY(lock_) = 0;
  // Setting records on their way to the window's thread, by notice id.
  std::map<uint64_t, std::string> records_ XQT_GUARDED_BY(lock_);
  uint64_t pending_ XQT_GUARDED_BY(lock_) = 0;
  uint64_t last_notice_id_ XQT_GUARDED_BY(lock_) = 0;
};

}  // namespace util::applifecycle

#endif  // XQT_COMMON_UTILS_SYSTEM_MESSAGE_WINDOW_H_
