#include "core/threading/message_looper_win.h"

#include <uv.h>

#include "core/threading/steady_time.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

using xqt::platform::MessageWindowHandle;

// Both procedures run the calling thread's looper, which is the window's
// owner: windows are only pumped by the thread that made them.
void RunCurrentLooper() {
  if (std::shared_ptr<Looper> looper = LooperThread::CurrentLooper())
    looper->RunDueMessages();
}

void WindowProcedure(MessageWindowHandle, uint32_t message, uint64_t, uint64_t) {
  if (message == MessageLooperWin::kWakeUpMessage)
    RunCurrentLooper();
}

void TimerProcedure(MessageWindowHandle window, uint32_t timer_id) {
  // The window timer repeats; this wake-up is a one-shot.
  xqt::platform::KillWindowTimer(window, timer_id);
  RunCurrentLooper();
}

}  // namespace

MessageLooperWin::MessageLooperWin(const char* name) : MessageLooperImpl(name, false) {
  window_ = xqt::platform::CreateMessageWindow(kWindowClass, &WindowProcedure);
  if (window_ == 0) {
    XQT_LOG(1) << "looper " << Name() << " has no message window";
    MarkQuitting();
  }
}

MessageLooperWin::~MessageLooperWin() {
  if (MessageWindowHandle window = window_.exchange(0))
    xqt::platform::DestroyMessageWindow(window);
}

void* MessageLooperWin::NativeHandle() {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(window_.load()));
}

void MessageLooperWin::RunDueMessages() {
  RunOneMessage(true, SteadyNowNs());
}

void MessageLooperWin::StopNativeLoop() {
  if (MessageWindowHandle window = window_.exchange(0)) {
    xqt::platform::KillWindowTimer(window, kWakeUpTimer);
    xqt::platform::DestroyMessageWindow(window);
  }
  // Nothing queued behind the stop task may run; drop it now rather than
  // keep tasks (and what they hold) until the looper goes.
  MarkQuitting();
  DropPending();
}

void MessageLooperWin::FinishOnOwnerThread() {
  MarkQuitting();
  RunAllDueMessages();
  StopNativeLoop();
}

void MessageLooperWin::WakeUp(int64_t due_ns) {
  MessageWindowHandle window = window_.load();
  if (window == 0)
    return;
  int64_t now = SteadyNowNs();
  if (due_ns > now && IsOwnerThread()) {
    int64_t elapse = (due_ns - now) / 1000000;
    if (elapse > UINT32_MAX)
      elapse = UINT32_MAX;
    int result = xqt::platform::SetWindowTimer(window, kWakeUpTimer, static_cast<uint32_t>(elapse),
                                               &TimerProcedure);
    // A window destroyed by a racing stop is expected, not a fault.
    if (result != 0 && !IsQuitting()) {
      XQT_LOG(1) << "SetTimer error:" << uv_err_name(result);
    }
    return;
  }
  int result = xqt::platform::PostWindowMessage(window, kWakeUpMessage, 0, 0);
  if (result != 0 && !IsQuitting()) {
    XQT_LOG(1) << "PostMessage error:" << uv_err_name(result);
  }
}

}  // namespace base::threading
