/*
 * Gives each thread a queue of posted messages, timers and a quit request, and runs the procedures
 * on the thread that pumps it. A handle leads through the process-wide registry to a record, and
 * the record's weak reference to the creating thread's queue. The pump functions take one item
 * under the queue's lock and call its procedure after releasing it, so a procedure may post, set
 * timers or destroy windows. With nothing ready they sleep on the epoll set. The registry lock and
 * a queue lock are not held together.
 */
#include "platform/message_window.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xqt::platform {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct PostedMessage {
  MessageWindowHandle window;
  uint32_t message;
  uint64_t param1;
  uint64_t param2;
};

struct WindowTimer {
  MessageWindowHandle window;
  uint32_t id;
  int64_t period_ns;
  // Absolute steady-clock time, not a remaining delay.
  int64_t due_ns;
  // Shared, so the copy TakeReady hands out keeps the callable alive while it kills or replaces
  // its own timer.
  std::shared_ptr<WindowTimerProcedure> procedure;
};

// One thread's queue. An eventfd is readable while a message or a quit
// request waits; a timerfd (CLOCK_MONOTONIC, the steady clock) is armed for
// the earliest timer; an epoll set over both is the descriptor the
// application may poll.
class ThreadQueue {
 public:
  // A failure on the way leaves valid_ false; the destructor closes whatever was opened, and
  // CurrentQueue drops the object.
  ThreadQueue() : owner_(uv_thread_self()) {
    event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (event_fd_ < 0 || timer_fd_ < 0 || epoll_fd_ < 0)
      return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = event_fd_;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd_, &event) != 0)
      return;
    event.data.fd = timer_fd_;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &event) != 0)
      return;
    valid_ = true;
  }
  ~ThreadQueue() {
    for (int fd : {event_fd_, timer_fd_, epoll_fd_}) {
      if (fd >= 0)
        close(fd);
    }
  }
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  bool valid() const { return valid_; }
  int poll_fd() const { return epoll_fd_; }
  bool IsOwner() const {
    uv_thread_t self = uv_thread_self();
    return uv_thread_equal(&self, &owner_) != 0;
  }

  void Post(const PostedMessage& message) {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(message);
    Signal();
  }

  // One flag, not a count: a second request before the first is taken only replaces the code.
  void Quit(int code) {
    std::lock_guard<std::mutex> guard(mutex_);
    quit_ = true;
    quit_code_ = code;
    Signal();
  }

  void SetTimer(MessageWindowHandle window,
                uint32_t id,
                uint32_t elapse_ms,
                WindowTimerProcedure procedure) {
    // Widened before multiplying: the largest elapse_ms, 4294967295, becomes about 4.3e15 ns,
    // which 64 bits hold and 32 do not.
    int64_t period = static_cast<int64_t>(std::max(elapse_ms, kMinimumTimerElapseMs)) * 1000000;
    auto shared = std::make_shared<WindowTimerProcedure>(std::move(procedure));
    std::lock_guard<std::mutex> guard(mutex_);
    // The pair of window and id is unique in timers_: setting it again replaces the procedure and
    // restarts the period from now.
    auto it = FindTimer(window, id);
    if (it != timers_.end()) {
      it->period_ns = period;
      it->due_ns = NowNs() + period;
      it->procedure = std::move(shared);
    } else {
      timers_.push_back(WindowTimer{window, id, period, NowNs() + period, std::move(shared)});
    }
    ArmTimerFd();
  }

  bool KillTimer(MessageWindowHandle window, uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = FindTimer(window, id);
    if (it == timers_.end())
      return false;
    timers_.erase(it);
    ArmTimerFd();
    return true;
  }

  // Forgets a destroyed window's messages and timers.
  void Forget(MessageWindowHandle window) {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(),
                                 [window](const PostedMessage& m) { return m.window == window; }),
                  posted_.end());
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [window](const WindowTimer& t) { return t.window == window; }),
                  timers_.end());
    // The removed messages may have been the last reason for the eventfd to be readable; left so,
    // it would wake the poller with nothing to take.
    Unsignal();
    ArmTimerFd();
  }

  enum class Taken { kNothing, kMessage, kTimer, kQuit };

  // Takes the next ready item: a posted message, else a quit request, else
  // the earliest due timer (re-armed for its next period).
  Taken TakeReady(PostedMessage* message,
                  WindowTimer* timer,
                  int* quit_code,
                  bool take_quit,
                  int64_t* next_timer_ns) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!posted_.empty()) {
      *message = posted_.front();
      posted_.pop_front();
      Unsignal();
      return Taken::kMessage;
    }
    // Reached only with no message waiting, so even messages posted after the quit request go
    // first. When take_quit is false the request stays, the eventfd stays readable, and due timers
    // are still served.
    if (quit_ && take_quit) {
      quit_ = false;
      *quit_code = quit_code_;
      Unsignal();
      return Taken::kQuit;
    }
    int64_t now = NowNs();
    auto earliest = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (earliest == timers_.end() || it->due_ns < earliest->due_ns)
        earliest = it;
    }
    if (earliest != timers_.end() && earliest->due_ns <= now) {
      *timer = *earliest;
      // Counted from now, not from the missed due time: with a period of 100 ms, a timer due at
      // 1000 and taken at 1350 is next due at 1450. Missed periods shrink to one call instead of a
      // burst.
      earliest->due_ns = now + earliest->period_ns;
      ArmTimerFd();
      return Taken::kTimer;
    }
    *next_timer_ns = earliest == timers_.end() ? -1 : earliest->due_ns;
    return Taken::kNothing;
  }

  // Timers count whether due or not, so this is an upper bound on what is ready now. A waiting
  // quit request is not counted.
  size_t ReadyCount() {
    std::lock_guard<std::mutex> guard(mutex_);
    return posted_.size() + timers_.size();
  }

  // Blocks until the poll descriptor is readable or `timeout_ms` passes.
  void Wait(int64_t timeout_ms) {
    epoll_event events[2];
    // The cap of 1 << 30 ms, about 12 days, keeps the value within int. PumpOneMessage works out
    // the time left again after each wait, so an early return does no harm there.
    int timeout = timeout_ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout_ms, 1 << 30));
    int result;
    do {
      // The events are not examined: callers go back to TakeReady, which decides from the queue
      // itself what is ready.
      result = epoll_wait(epoll_fd_, events, 2, timeout);
    } while (result < 0 && errno == EINTR);
  }

 private:
  // This and the helpers below expect the caller to hold mutex_.
  std::vector<WindowTimer>::iterator FindTimer(MessageWindowHandle window, uint32_t id) {
    return std::find_if(timers_.begin(), timers_.end(), [window, id](const WindowTimer& t) {
      return t.window == window && t.id == id;
    });
  }

  // Keeps the eventfd readable exactly while a message or quit waits.
  void Signal() {
    // One write serves any number of waiting messages. If it fails, signalled_ stays false and the
    // next post tries again.
    if (signalled_)
      return;
    uint64_t one = 1;
    if (write(event_fd_, &one, sizeof(one)) == sizeof(one))
      signalled_ = true;
  }
  void Unsignal() {
    if (!signalled_ || !posted_.empty() || quit_)
      return;
    uint64_t value;
    // One read sets the eventfd's counter back to zero; EAGAIN means that it was zero already.
    if (read(event_fd_, &value, sizeof(value)) == sizeof(value) || errno == EAGAIN)
      signalled_ = false;
  }

  // Setting a timerfd also clears an expiry not yet read.
  void ArmTimerFd() {
    // Left all zero, this disarms the timer, as is wanted when no timers remain.
    itimerspec spec{};
    if (!timers_.empty()) {
      int64_t earliest = timers_.front().due_ns;
      for (const auto& t : timers_)
        earliest = std::min(earliest, t.due_ns);
      // A zero time would disarm instead of firing, so the smallest time used is 1 ns.
      if (earliest <= 0)
        earliest = 1;
      // For example, 1500000000 ns gives 1 s and 500000000 ns. A time already past makes the
      // descriptor readable at once. No interval is set, so each expiry needs a new call here.
      spec.it_value.tv_sec = earliest / 1000000000;
      spec.it_value.tv_nsec = earliest % 1000000000;
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  const uv_thread_t owner_;
  bool valid_ = false;
  int event_fd_ = -1;
  int timer_fd_ = -1;
  int epoll_fd_ = -1;
  // Guards the members below. Those above are set in the constructor and only read afterwards, so
  // they need no lock.
  std::mutex mutex_;
  std::deque<PostedMessage> posted_;
  std::vector<WindowTimer> timers_;
  bool signalled_ = false;
  bool quit_ = false;
  int quit_code_ = 0;
};

struct WindowRecord {
  std::string class_name;
  std::shared_ptr<WindowProcedure> procedure;
  // Weak, so a record does not keep the queue of a finished thread alive; lock() then gives null
  // and posting to the window reports UV_EBADF.
  std::weak_ptr<ThreadQueue> queue;
};

struct Registry {
  std::mutex mutex;
  // Raised before use, so the first handle is 1 and 0 can stand for failure.
  MessageWindowHandle last = 0;
  std::unordered_map<MessageWindowHandle, std::shared_ptr<WindowRecord>> windows;
};

Registry& Windows() {
  static Registry* registry = new Registry();  // never freed: used until exit
  return *registry;
}

// Returns a share of the record, which stays usable after the lock is released even if another
// thread destroys the window meanwhile.
std::shared_ptr<WindowRecord> FindWindow(MessageWindowHandle window) {
  Registry& registry = Windows();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto it = registry.windows.find(window);
  return it == registry.windows.end() ? nullptr : it->second;
}

// The live queue of the thread that owns `window`; null when the window or
// its thread's queue is gone.
std::shared_ptr<ThreadQueue> QueueOfWindow(MessageWindowHandle window) {
  auto record = FindWindow(window);
  return record ? record->queue.lock() : nullptr;
}

// The lasting owner of the thread's queue; QueueOfWindow hands out only short-lived shares to
// other threads.
thread_local std::shared_ptr<ThreadQueue> t_queue;

// Creates the queue on first use. A queue that failed to set up is not kept, so the next call
// tries again.
ThreadQueue* CurrentQueue() {
  if (!t_queue) {
    auto queue = std::make_shared<ThreadQueue>();
    if (!queue->valid())
      return nullptr;
    t_queue = std::move(queue);
  }
  return t_queue.get();
}

enum class Delivered { kNothing, kOne, kQuit };

// Takes one item and runs its procedure on the calling thread with no lock held. next_timer_ns is
// written only when nothing was ready. A message or timer whose window is gone still counts as
// kOne.
Delivered DeliverOne(ThreadQueue* queue, bool take_quit, int* quit_code, int64_t* next_timer_ns) {
  PostedMessage message{};
  WindowTimer timer{};
  switch (queue->TakeReady(&message, &timer, quit_code, take_quit, next_timer_ns)) {
    case ThreadQueue::Taken::kNothing:
      return Delivered::kNothing;
    case ThreadQueue::Taken::kQuit:
      return Delivered::kQuit;
    case ThreadQueue::Taken::kMessage:
      // A window destroyed since the post gets nothing.
      if (auto record = FindWindow(message.window))
        (*record->procedure)(message.window, message.message, message.param1, message.param2);
      return Delivered::kOne;
    case ThreadQueue::Taken::kTimer:
      // Tests both the pointer and the callable, since calling an empty std::function throws.
      if (FindWindow(timer.window) && timer.procedure && *timer.procedure)
        (*timer.procedure)(timer.window, timer.id);
      return Delivered::kOne;
  }
  return Delivered::kNothing;
}

}  // namespace

MessageWindowHandle CreateMessageWindow(const std::string& class_name, WindowProcedure procedure) {
  // The window belongs to the calling thread for good: its messages and timers are delivered only
  // when this thread pumps.
  ThreadQueue* queue = CurrentQueue();
  if (!queue)
    return 0;
  auto record = std::make_shared<WindowRecord>();
  record->class_name = class_name;
  record->procedure = std::make_shared<WindowProcedure>(std::move(procedure));
  record->queue = t_queue;
  Registry& registry = Windows();
  std::lock_guard<std::mutex> guard(registry.mutex);
  MessageWindowHandle handle = ++registry.last;
  registry.windows.emplace(handle, std::move(record));
  return handle;
}

int DestroyMessageWindow(MessageWindowHandle window) {
  std::shared_ptr<WindowRecord> record;
  {
    Registry& registry = Windows();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = registry.windows.find(window);
    if (it == registry.windows.end())
      return UV_EBADF;
    record = std::move(it->second);
    // Erased before the queue is cleaned, so later posts fail the lookup. A post that got the
    // queue earlier may still add its message after Forget; DeliverOne then finds no window and
    // drops it.
    registry.windows.erase(it);
  }
  if (auto queue = record->queue.lock())
    queue->Forget(window);
  return 0;
}

bool IsMessageWindow(MessageWindowHandle window) {
  return FindWindow(window) != nullptr;
}

int PostWindowMessage(MessageWindowHandle window,
                      uint32_t message,
                      uint64_t param1,
                      uint64_t param2) {
  // Works from any thread. The share taken here keeps the queue alive through Post even if its
  // thread ends now.
  std::shared_ptr<ThreadQueue> queue = QueueOfWindow(window);
  if (!queue)
    return UV_EBADF;
  queue->Post(PostedMessage{window, message, param1, param2});
  return 0;
}

int SetWindowTimer(MessageWindowHandle window,
                   uint32_t timer_id,
                   uint32_t elapse_ms,
                   WindowTimerProcedure procedure) {
  std::shared_ptr<ThreadQueue> queue = QueueOfWindow(window);
  if (!queue)
    return UV_EBADF;
  // Unlike posting, timers may be changed only by the thread that created the window.
  if (!queue->IsOwner())
    return UV_EPERM;
  queue->SetTimer(window, timer_id, elapse_ms, std::move(procedure));
  return 0;
}

int KillWindowTimer(MessageWindowHandle window, uint32_t timer_id) {
  std::shared_ptr<ThreadQueue> queue = QueueOfWindow(window);
  if (!queue)
    return UV_EBADF;
  if (!queue->IsOwner())
    return UV_EPERM;
  return queue->KillTimer(window, timer_id) ? 0 : UV_ENOENT;
}

PumpResult PumpOneMessage(int64_t timeout_ms) {
  ThreadQueue* queue = CurrentQueue();
  if (!queue)
    return PumpResult::kTimedOut;
  // Negative means no deadline. With 0, one ready item is still delivered before the deadline is
  // looked at.
  int64_t deadline = timeout_ms < 0 ? -1 : NowNs() + timeout_ms * 1000000;
  for (;;) {
    int quit_code = 0;
    int64_t next_timer = -1;
    switch (DeliverOne(queue, true, &quit_code, &next_timer)) {
      case Delivered::kOne:
        return PumpResult::kDispatched;
      case Delivered::kQuit:
        return PumpResult::kQuit;
      case Delivered::kNothing:
        break;
    }
    int64_t wait_ms = -1;
    if (deadline >= 0) {
      int64_t left = deadline - NowNs();
      if (left <= 0)
        return PumpResult::kTimedOut;
      // Rounded up: 1200000 ns left becomes 2 ms. Rounded down, the last part of a millisecond
      // would become a wait of 0 and the loop would spin.
      wait_ms = (left + 999999) / 1000000;
    }
    queue->Wait(wait_ms);
  }
}

int RunMessageLoop() {
  ThreadQueue* queue = CurrentQueue();
  if (!queue)
    return -1;
  for (;;) {
    int quit_code = 0;
    int64_t next_timer = -1;
    switch (DeliverOne(queue, true, &quit_code, &next_timer)) {
      case Delivered::kOne:
        continue;
      case Delivered::kQuit:
        return quit_code;
      case Delivered::kNothing:
        // Timers need no timeout here: the timerfd in the epoll set ends the wait when the
        // earliest is due.
        queue->Wait(-1);
    }
  }
}

bool PumpMessagesFor(int64_t duration_ms) {
  // A negative duration counts as 0, which returns true without delivering anything.
  int64_t deadline = NowNs() + std::max<int64_t>(duration_ms, 0) * 1000000;
  for (;;) {
    int64_t left = deadline - NowNs();
    if (left <= 0)
      return true;
    // A dispatched message and a timeout both go round again until the deadline. Taking a quit
    // request ends the pumping early, and its exit code is not passed on.
    if (PumpOneMessage((left + 999999) / 1000000) == PumpResult::kQuit)
      return false;
  }
}

size_t PumpPendingMessages() {
  ThreadQueue* queue = CurrentQueue();
  if (!queue)
    return 0;
  // What arrives while this runs waits for the next call, so a procedure
  // that keeps posting cannot hold the caller here.
  size_t budget = queue->ReadyCount();
  size_t delivered = 0;
  while (delivered < budget) {
    int quit_code = 0;
    int64_t next_timer = -1;
    // Quit requests are not taken, so one stays for RunMessageLoop or PumpOneMessage. An item that
    // is not ready ends the loop before the budget is used up.
    if (DeliverOne(queue, false, &quit_code, &next_timer) != Delivered::kOne)
      break;
    ++delivered;
  }
  return delivered;
}

// The queue keeps ownership of the descriptor, so the caller must not close it. It belongs to the
// calling thread's queue and stays readable while a quit request waits.
int MessagePumpFd() {
  ThreadQueue* queue = CurrentQueue();
  return queue ? queue->poll_fd() : -1;
}

// Addresses the calling thread's own queue; no window is needed.
void PostQuitMessage(int exit_code) {
  if (ThreadQueue* queue = CurrentQueue())
    queue->Quit(exit_code);
}

}  // namespace xqt::platform
