#include "core/threading/message_looper_impl.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/threading/looper_thread_impl.h"
#include "core/threading/message_impl.h"
#include "core/threading/steady_time.h"
#include "platform/process_barrier.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/watchdog.h"

namespace base::threading {
namespace {

enum BatchState : int { kWaiting = 0, kClaimed = 1, kRemoved = 2 };

// The latest due time of the delayed messages this thread posted, per
// looper, kept only while it may lie ahead. An undelayed post from a thread
// with one of its own still ahead reads the clock and takes the locked way,
// so it keeps its place before that message even when the looper is late
// to take the lock-free list. Slots hold a few loopers; an evicted slot's
// time is kept for every looper, which costs clock reads, never order.
struct PendingDelays {
  static constexpr int kSlots = 4;
  const void* looper[kSlots] = {};
  int64_t due[kSlots] = {};
  int64_t any_looper_due = INT64_MIN;

  void Note(const void* who, int64_t at) {
    for (int i = 0; i < kSlots; ++i) {
      if (looper[i] == who) {
        if (due[i] < at)
          due[i] = at;
        return;
      }
    }
    int slot = 0;  // a free slot, or else the one due first
    for (int i = 0; i < kSlots && looper[slot]; ++i) {
      if (!looper[i] || due[i] < due[slot])
        slot = i;
    }
    if (looper[slot] && due[slot] > any_looper_due)
      any_looper_due = due[slot];
    looper[slot] = who;
    due[slot] = at;
  }

  // True when a post made now to `who` might come before one of this
  // thread's delayed messages there; forgets the times that have passed.
  bool AheadFor(const void* who) {
    int slot = -1;
    for (int i = 0; i < kSlots; ++i) {
      if (looper[i] == who)
        slot = i;
    }
    if (slot < 0 && any_looper_due == INT64_MIN)
      return false;
    const int64_t now = SteadyNowNs();
    // A message due at D runs before a post made after D (D < now).
    if (any_looper_due != INT64_MIN && any_looper_due < now)
      any_looper_due = INT64_MIN;
    if (slot >= 0 && due[slot] < now) {
      looper[slot] = nullptr;
      slot = -1;
    }
    return slot >= 0 || any_looper_due != INT64_MIN;
  }
};

}  // namespace

// Blocks are aligned to their size, so a node's block is found from its
// address without reading the node.
constexpr size_t kPostedBlockBytes = 8192;

// A block counts the nodes not yet handed back; the one who hands back the
// last frees it. A posting thread hands back, when it ends, the nodes it
// never used.
//
// Each block is a fresh allocation, not one kept for reuse: with glibc a
// request of this size first merges the small chunks freed into the posting
// thread's arena, the posted tasks' among them, which the looper's thread
// frees one by one. The poster's next small allocations then come from its
// own side of the allocator instead of the lists the looper's frees keep
// taking, which with a single fast poster costs more than the block.
struct alignas(kPostedBlockBytes) MessageLooperImpl::PostedBlock {
  static constexpr int kNodes = static_cast<int>((kPostedBlockBytes - 64) / sizeof(PostedNode));
  static PostedBlock* Of(const PostedNode* node) {
    return reinterpret_cast<PostedBlock*>(reinterpret_cast<uintptr_t>(node) &
                                          ~(kPostedBlockBytes - 1));
  }
  void Release(int count) {
    if (unreleased.fetch_sub(count, std::memory_order_acq_rel) == count)
      delete this;
  }

  alignas(64) std::atomic<int> unreleased{kNodes};
  alignas(64) PostedNode nodes[kNodes];
};

// Plain data, so a post reaches it without a guard or a call; what it holds
// at the thread's end is handed back by a PosterStateEnd the thread makes
// with its first block.
struct MessageLooperImpl::PosterState {
  PendingDelays delays;
  // Where this thread's next nodes come from; null once all are handed
  // out, as the block may then be gone.
  PostedBlock* block = nullptr;
  int used = 0;
  bool end_armed = false;
  bool ended = false;  // a post from a later thread-end destructor keeps no block

  PostedNode* NewNode();
  void End() {
    if (block)
      block->Release(PostedBlock::kNodes - used);
    block = nullptr;
    ended = true;
  }
};

__attribute__((tls_model(
    "initial-exec"))) thread_local MessageLooperImpl::PosterState MessageLooperImpl::poster_state_;

MessageLooperImpl::PosterState& MessageLooperImpl::ThisThreadPoster() {
  return poster_state_;
}

struct MessageLooperImpl::PosterStateEnd {
  ~PosterStateEnd() { poster_state_.End(); }
};

MessageLooperImpl::PostedNode* MessageLooperImpl::PosterState::NewNode() {
  if (!block) {
    if (!end_armed) {
      static thread_local PosterStateEnd end;
      (void)end;
      end_armed = true;
    }
    block = new PostedBlock;
    used = 0;
  }
  PostedNode* node = &block->nodes[used];
  if (++used == PostedBlock::kNodes)
    block = nullptr;
  else if (ended)
    End();
  return node;
}

namespace {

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

const char* MessageLooperImpl::Work::Name() const {
  return message ? message->Name() : CallableTypeName(task);
}

MessageLooperImpl::MessageLooperImpl(const char* name, bool isolate)
    : name_(name ? name : ""),
      isolate_(isolate),
      owner_(uv_thread_self()),
      process_barrier_(xqt::platform::ProcessBarrierAvailable()) {}

MessageLooperImpl::~MessageLooperImpl() {
  DeletePosted(posted_.TakeAll());
}

void MessageLooperImpl::ReleaseNodes(PostedNode* node) {
  // Neighbours in a chain mostly share a block: one atomic step per run.
  while (node) {
    PostedBlock* block = PostedBlock::Of(node);
    int count = 0;
    while (node && PostedBlock::Of(node) == block) {
      node = node->next;
      ++count;
    }
    block->Release(count);
  }
}

void MessageLooperImpl::ReleaseBatchNodes() {
  static_assert(sizeof(PostedBlock) == kPostedBlockBytes, "a node's block is found by its address");
  static_assert(sizeof(PostedNode) == 64, "a node is one cache line");
  size_t i = 0;
  while (i < batch_posted_.size()) {
    PostedBlock* block = PostedBlock::Of(batch_posted_[i].node);
    int count = 0;
    for (; i < batch_posted_.size() && PostedBlock::Of(batch_posted_[i].node) == block; ++i)
      ++count;
    block->Release(count);
  }
  batch_posted_.clear();
}

void MessageLooperImpl::DeletePosted(PostedNode* node) {
  for (PostedNode* n = node; n; n = n->next)
    n->work = Work{};
  ReleaseNodes(node);
}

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
  work.task = std::move(task);
  return Post(std::move(work), delay_ms);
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
  return Post(std::move(work), delay_ms);
}

uint64_t MessageLooperImpl::Post(Work work, int64_t delay_ms) {
  if (delay_ms == 0 && !IsOwnerThread()) {
    PosterState& poster = ThisThreadPoster();
    if (!poster.delays.AheadFor(this))
      return PostUndelayed(poster, std::move(work));
  }
  return Enqueue(std::move(work), delay_ms, false);
}

uint64_t MessageLooperImpl::PostUndelayed(PosterState& poster, Work work) {
  PostedNode* node = poster.NewNode();
  node->work = std::move(work);
  const uint64_t id = last_id_.fetch_add(1, std::memory_order_relaxed) + 1;
  node->id = id;
  bool was_empty = false;
  if (!posted_.Push(node, &was_empty)) {
    node->next = nullptr;  // closed: the looper quits
    DeletePosted(node);
    return 0;
  }
  // A later pusher finds the list started: its starter woke the looper, or
  // the looper was awake and looks at the list before it sleeps.
  if (was_empty)
    WakeUp(INT64_MIN);
  return id;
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
// How many nodes ahead a running batch fetches.
constexpr size_t kPrefetchAhead = 8;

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

int64_t MessageLooperImpl::MergePosted() {
  PostedNode* node = posted_.TakeAll();
  if (!node)
    return INT64_MIN;
  int64_t due = SteadyNowNs();
  if (due < last_immediate_due_)
    due = last_immediate_due_;
  last_immediate_due_ = due;
  const size_t first = immediate_.size();
  for (PostedNode* n = node; n; n = n->next)
    immediate_.push_back(Entry{due, n->id, std::move(n->work)});
  ReleaseNodes(node);
  // The list is in push order; threads racing between taking an id and
  // pushing may swap neighbours, so restore id order (nearly sorted: an
  // insertion sort costs one comparison per entry).
  for (size_t i = first + 1; i < immediate_.size(); ++i) {
    for (size_t j = i; j > first && immediate_[j - 1].sequence > immediate_[j].sequence; --j)
      std::swap(immediate_[j - 1], immediate_[j]);
  }
  return due;
}

void MessageLooperImpl::MergePostedElsewhere() {
  if (MergePosted() != INT64_MIN)
    foreign_wakes_.store(foreign_wakes_.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
}

bool MessageLooperImpl::RemoveQueued(uint64_t id, Work* removed) {
  // Ids in the FIFO grow within each merge, not across racing posters.
  auto it = std::find_if(immediate_.begin(), immediate_.end(),
                         [id](const Entry& e) { return e.sequence == id; });
  if (it != immediate_.end()) {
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
    // Undelayed posts waiting on the list go first: they were posted before
    // this one.
    const bool merged = MergePosted() != INT64_MIN;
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
    } else if (HeadDue() < now || merged) {
      wake = true;
      wake_at = HeadDue();
    }
    // Merged posts count as foreign even here: the loop may be about to
    // sleep, having seen them on the list no more.
    if ((wake && foreign) || merged)
      foreign_wakes_.store(foreign_wakes_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    id = last_id_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (delay_ns == 0)
      immediate_.push_back(Entry{due, id, std::move(work)});
    else
      HeapPush(Entry{due, id, std::move(work)});
    if (quit_after) {
      quitting_.store(true, std::memory_order_release);
      posted_.Close();
    }
  }
  if (delay_ns != 0)
    ThisThreadPoster().delays.Note(this, due);
  if (wake)
    WakeUp(wake_at);
  return id;
}

bool MessageLooperImpl::RemoveMsg(uint64_t id) {
  if (id == 0)
    return false;
  Work removed;  // released outside the lock
  base::MutexLock guard(lock_);
  MergePostedElsewhere();
  if (RemoveQueued(id, &removed))
    return true;
  if (!batch_active_)
    return false;
  // Taken for running but not started: the looper skips (and releases) it.
  Entry* found = nullptr;
  auto it = std::find_if(batch_immediate_.begin(), batch_immediate_.end(),
                         [id](const Entry& e) { return e.sequence == id; });
  if (it != batch_immediate_.end())
    found = &*it;
  for (size_t i = 0; !found && i < batch_delayed_.size(); ++i) {
    if (batch_delayed_[i].sequence == id)
      found = &batch_delayed_[i];
  }
  std::atomic<int>* state = nullptr;
  BatchPart part = kFifoPart;
  size_t index = 0;
  if (found) {
    state = &found->state;
    const bool in_fifo = it != batch_immediate_.end();
    part = in_fifo ? kFifoPart : kDelayedPart;
    index = in_fifo ? static_cast<size_t>(it - batch_immediate_.begin())
                    : static_cast<size_t>(found - batch_delayed_.data());
  }
  for (size_t i = 0; !state && i < batch_posted_.size(); ++i) {
    if (batch_posted_[i].id == id) {
      state = &batch_posted_[i].state;
      part = kPostedPart;
      index = i;
    }
  }
  if (!state)
    return false;
  if (process_barrier_) {
    batch_claims_.store(true, std::memory_order_relaxed);
    // The looper's own thread runs in program order; others need the
    // barrier to see how far it got, and to be seen by it.
    if (!IsOwnerThread())
      xqt::platform::ProcessBarrier();
    if (batch_reached_[part].load(std::memory_order_relaxed) > index)
      return false;  // being claimed or run already
  }
  int expected = kWaiting;
  return state->compare_exchange_strong(expected, kRemoved);
}

size_t MessageLooperImpl::PendingCount() {
  base::MutexLock guard(lock_);
  MergePostedElsewhere();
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
    const int64_t merged = MergePosted();
    if (merged >= now_ns)
      now_ns = merged + 1;  // what was taken was posted before now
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

bool MessageLooperImpl::ClaimForRun(BatchPart part, size_t index, std::atomic<int>& state) {
  batch_reached_[part].store(index + 1, std::memory_order_relaxed);
  // Kept in this order by the compiler; the remover's process barrier
  // orders it for the processor.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!batch_claims_.load(std::memory_order_relaxed))
    return true;
  int expected = kWaiting;
  return state.compare_exchange_strong(expected, kClaimed);
}

void MessageLooperImpl::RunDueMessages() {
  // Everything due before `now` is taken in one short locked step (the
  // undelayed FIFO usually by a swap), then run in (due time, sequence)
  // order; messages posted meanwhile wait for the next wake-up. Ending a
  // batch and looking for the next one share one locked step.
  base::MutexLock guard(lock_);
  // Read under the lock, so every post counted in foreign_wakes_seen_ was
  // queued earlier and is due before `now`: it runs now or, delayed, has its
  // wake-up armed below. Later ones make ForeignWakeSinceLastRun true, as
  // do the posts left on the list, which is taken only here.
  //
  // Posts taken off the list run from the nodes themselves, in id order,
  // due when taken; they come after the FIFO, which was filled earlier.
  PostedNode* const taken = posted_.TakeAllNewestFirst();
  int64_t now = SteadyNowNs();
  if (taken) {
    batch_posted_due_ = now < last_immediate_due_ ? last_immediate_due_ : now;
    last_immediate_due_ = batch_posted_due_;
    now = batch_posted_due_ + 1;
    for (PostedNode* n = taken; n; n = n->next) {
      // A poster's nodes lie in its block from first to last, and the chain
      // runs newest first: fetch this poster's earlier ones ahead of the walk.
      if (reinterpret_cast<uintptr_t>(n) % kPostedBlockBytes >= 64 + kPrefetchAhead * sizeof(*n))
        __builtin_prefetch(n - kPrefetchAhead);
      batch_posted_.emplace_back(n->id, n);
    }
    std::reverse(batch_posted_.begin(), batch_posted_.end());
    // Nearly sorted (see MergePosted): one comparison per node.
    for (size_t a = 1; a < batch_posted_.size(); ++a) {
      for (size_t b = a; b > 0 && batch_posted_[b - 1].id > batch_posted_[b].id; --b)
        std::swap(batch_posted_[b - 1], batch_posted_[b]);
    }
  }
  foreign_wakes_seen_ = foreign_wakes_.load(std::memory_order_relaxed);
  last_batch_size_ = 0;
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
    if (batch_immediate_.empty() && batch_delayed_.empty() && batch_posted_.empty()) {
      if (!QueueEmpty())
        WakeUp(HeadDue());
      return;
    }
    for (auto& reached : batch_reached_)
      reached.store(0, std::memory_order_relaxed);
    batch_claims_.store(!process_barrier_, std::memory_order_relaxed);
    batch_active_ = true;
    guard.Unlock();
    size_t i = 0;
    size_t j = 0;
    size_t k = 0;
    const size_t fifo_size = batch_immediate_.size();
    const size_t delayed_size = batch_delayed_.size();
    const size_t posted_size = batch_posted_.size();
    if (posted_size != 0)
      last_batch_size_ = fifo_size + delayed_size + posted_size;
    while (i < fifo_size || k < posted_size || j < delayed_size) {
      // The undelayed ones form one run: the FIFO's, then the list's.
      bool delayed_first = j < delayed_size;
      if (delayed_first && (i < fifo_size || k < posted_size)) {
        const Entry& d = batch_delayed_[j];
        delayed_first = i < fifo_size
                            ? Later(batch_immediate_[i].due_ns, batch_immediate_[i].sequence,
                                    d.due_ns, d.sequence)
                            : Later(batch_posted_due_, batch_posted_[k].id, d.due_ns, d.sequence);
      }
      if (delayed_first || i < fifo_size) {
        const BatchPart part = delayed_first ? kDelayedPart : kFifoPart;
        const size_t index = delayed_first ? j++ : i++;
        Entry& next = delayed_first ? batch_delayed_[index] : batch_immediate_[index];
        if (ClaimForRun(part, index, next.state))
          Dispatch(next.sequence, next.work);
        next.work = Work{};
      } else {
        // A long batch has left the first nodes' lines: fetch ahead.
        if (k + kPrefetchAhead < posted_size)
          __builtin_prefetch(batch_posted_[k + kPrefetchAhead].node, 1);
        const size_t index = k++;
        PostedNode& next = *batch_posted_[index].node;
        if (ClaimForRun(kPostedPart, index, batch_posted_[index].state))
          Dispatch(next.id, next.work);
        next.work = Work{};
      }
    }
    guard.Lock();
    batch_active_ = false;
    // Every entry's work is already released: clearing frees nothing, and
    // no remover looks at the nodes any more.
    batch_immediate_.clear();
    batch_delayed_.clear();
    if (!batch_posted_.empty())
      ReleaseBatchNodes();
  }
}

bool MessageLooperImpl::ForeignWakeSinceLastRun() {
  base::MutexLock guard(lock_);
  return foreign_wakes_.load(std::memory_order_relaxed) != foreign_wakes_seen_ || !posted_.Empty();
}

void MessageLooperImpl::RunAllDueMessages() {
  int64_t now = SteadyNowNs();
  std::vector<Work> due;
  {
    base::MutexLock guard(lock_);
    const int64_t merged = MergePosted();
    if (merged >= now)
      now = merged + 1;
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
  Enqueue(std::move(stop), 0, true);
}

void MessageLooperImpl::MarkQuitting() {
  base::MutexLock guard(lock_);
  quitting_.store(true, std::memory_order_release);
  posted_.Close();
}

void MessageLooperImpl::DropPending() {
  // Released outside the lock: a message's destructor may post.
  EntryFifo immediate;
  std::vector<Entry> delayed;
  PostedNode* posted = nullptr;
  {
    base::MutexLock guard(lock_);
    immediate.swap(immediate_);
    delayed.swap(delayed_);
    posted = posted_.TakeAll();
  }
  DeletePosted(posted);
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
