#include "core/threading/message_looper_impl.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/threading/looper_thread_impl.h"
#include "core/threading/message_impl.h"
#include "core/threading/steady_time.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/watchdog.h"

namespace base::threading {
namespace {

enum BatchState : int { kWaiting = 0, kClaimed = 1, kRemoved = 2 };

// A task's exception must not unwind through the native loop.
template <typename Work>
void DispatchGuarded(Work& work) {
  try {
    if (work.message)
      work.message->Dispatch();
    else
      work.task();
  } catch (const std::exception& e) {
    XQT_LOG(1) << "exception escaped message " << work.Name() << ": " << e.what();
  } catch (...) {
    XQT_LOG(1) << "exception escaped message " << work.Name();
  }
}

}  // namespace

Looper::~Looper() = default;

MessageLooperImpl::MessageLooperImpl(const char* name, bool isolate)
    : name_(name ? name : ""), isolate_(isolate), owner_(uv_thread_self()) {}

MessageLooperImpl::~MessageLooperImpl() = default;

bool MessageLooperImpl::IsOwnerThread() const {
  uv_thread_t self = uv_thread_self();
  return uv_thread_equal(&self, &owner_) != 0;
}

uint64_t MessageLooperImpl::Execute(std::function<void()> task) {
  if (IsOwnerThread()) {
    task();
    return 0;
  }
  return PostRunnable(std::move(task), 0);
}

uint64_t MessageLooperImpl::PostRunnable(std::function<void()> task, int64_t delay_ms) {
  if (Refuses())
    return 0;
  Work work;
  work.task_name = CallableTypeName(task);
  work.task = std::move(task);
  return Enqueue(std::move(work), delay_ms, false);
}

const char* MessageLooperImpl::Name() {
  return name_.c_str();
}

bool MessageLooperImpl::IsIsolate() {
  return isolate_;
}

bool MessageLooperImpl::RefusedByIsolateRule() {
  Looper* current = CurrentLooperOfThisThread();
  if (!current || current == this || !current->IsIsolate())
    return false;
  return LooperThread::MainLooper().get() == this;
}

bool MessageLooperImpl::Refuses() {
  if (RefusedByIsolateRule()) {
    XQT_LOG(1) << "Isolate looper is not allow post message to Man looper!";
    return true;
  }
  return quitting_.load(std::memory_order_acquire);
}

uint64_t MessageLooperImpl::PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) {
  if (!message || Refuses())
    return 0;
  Work work;
  work.message = std::move(message);
  return Enqueue(std::move(work), delay_ms, false);
}

// Queue helpers, all under the lock.

bool MessageLooperImpl::HeadIsImmediate() const {
  if (immediate_.empty())
    return false;
  if (delayed_.empty())
    return true;
  const Entry& a = immediate_.front();
  const Entry& b = delayed_.front();
  return a.due_ns != b.due_ns ? a.due_ns < b.due_ns : a.sequence < b.sequence;
}

int64_t MessageLooperImpl::HeadDue() const {
  return HeadIsImmediate() ? immediate_.front().due_ns : delayed_.front().due_ns;
}

MessageLooperImpl::Entry MessageLooperImpl::PopHead() {
  if (HeadIsImmediate()) {
    Entry entry = std::move(immediate_.front());
    immediate_.pop_front();
    return entry;
  }
  return HeapPopAt(0);
}

namespace {
bool Later(int64_t due_a, uint64_t seq_a, int64_t due_b, uint64_t seq_b) {
  return due_a != due_b ? due_a > due_b : seq_a > seq_b;
}
}  // namespace

void MessageLooperImpl::SiftUp(size_t index) {
  while (index > 0) {
    size_t parent = (index - 1) / 2;
    Entry& p = delayed_[parent];
    Entry& c = delayed_[index];
    if (!Later(p.due_ns, p.sequence, c.due_ns, c.sequence))
      return;
    std::swap(p, c);
    index = parent;
  }
}

void MessageLooperImpl::SiftDown(size_t index) {
  const size_t size = delayed_.size();
  for (;;) {
    size_t smallest = index;
    for (size_t child = 2 * index + 1; child <= 2 * index + 2 && child < size; ++child) {
      const Entry& s = delayed_[smallest];
      const Entry& c = delayed_[child];
      if (Later(s.due_ns, s.sequence, c.due_ns, c.sequence))
        smallest = child;
    }
    if (smallest == index)
      return;
    std::swap(delayed_[index], delayed_[smallest]);
    index = smallest;
  }
}

void MessageLooperImpl::HeapPush(Entry entry) {
  delayed_.push_back(std::move(entry));
  SiftUp(delayed_.size() - 1);
}

MessageLooperImpl::Entry MessageLooperImpl::HeapPopAt(size_t index) {
  Entry entry = std::move(delayed_[index]);
  if (index + 1 != delayed_.size()) {
    delayed_[index] = std::move(delayed_.back());
    delayed_.pop_back();
    SiftDown(index);
    SiftUp(index);
  } else {
    delayed_.pop_back();
  }
  return entry;
}

bool MessageLooperImpl::RemoveQueued(uint64_t id, Work* removed) {
  // Sequences in the FIFO only grow, so it is searched by halving.
  auto it = std::lower_bound(immediate_.begin(), immediate_.end(), id,
                             [](const Entry& e, uint64_t value) { return e.sequence < value; });
  if (it != immediate_.end() && it->sequence == id) {
    *removed = std::move(it->work);
    immediate_.erase(it);
    return true;
  }
  for (size_t i = 0; i < delayed_.size(); ++i) {
    if (delayed_[i].sequence == id) {
      *removed = std::move(HeapPopAt(i).work);
      return true;
    }
  }
  return false;
}

uint64_t MessageLooperImpl::Enqueue(Work work, int64_t delay_ms, bool quit_after) {
  int64_t now = SteadyNowNs();
  int64_t delay_ns = 0;
  int64_t due = 0;
  if (delay_ms < 0 || __builtin_mul_overflow(delay_ms, int64_t{1000000}, &delay_ns) ||
      __builtin_add_overflow(now, delay_ns, &due)) {
    XQT_LOG(1) << "Bad delay_time, please check!";
    return 0;
  }
  bool wake = false;
  int64_t wake_at = 0;
  uint64_t id = 0;
  const bool foreign = !IsOwnerThread();
  {
    base::MutexLock guard(lock_);
    if (quitting_.load(std::memory_order_relaxed))
      return 0;
    // Posters read the clock before they get the lock, so an undelayed post
    // may carry a time a few nanoseconds before the one queued ahead of it;
    // it takes that one's time instead, which keeps the FIFO in due order.
    if (delay_ns == 0) {
      if (due < last_immediate_due_)
        due = last_immediate_due_;
      last_immediate_due_ = due;
    }
    if (QueueEmpty() || due < HeadDue()) {
      wake = true;
      wake_at = due;
    } else if (HeadDue() < now) {
      wake = true;
      wake_at = HeadDue();
    }
    if (wake && foreign)
      foreign_wakes_.store(foreign_wakes_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    id = ++sequence_;
    if (delay_ns == 0)
      immediate_.push_back(Entry{due, id, std::move(work)});
    else
      HeapPush(Entry{due, id, std::move(work)});
    if (quit_after)
      quitting_.store(true, std::memory_order_release);
  }
  if (wake)
    WakeUp(wake_at);
  return id;
}

bool MessageLooperImpl::RemoveMsg(uint64_t id) {
  if (id == 0)
    return false;
  Work removed;  // released outside the lock
  base::MutexLock guard(lock_);
  if (RemoveQueued(id, &removed))
    return true;
  if (!batch_active_)
    return false;
  // Taken for running but not started: the looper skips (and releases) it.
  Entry* found = nullptr;
  auto it = std::lower_bound(batch_immediate_.begin(), batch_immediate_.end(), id,
                             [](const Entry& e, uint64_t value) { return e.sequence < value; });
  if (it != batch_immediate_.end() && it->sequence == id)
    found = &*it;
  for (size_t i = 0; !found && i < batch_delayed_.size(); ++i) {
    if (batch_delayed_[i].sequence == id)
      found = &batch_delayed_[i];
  }
  if (!found)
    return false;
  int expected = kWaiting;
  return found->state.compare_exchange_strong(expected, kRemoved);
}

size_t MessageLooperImpl::PendingCount() {
  base::MutexLock guard(lock_);
  return immediate_.size() + delayed_.size();
}

void MessageLooperImpl::Dispatch(uint64_t id, Work& work) {
  std::shared_ptr<Watchdog> watchdog;
  if (!observer_.expired())
    watchdog = observer_.lock();
  if (watchdog)
    watchdog->OnMessageBeforeRun(id, work.Name());
  DispatchGuarded(work);
  if (watchdog)
    watchdog->OnMessageAfterRun(id, work.Name());
}

bool MessageLooperImpl::RunOneMessage(bool rearm, int64_t now_ns) {
  Entry entry{0, 0, Work{}};
  bool taken = false;
  {
    base::MutexLock guard(lock_);
    if (!QueueEmpty() && HeadDue() < now_ns) {
      entry = PopHead();
      taken = true;
    }
    if (rearm && !QueueEmpty())
      WakeUp(HeadDue());
  }
  if (!taken)
    return false;
  Dispatch(entry.sequence, entry.work);
  return true;
}

void MessageLooperImpl::RunDueMessages() {
  // Everything due before `now` is taken in one short locked step (the
  // undelayed FIFO usually by a swap), then run in (due time, sequence)
  // order; messages posted meanwhile wait for the next wake-up. Ending a
  // batch and looking for the next one share one locked step.
  base::MutexLock guard(lock_);
  // Read under the lock, so every post counted in foreign_wakes_seen_ was
  // queued earlier and is due before `now`: it runs now or, delayed, has its
  // wake-up armed below. Later ones make ForeignWakeSinceLastRun true.
  const int64_t now = SteadyNowNs();
  foreign_wakes_seen_ = foreign_wakes_.load(std::memory_order_relaxed);
  for (;;) {
    if (!immediate_.empty() && immediate_.back().due_ns < now) {
      batch_immediate_.swap(immediate_);
    } else {
      while (!immediate_.empty() && immediate_.front().due_ns < now) {
        batch_immediate_.push_back(std::move(immediate_.front()));
        immediate_.pop_front();
      }
    }
    while (!delayed_.empty() && delayed_.front().due_ns < now)
      batch_delayed_.push_back(HeapPopAt(0));
    if (batch_immediate_.empty() && batch_delayed_.empty()) {
      if (!QueueEmpty())
        WakeUp(HeadDue());
      return;
    }
    batch_active_ = true;
    guard.Unlock();
    size_t i = 0;
    size_t j = 0;
    while (i < batch_immediate_.size() || j < batch_delayed_.size()) {
      Entry* next;
      if (j == batch_delayed_.size()) {
        next = &batch_immediate_[i++];
      } else if (i == batch_immediate_.size()) {
        next = &batch_delayed_[j++];
      } else {
        Entry& a = batch_immediate_[i];
        Entry& b = batch_delayed_[j];
        bool a_first = a.due_ns != b.due_ns ? a.due_ns < b.due_ns : a.sequence < b.sequence;
        next = a_first ? &batch_immediate_[i++] : &batch_delayed_[j++];
      }
      int expected = kWaiting;
      if (next->state.compare_exchange_strong(expected, kClaimed))
        Dispatch(next->sequence, next->work);
      next->work = Work{};
    }
    guard.Lock();
    batch_active_ = false;
    // Every entry's work is already released: clearing frees nothing.
    batch_immediate_.clear();
    batch_delayed_.clear();
  }
}

bool MessageLooperImpl::ForeignWakeSinceLastRun() {
  base::MutexLock guard(lock_);
  return foreign_wakes_.load(std::memory_order_relaxed) != foreign_wakes_seen_;
}

void MessageLooperImpl::RunAllDueMessages() {
  int64_t now = SteadyNowNs();
  std::vector<Work> due;
  {
    base::MutexLock guard(lock_);
    while (!QueueEmpty() && HeadDue() < now)
      due.push_back(std::move(PopHead().work));
  }
  for (auto& work : due)
    DispatchGuarded(work);
}

void MessageLooperImpl::Run() {
  if (ran_.exchange(true))
    return;
  // A looper quit before it ever ran still finishes, so its native loop is
  // released and its queue emptied.
  if (!quitting_.load(std::memory_order_acquire))
    RunNativeLoop();
  MarkQuitting();
  RunAllDueMessages();
  CloseNativeLoop();
  DropPending();
}

void MessageLooperImpl::Quit() {
  if (quitting_.load(std::memory_order_acquire))
    return;
  std::shared_ptr<Looper> self = shared_from_this();
  Work stop;
  stop.task = [self] { static_cast<MessageLooperImpl*>(self.get())->StopNativeLoop(); };
  stop.task_name = CallableTypeName(stop.task);
  Enqueue(std::move(stop), 0, true);
}

void MessageLooperImpl::MarkQuitting() {
  base::MutexLock guard(lock_);
  quitting_.store(true, std::memory_order_release);
}

void MessageLooperImpl::DropPending() {
  // Released outside the lock: a message's destructor may post.
  EntryFifo immediate;
  std::vector<Entry> delayed;
  base::MutexLock guard(lock_);
  immediate.swap(immediate_);
  delayed.swap(delayed_);
}

void MessageLooperImpl::SetWatchdog(std::shared_ptr<Watchdog> watchdog) {
  if (IsOwnerThread()) {
    observer_ = watchdog;
    return;
  }
  std::weak_ptr<Looper> weak = weak_from_this();
  PostRunnable(
      [weak, watchdog] {
        if (auto looper = weak.lock())
          looper->SetWatchdog(watchdog);
      },
      0);
}

}  // namespace base::threading
