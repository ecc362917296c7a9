#include "core/threading/message_looper_default.h"

#include <thread>

#include "core/threading/queue_mutex.h"
#include "core/threading/steady_time.h"
#include "xqt/log/logging.h"

namespace base::threading {
namespace {

// How long an own-thread wake-up for work already due waits.
constexpr uint64_t kSelfWakeMs = 10;
// How long one async wake-up keeps looking again for work posted from other
// threads before it lets the loop's other handles have their turn.
constexpr int64_t kMaxWakeNs = 1000000;
// How long a wake-up that ran out of work keeps looking before the loop
// sleeps: work often comes back at once (the answer to what just ran), and
// a sleeping loop costs the poster and itself a system call each, tens of
// microseconds on a virtual machine.
constexpr int64_t kLingerNs = 20000;
// The longest wait between two looks while lingering, in pauses (a few
// microseconds).
constexpr int kMaxLingerPauses = 128;
// A batch below this size, with more posts already waiting, waits this long
// for the stream to gather. A single fast poster otherwise meets the looper
// taking its list after nearly every post, and pays a cache-line transfer
// for the id counter and the list head each time; the wait costs no shared
// line, since it reads only the clock.
constexpr size_t kSmallBatch = 8;
constexpr int64_t kGatherNs = 10000;
constexpr int kGatherPauses = 16;

void CloseHandle(uv_handle_t* handle, void*) {
  if (handle->type != UV_UNKNOWN_HANDLE && !uv_is_closing(handle))
    uv_close(handle, nullptr);
}

}  // namespace

MessageLooperDefault::MessageLooperDefault(const char* name, bool isolate, LoopInit loop_init)
    : MessageLooperImpl(name, isolate) {
  int result = loop_init(&loop_);
  const bool loop_open = result == 0;
  if (result == 0)
    result = uv_timer_init(&loop_, &timer_);
  if (result == 0)
    result = uv_async_init(&loop_, &async_, &MessageLooperDefault::OnAsync);
  if (result != 0) {
    if (loop_open) {
      uv_walk(&loop_, &CloseHandle, nullptr);
      uv_run(&loop_, UV_RUN_NOWAIT);
      uv_loop_close(&loop_);
    }
    XQT_LOG(1) << "looper " << Name() << " has no event loop: " << uv_strerror(result);
    closed_.store(true);
    MarkQuitting();
    return;
  }
  timer_.data = this;
  async_.data = this;
  UvHandleSet::Bind(&loop_, &handles_);
  ready_ = true;
}

MessageLooperDefault::~MessageLooperDefault() {
  // A looper that never ran still owns an open loop.
  if (ready_ && !closed_.load())
    CloseNativeLoop();
}

void* MessageLooperDefault::NativeHandle() {
  return &loop_;
}

void MessageLooperDefault::RunNativeLoop() {
  if (ready_)
    uv_run(&loop_, UV_RUN_DEFAULT);
}

void MessageLooperDefault::StopNativeLoop() {
  if (ready_ && !closed_.load())
    uv_stop(&loop_);
}

void MessageLooperDefault::CloseNativeLoop() {
  if (!ready_ || closed_.exchange(true))
    return;
  // Wake-ups from other threads that saw the loop open finish first.
  while (wakers_.load() != 0)
    std::this_thread::yield();
  // Owned handles first, with their own callbacks; a walk would close them
  // without one and leave their records. Requests still in flight complete
  // meanwhile, and a completion may open another handle.
  while (uv_loop_close(&loop_) == UV_EBUSY) {
    handles_.CloseAll();
    uv_walk(&loop_, &CloseHandle, nullptr);
    uv_run(&loop_, UV_RUN_NOWAIT);
  }
}

void MessageLooperDefault::WakeUp(int64_t due_ns) {
  if (!IsOwnerThread()) {
    // Sequentially consistent: the poster wrote the queue just before, and
    // the loop clears the flag before its last look at the queue.
    if (wake_requested_.load()) {
      // Awake: perhaps lingering, watching this flag rather than the queue.
      if (!foreign_arrived_.load(std::memory_order_relaxed))
        foreign_arrived_.store(true, std::memory_order_release);
      return;
    }
    if (wake_requested_.exchange(true))
      return;
    wakers_.fetch_add(1);
    if (!closed_.load())
      uv_async_send(&async_);
    wakers_.fetch_sub(1);
    return;
  }
  if (closed_.load())
    return;
  int64_t now = SteadyNowNs();
  // Rounded up: a timer that fires before the due time finds nothing to run.
  uint64_t timeout =
      now >= due_ns ? kSelfWakeMs : static_cast<uint64_t>((due_ns - now + 999999) / 1000000);
  // An arming that fires sooner already covers this one.
  int64_t fire_ns = now + static_cast<int64_t>(timeout) * 1000000;
  if (timer_fire_ns_ <= fire_ns)
    return;
  timer_fire_ns_ = fire_ns;
  // libuv measures timers from the time cached at the start of the loop's
  // iteration; refresh it so the timer counts from now.
  uv_update_time(uv_handle_get_loop(reinterpret_cast<uv_handle_t*>(&timer_)));
  uv_timer_start(&timer_, &MessageLooperDefault::OnTimer, timeout, 0);
}

void MessageLooperDefault::OnTimer(uv_timer_t* handle) {
  auto* self = static_cast<MessageLooperDefault*>(handle->data);
  self->timer_fire_ns_ = INT64_MAX;
  self->RunDueMessages();
}

void MessageLooperDefault::OnAsync(uv_async_t* handle) {
  static_cast<MessageLooperDefault*>(handle->data)->RunWokenFromOtherThread();
}

bool MessageLooperDefault::LingerForForeignWork() {
  // wake_requested_ stays set meanwhile, so posters send no wake-up and
  // count on this look. It watches foreign_arrived_, which only a poster
  // that finds the queue empty writes, and the queue itself (the line every
  // post writes) seldom, so a stream of posts does not have its line taken
  // away at every post; a poster missed here is seen by the look before the
  // loop sleeps.
  foreign_arrived_.store(false, std::memory_order_relaxed);
  if (ForeignWakeHint())
    return true;
  const int64_t until = SteadyNowNs() + kLingerNs;
  int pauses = 1;
  do {
    for (int i = 0; i < pauses; ++i)
      CpuRelax();
    if (foreign_arrived_.load(std::memory_order_acquire))
      return true;
    if (pauses < kMaxLingerPauses)
      pauses *= 2;
    else if (ForeignWakeHint())
      return true;
  } while (SteadyNowNs() < until && !IsQuitting());
  return ForeignWakeHint();
}

void MessageLooperDefault::RunWokenFromOtherThread() {
  // wake_requested_ stays set while the due work runs, so other threads'
  // posts meanwhile send no wake-up; the loop looks for them itself before
  // it clears the flag and may sleep. Clearing before that last look means
  // a post it misses sees the flag clear and sends a wake-up.
  const int64_t start = SteadyNowNs();
  for (;;) {
    RunDueMessages();
    if (ForeignWakeHint()) {
      // A stream that came one or two posts at a time is given a moment to
      // gather: every take moves the line posters write to this thread and
      // back, so fewer, larger batches cost them less.
      if (LastBatchSize() < kSmallBatch) {
        const int64_t until = SteadyNowNs() + kGatherNs;
        do {
          for (int i = 0; i < kGatherPauses; ++i)
            CpuRelax();
        } while (SteadyNowNs() < until && !IsQuitting());
      }
    } else if (!LingerForForeignWork()) {
      wake_requested_.store(false);
      if (!ForeignWakeSinceLastRun())
        return;
      wake_requested_.store(true);
    }
    // Otherwise the flag is left as it is: writing it again would take its
    // line from the posters that read it.
    if (IsQuitting() || SteadyNowNs() - start >= kMaxWakeNs) {
      // The rest waits for a real wake-up, after the loop's other handles.
      uv_async_send(&async_);
      return;
    }
  }
}

}  // namespace base::threading
