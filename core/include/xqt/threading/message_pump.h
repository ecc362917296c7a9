// The calling thread's message pump, which drives its window looper.
#ifndef XQT_THREADING_MESSAGE_PUMP_H_
#define XQT_THREADING_MESSAGE_PUMP_H_

#include <cstddef>
#include <cstdint>

#include "xqt/export.h"

namespace base::threading {

// Looper 1 (and any looper made by
// LooperThread::EnsureInitializedForCurrentThread) has no loop of its own:
// the thread that owns it runs one of these, which deliver its wake-ups.
// Each acts on the calling thread's queue only.

// Delivers messages until QuitMessageLoop is called on this thread; returns
// the code given to it.
XQT_EXPORT int RunMessageLoop();

// Waits up to timeout_ms (negative: no limit, 0: no wait) for one message
// and delivers it; true when one was delivered. A quit request is taken and
// gives false.
XQT_EXPORT bool PumpOneMessage(int64_t timeout_ms);

// Delivers messages for duration_ms; false when a quit request ended it.
XQT_EXPORT bool PumpMessagesFor(int64_t duration_ms);

// Delivers what is ready now without waiting; the number delivered.
XQT_EXPORT size_t PumpPendingMessages();

// A descriptor that polls readable while something waits for this thread,
// for applications with a poll loop of their own (call PumpPendingMessages
// when it is readable).
XQT_EXPORT int MessagePumpFd();

// Asks this thread's RunMessageLoop to return `exit_code`.
XQT_EXPORT void QuitMessageLoop(int exit_code);

}  // namespace base::threading

#endif  // XQT_THREADING_MESSAGE_PUMP_H_
