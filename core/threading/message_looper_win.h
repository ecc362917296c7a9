// The looper of a thread that runs a window message pump (looper 1).
#ifndef XQT_CORE_THREADING_MESSAGE_LOOPER_WIN_H_
#define XQT_CORE_THREADING_MESSAGE_LOOPER_WIN_H_

#include <atomic>

#include "core/threading/message_looper_impl.h"
#include "platform/message_window.h"

namespace base::threading {

// MessageLooperWin has no loop of its own: a message window of the
// constructing thread wakes it inside that thread's message pump, with the
// wake-up message for work that is due and window timer 1 for later work.
// Each wake-up runs one message, so the pump gets control back between
// messages. Only the owning thread may set the timer, so a post from another
// thread always sends the wake-up message and the owner arms the timer when
// it finds the head not yet due.
//
// Run must not be called; Quit destroys the window when the pump delivers
// the stop task, and what is queued behind it never runs.
class MessageLooperWin : public MessageLooperImpl {
 public:
  static constexpr uint32_t kWakeUpMessage = xqt::platform::kWindowUserMessage + 1;  // 1025
  static constexpr uint32_t kWakeUpTimer = 1;
  static constexpr const char kWindowClass[] = "MessageLooperClassBrol";

  explicit MessageLooperWin(const char* name);
  ~MessageLooperWin() override;

  // The window handle as a pointer-sized value; null once stopped.
  void* NativeHandle() override;
  // Runs at most one message and re-arms for the next head.
  void RunDueMessages() override;

  // On the owning thread after Quit, when no pump will run any more: runs
  // what is due (the stop task among it) and drops the rest.
  void FinishOnOwnerThread();

 protected:
  void StopNativeLoop() override;
  void WakeUp(int64_t due_ns) override;

 private:
  std::atomic<xqt::platform::MessageWindowHandle> window_{0};
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_MESSAGE_LOOPER_WIN_H_
