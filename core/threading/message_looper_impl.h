// The message queue shared by every concrete looper.
#ifndef XQT_CORE_THREADING_MESSAGE_LOOPER_IMPL_H_
#define XQT_CORE_THREADING_MESSAGE_LOOPER_IMPL_H_

#include <uv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/threading/posted_list.h"
#include "core/threading/queue_mutex.h"
#include "xqt/base/mutex.h"
#include "xqt/threading/looper.h"
#include "xqt/threading/message.h"

namespace base::threading {

// MessageLooperImpl keeps one queue ordered by (due time, posting sequence)
// and runs it on the thread that constructed the looper; concrete loopers
// supply the native loop: how to block, how to be woken, how to stop.
//
// A post with delay 0 from another thread takes no lock and reads no clock:
// it waits on a lock-free list until the looper's thread (or a locked step
// of any thread) moves it into the queue, due at that moment. Posts from one
// thread still run in posting order, and a thread that has a delayed message
// of its own pending on the looper gives its undelayed posts their posting
// time, so they keep their place before that message.
//
// Any thread may post, remove and quit. A post is refused (0) once the
// looper quits: the flag is tested again under the queue lock, so a post
// either lands before the looper finishes (and runs or is dropped with the
// rest) or is refused. Messages run outside the lock, so they may post to
// their own looper; an exception escaping one is logged at level 1 and goes
// no further. WakeUp may be called with the queue lock held and so must
// neither post nor take that lock.
class MessageLooperImpl : public Looper {
 public:
  ~MessageLooperImpl() override;

  uint64_t Execute(std::function<void()> task) override;
  uint64_t PostRunnable(std::function<void()> task, int64_t delay_ms) override;
  bool RemoveMsg(uint64_t id) override;
  const char* Name() override;
  void Run() override;
  void RunDueMessages() override;
  void Quit() override;
  bool IsIsolate() override;
  void SetWatchdog(std::shared_ptr<Watchdog> watchdog) override;
  uint64_t PostMsg(std::shared_ptr<Message> message, int64_t delay_ms) override;

  // True on the thread that owns (constructed) the looper.
  bool IsOwnerThread() const;
  bool IsQuitting() const { return quitting_.load(std::memory_order_acquire); }
  size_t PendingCount();

 protected:
  MessageLooperImpl(const char* name, bool isolate);

  virtual void RunNativeLoop() {}
  // Runs every message due now, once, without the watchdog.
  virtual void RunAllDueMessages();
  virtual void StopNativeLoop() {}
  virtual void CloseNativeLoop() {}
  // Arranges for RunDueMessages on the looper's thread no later than `due_ns`.
  virtual void WakeUp(int64_t due_ns) = 0;

  // Runs the head if it is due before `now_ns`; with `rearm`, wakes up for
  // the next head. False when nothing was due.
  bool RunOneMessage(bool rearm, int64_t now_ns);
  // Refuses every post from now on.
  void MarkQuitting();
  // Drops every pending message without running it.
  void DropPending();
  // True when a post from another thread asked for a wake-up after the last
  // RunDueMessages began, or waits on the lock-free list: a loop that looks
  // here before it sleeps can run that work without a round trip through
  // its native wake-up. The list is read after whatever the caller wrote
  // before (sequentially consistent), so a poster that starts the list
  // either sees that write or is seen here.
  bool ForeignWakeSinceLastRun();
  // How many messages the last RunDueMessages took in its first batch.
  size_t LastBatchSize() const { return last_batch_size_; }
  // The same without the lock: a hint that saves the locked look when work
  // is already known to have come; only the locked check may say "none".
  bool ForeignWakeHint() const {
    return foreign_wakes_.load(std::memory_order_relaxed) != foreign_wakes_seen_ ||
           !posted_.Empty();
  }

 private:
  // What a queue entry runs: a message, or a task posted with PostRunnable
  // (kept without a message object, which would cost an allocation).
  struct Work {
    std::shared_ptr<Message> message;
    std::function<void()> task;
    // The message's name, or the task's callable type name: looked up only
    // when asked (a watchdog, an escaped exception), not at every post.
    const char* Name() const;
  };

  // A queued message. Once taken for running in a batch, RemoveMsg may
  // still claim it (state 0 to 2) until the looper claims it to run (0 to 1).
  // Entries are only moved under the lock, before anyone else can see them.
  struct Entry {
    Entry(int64_t due, uint64_t seq, Work w) : due_ns(due), sequence(seq), work(std::move(w)) {}
    Entry(Entry&& other) noexcept
        : due_ns(other.due_ns),
          sequence(other.sequence),
          work(std::move(other.work)),
          state(other.state.load(std::memory_order_relaxed)) {}
    Entry& operator=(Entry&& other) noexcept {
      due_ns = other.due_ns;
      sequence = other.sequence;
      work = std::move(other.work);
      state.store(other.state.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    int64_t due_ns;
    uint64_t sequence;
    Work work;
    std::atomic<int> state{0};
  };

  // A FIFO over a vector with a moving head: popping is O(1), emptying
  // keeps the capacity, so a busy queue stops allocating.
  class EntryFifo {
   public:
    using iterator = std::vector<Entry>::iterator;
    bool empty() const { return head_ == items_.size(); }
    size_t size() const { return items_.size() - head_; }
    Entry& front() { return items_[head_]; }
    const Entry& front() const { return items_[head_]; }
    Entry& back() { return items_.back(); }
    Entry& operator[](size_t i) { return items_[head_ + i]; }
    iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    iterator end() { return items_.end(); }
    void push_back(Entry&& entry) { items_.push_back(std::move(entry)); }
    void pop_front() {
      items_[head_].work = Work{};
      if (++head_ == items_.size())
        clear();
    }
    void erase(iterator it) { items_.erase(it); }
    void clear() {
      items_.clear();
      head_ = 0;
    }
    void swap(EntryFifo& other) {
      items_.swap(other.items_);
      std::swap(head_, other.head_);
    }

   private:
    std::vector<Entry> items_;
    size_t head_ = 0;
  };

  // The parts of a running batch, each run in its own order.
  enum BatchPart : int { kFifoPart = 0, kDelayedPart = 1, kPostedPart = 2 };

  // A post waiting on the lock-free list. Nodes come from blocks that each
  // posting thread fills in turn, so the looper walks a batch through
  // neighbouring memory and frees one block per many posts. One cache line
  // each: the poster writes a node whole, and the looper never writes it
  // but to release its work.
  struct alignas(64) PostedNode {
    PostedNode* next = nullptr;
    uint64_t id = 0;
    Work work;
  };

  // A post of the running batch, taken off the list: its id (so sorting and
  // searching need not read the node) and its claim state, as an Entry's,
  // kept here rather than in the node the poster wrote.
  struct PostedRun {
    PostedRun(uint64_t i, PostedNode* n) : id(i), node(n) {}
    PostedRun(PostedRun&& other) noexcept
        : id(other.id), node(other.node), state(other.state.load(std::memory_order_relaxed)) {}
    PostedRun& operator=(PostedRun&& other) noexcept {
      id = other.id;
      node = other.node;
      state.store(other.state.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    uint64_t id;
    PostedNode* node;
    std::atomic<int> state{0};
  };

  // The checks every post passes: the isolate rule and the quitting flag.
  bool Refuses();
  // Routes a post: undelayed ones from other threads to the lock-free list,
  // the rest to Enqueue.
  uint64_t Post(Work work, int64_t delay_ms);
  // What a posting thread keeps, as plain thread-local data: the block its
  // nodes come from and its delayed posts still ahead. A PosterStateEnd,
  // made with the thread's first block, hands the block back at its end.
  struct PosterState;
  struct PosterStateEnd;
  struct PostedBlock;
  static thread_local PosterState poster_state_;
  static PosterState& ThisThreadPoster();
  // Pushes onto the lock-free list; wakes the looper when this post starts
  // the list.
  uint64_t PostUndelayed(PosterState& poster, Work work);
  // Hands back a chain of nodes whose work is already moved out or released.
  static void ReleaseNodes(PostedNode* node);
  // Hands back the nodes of the batch that ran, and empties it.
  void ReleaseBatchNodes();
  // Releases the work of a chain of nodes, then the nodes.
  static void DeletePosted(PostedNode* node);
  // Queues under the lock; with `quit_after`, sets the quitting flag in the
  // same locked step.
  uint64_t Enqueue(Work work, int64_t delay_ms, bool quit_after);
  bool RefusedByIsolateRule();
  // Claims the entry at `index` of `part` of the running batch for running.
  bool ClaimForRun(BatchPart part, size_t index, std::atomic<int>& state);
  // Runs one message with the watchdog's hooks around it.
  void Dispatch(uint64_t id, Work& work);

  // The queue, under the lock: messages posted without delay wait in a FIFO
  // (their due times are read under the lock, so they only grow); delayed
  // ones in a binary min-heap. The head is the earlier of the two fronts by
  // (due time, sequence).
  bool QueueEmpty() const XQT_REQUIRES(lock_) { return immediate_.empty() && delayed_.empty(); }
  // Moves the lock-free list into the FIFO, in id order, due now (a time
  // read after taking it, so never before any of their posts). Returns
  // that due time, or INT64_MIN when nothing waited.
  int64_t MergePosted() XQT_REQUIRES(lock_);
  // The same from a locked step that is not the looper's run: a loop about
  // to sleep must learn that posts moved off the list.
  void MergePostedElsewhere() XQT_REQUIRES(lock_);
  bool HeadIsImmediate() const XQT_REQUIRES(lock_);
  int64_t HeadDue() const XQT_REQUIRES(lock_);
  Entry PopHead() XQT_REQUIRES(lock_);
  bool RemoveQueued(uint64_t id, Work* removed) XQT_REQUIRES(lock_);
  void HeapPush(Entry entry) XQT_REQUIRES(lock_);
  Entry HeapPopAt(size_t index) XQT_REQUIRES(lock_);
  void SiftUp(size_t index) XQT_REQUIRES(lock_);
  void SiftDown(size_t index) XQT_REQUIRES(lock_);

  // Read-mostly fields first; then what posters write under the lock,
  // together on their own cache lines; then what only the looper's thread
  // writes, apart from them.
  const std::string name_;
  const bool isolate_;
  const uv_thread_t owner_;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> ran_{false};

  // What undelayed posts from other threads write: the list and the id
  // counter share one cache line, which the post's two atomic steps take once.
  alignas(64) PostedList<PostedNode> posted_;
  std::atomic<uint64_t> last_id_{0};

  alignas(64) QueueMutex lock_;
  int64_t last_immediate_due_ XQT_GUARDED_BY(lock_) = INT64_MIN;
  // Posts from other threads that asked for a wake-up; written under the
  // lock, read without it only as ForeignWakeHint.
  std::atomic<uint64_t> foreign_wakes_{0};
  EntryFifo immediate_ XQT_GUARDED_BY(lock_);
  std::vector<Entry> delayed_ XQT_GUARDED_BY(lock_);

  // The batch being run: filled and cleared by the looper's thread; while
  // batch_active_ (under the lock) RemoveMsg may claim its entries.
  alignas(64) EntryFifo batch_immediate_;
  std::vector<Entry> batch_delayed_;
  // Posts taken straight off the list; run after batch_immediate_, which
  // was filled earlier, and due at batch_posted_due_.
  std::vector<PostedRun> batch_posted_;
  int64_t batch_posted_due_ = 0;
  bool batch_active_ XQT_GUARDED_BY(lock_) = false;
  // How far the running batch got in each of its parts: one more than the
  // index of the entry the looper is claiming. Written by the looper's
  // thread with plain stores; a remover that meets the batch sets
  // batch_claims_ and passes a process barrier before it reads them, so
  // either it sees the looper at or past the entry (too late to remove) or
  // the looper sees batch_claims_ and claims each entry from then on with a
  // compare-and-swap on its state. Without the barrier every entry is claimed
  // that way.
  std::atomic<size_t> batch_reached_[3] = {};
  std::atomic<bool> batch_claims_{false};
  const bool process_barrier_;
  uint64_t foreign_wakes_seen_ = 0;  // foreign_wakes_ when a run last began
  size_t last_batch_size_ = 0;
  std::weak_ptr<Watchdog> observer_;
};

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_MESSAGE_LOOPER_IMPL_H_
