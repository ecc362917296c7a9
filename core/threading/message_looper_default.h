// The looper of every looper thread: a libuv event loop.
#ifndef XQT_CORE_THREADING_MESSAGE_LOOPER_DEFAULT_H_
#define XQT_CORE_THREADING_MESSAGE_LOOPER_DEFAULT_H_

#include <uv.h>

#include <atomic>
#include <cstdint>

#include "core/threading/message_looper_impl.h"
#include "core/threading/uv_handle.h"

namespace base::threading {

// MessageLooperDefault embeds a libuv loop that other components use through
// NativeHandle for their sockets, pipes and file requests. It is made and
// run on its own thread. Other threads wake it with an async handle; its own
// thread arms a timer, and for work already due that timer fires after
// 10 ms, so a task a looper posts to itself waits for that tick. A wake-up
// from another thread that runs out of work keeps looking for more for about
// 20 us before the loop sleeps again, so an answer that comes back at once
// costs neither side a system call. A stream of posts that arrives one or
// two at a time is left to gather for about 10 us between takes, so its
// poster does not lose the list's cache line to the loop at every post.
//
// Components open their handles on the loop as UvHandle records, which the
// loop's UvHandleSet lists. When the looper finishes it closes those still
// open with their own close callbacks, so each record is freed and lets go
// of its owner; handles opened otherwise are closed without a callback.
//
// When the loop cannot be made the failure is logged at level 1 and every
// post is refused. Once the loop is closed no wake-up reaches it: a poster
// racing the close either finishes its wake-up first or skips it.
class MessageLooperDefault : public MessageLooperImpl {
 public:
  using LoopInit = int (*)(uv_loop_t*);

  // `loop_init` is uv_loop_init except in tests.
  MessageLooperDefault(const char* name, bool isolate, LoopInit loop_init = &uv_loop_init);
  ~MessageLooperDefault() override;

  void* NativeHandle() override;
  bool IsLoopReady() const { return ready_; }

 protected:
  void RunNativeLoop() override;
  void StopNativeLoop() override;
  void CloseNativeLoop() override;
  void WakeUp(int64_t due_ns) override;

 private:
  static void OnTimer(uv_timer_t* handle);
  static void OnAsync(uv_async_t* handle);
  void RunWokenFromOtherThread();
  // Looks for work from other threads for a short while; true when some came.
  bool LingerForForeignWork();

  uv_loop_t loop_{};
  UvHandleSet handles_;  // the loop's data points at it
  uv_timer_t timer_{};
  uv_async_t async_{};
  bool ready_ = false;
  // When the armed timer fires (steady ns); INT64_MAX when not armed. The
  // looper's thread only: an arming that would fire later is not needed.
  int64_t timer_fire_ns_ = INT64_MAX;
  // Set by the first cross-thread post while the loop may be sleeping, which
  // sends the async wake-up; later posts see it set and send nothing. The
  // async callback keeps it set while it runs and clears it only before its
  // last look at the queue, so a post that look misses finds it clear.
  alignas(64) std::atomic<bool> wake_requested_{false};
  // Set by a poster that found the queue empty while wake_requested_ was
  // set: what a lingering wake-up watches.
  alignas(64) std::atomic<bool> foreign_arrived_{false};
  alignas(64) std::atomic<int> wakers_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_MESSAGE_LOOPER_DEFAULT_H_
