// A queue of tasks and messages bound to one thread.
#ifndef XQT_THREADING_LOOPER_H_
#define XQT_THREADING_LOOPER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "xqt/base/runnable_executor.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"

namespace base::threading {

class Message;
class Watchdog;

// A looper runs the messages posted to it on its own thread, each once, in
// order of due time and, for equal due times, in posting order. Any thread
// may post, remove, quit and read the name; Run and RunDueMessages belong to
// the looper's thread. Delays are milliseconds; a post returns the message's
// id (1, 2, ... per looper) or 0 when refused: a negative or overflowing
// delay, a looper that quits, or a post from the isolate worker to the main
// looper. Loopers are always owned by std::shared_ptr.
class XQT_EXPORT Looper : public base::support_weak_shared_from_this<Looper>,
                          public base::RunnableExecutor {
 public:
  Looper() = default;
  Looper(const Looper&) : base::support_weak_shared_from_this<Looper>(), RunnableExecutor() {}
  Looper& operator=(const Looper&) { return *this; }
  ~Looper() override;

  virtual const char* Name() = 0;
  // The message window of a window looper, the libuv loop of the others.
  virtual void* NativeHandle() = 0;
  // Runs the native loop until Quit, then finishes the looper for good.
  virtual void Run() = 0;
  // Runs what is due; the native loop calls it on each wake-up.
  virtual void RunDueMessages() = 0;
  // Stops the looper: messages already due still run, later posts are
  // refused, messages due later are dropped.
  virtual void Quit() = 0;
  virtual bool IsIsolate() = 0;
  // The watchdog told before and after each message from now on.
  virtual void SetWatchdog(std::shared_ptr<Watchdog> watchdog) = 0;
  virtual uint64_t PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) = 0;
};

}  // namespace base::threading

#endif  // XQT_THREADING_LOOPER_H_
