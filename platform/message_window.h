// Message-only windows bound to a thread, with the thread's message pump.
#ifndef XQT_PLATFORM_MESSAGE_WINDOW_H_
#define XQT_PLATFORM_MESSAGE_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace xqt::platform {

// A window is an invisible message target owned by the thread that created
// it. Every thread has one message queue (made on first use); messages posted
// to a window, and the window's timers, are delivered by the owning thread's
// pump to the window's procedure, on that thread.
//
// Handles are never reused, so a call on a destroyed window fails with
// UV_EBADF instead of reaching another window. Operations return 0 or a
// negative libuv error code.
using MessageWindowHandle = uint64_t;

// The first message number free for a window's own use.
constexpr uint32_t kWindowUserMessage = 1024;

// The shortest timer period; shorter ones are raised to it.
constexpr uint32_t kMinimumTimerElapseMs = 1;

using WindowProcedure = std::function<
    void(MessageWindowHandle window, uint32_t message, uint64_t param1, uint64_t param2)>;
using WindowTimerProcedure = std::function<void(MessageWindowHandle window, uint32_t timer_id)>;

// Makes a window owned by the calling thread; `class_name` is for diagnostics.
// Returns 0 when the thread's queue cannot be made.
MessageWindowHandle CreateMessageWindow(const std::string& class_name, WindowProcedure procedure);

// Destroys the window and its timers; messages already posted to it are
// dropped undelivered. Any thread. UV_EBADF when already gone.
int DestroyMessageWindow(MessageWindowHandle window);

// True while the window exists.
bool IsMessageWindow(MessageWindowHandle window);

// Queues a message for the window; any thread, never blocks on the owner.
// UV_EBADF when the window is gone.
int PostWindowMessage(MessageWindowHandle window,
                      uint32_t message,
                      uint64_t param1,
                      uint64_t param2);

// Sets (or replaces) the window's timer `timer_id`: `procedure` runs every
// `elapse_ms` on the owner's pump until the timer is killed. Only the owning
// thread may set or kill timers (UV_EPERM elsewhere); UV_EBADF when the
// window is gone, UV_ENOENT when killing a timer that is not set.
int SetWindowTimer(MessageWindowHandle window,
                   uint32_t timer_id,
                   uint32_t elapse_ms,
                   WindowTimerProcedure procedure);
int KillWindowTimer(MessageWindowHandle window, uint32_t timer_id);

// The calling thread's pump. Posted messages are delivered in posting order
// and before due timers; a quit request is delivered once no posted message
// is left.
enum class PumpResult {
  kDispatched,  // one message or timer was delivered
  kTimedOut,    // nothing became ready in time
  kQuit,        // the quit request was taken
};

// Waits up to `timeout_ms` (negative: no limit, 0: do not wait) for one
// message or due timer and delivers it.
PumpResult PumpOneMessage(int64_t timeout_ms);

// Delivers messages until a quit request arrives; returns its code.
int RunMessageLoop();

// Delivers messages for `duration_ms`; false when a quit request was taken
// (it ends the pumping early).
bool PumpMessagesFor(int64_t duration_ms);

// Delivers what is ready now without waiting; the number delivered. A quit
// request stays queued for RunMessageLoop or PumpOneMessage.
size_t PumpPendingMessages();

// A descriptor that polls readable whenever the calling thread's queue has
// something ready (a message, a due timer, a quit request), for an
// application that runs its own poll loop and calls PumpPendingMessages.
// Owned by the queue; -1 when the queue cannot be made.
int MessagePumpFd();

// Asks the calling thread's pump to stop with `exit_code`.
void PostQuitMessage(int exit_code);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_MESSAGE_WINDOW_H_
