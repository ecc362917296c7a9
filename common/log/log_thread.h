#ifndef XQT_COMMON_LOG_LOG_THREAD_H_
#define XQT_COMMON_LOG_LOG_THREAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "xqt/log/log_info.h"
#include "xqt/threading/thread.h"

namespace base::log {

class RecordCache;

// The logger's worker: one named thread that handles records and runs other
// tasks in the order their posts completed.
//
// Post may be called from any thread and never blocks on other posters: the
// queue is a lock-free multi-producer list, one atomic exchange per post.
// Stop handles everything whose Post returned true and then joins the
// thread; posts after Stop are refused. Stop must not be called from the
// worker itself.
//
// What the queue holds is bounded by a byte budget (each item counted as its
// own size and its texts): a post that finds the queue past it is queued and
// then waits until the worker has brought it back under the budget, so
// callers that log faster than the worker writes are slowed down, and
// nothing is dropped. Posting threads buy budget in chunks (1/256 of the
// budget, at most 64 KiB) and spend it without touching the shared count, so
// the queue may run past the budget by at most a chunk per posting slot.
// Posts from the worker itself, and those made with may_wait false (a caller
// holding a lock the worker may need), never wait.
class LogThread {
 public:
  using Task = std::function<void()>;

  struct Item {
    std::atomic<Item*> next{nullptr};
    bool is_record = false;
    size_t cost = 0;               // bytes counted against the budget while queued
    RecordCache* owner = nullptr;  // the cache a record item returns to
    LogInfo record;                // filled by the poster when is_record
    // Texts the poster left for the worker to fill into `record`: the call
    // site's file and function (string literals), the thread's id and the
    // level's name. Null or zero when already in `record`.
    const char* site_file = nullptr;
    const char* site_function = nullptr;
    uint64_t thread_number = 0;
    Task task;
  };
  // Hands an item back to its cache (RecordCache::GiveBack) or deletes it.
  struct ItemDeleter {
    void operator()(Item* item) const;
  };
  using ItemPtr = std::unique_ptr<Item, ItemDeleter>;

  static constexpr size_t kDefaultByteBudget = size_t{64} << 20;
  // Slots posting threads count themselves in (all but the last held by one
  // thread each).
  static constexpr size_t kPostingSlots = 32;
  using RecordHandler = std::function<void(Item& record_item)>;

  LogThread(std::string name, RecordHandler on_record, size_t byte_budget = kDefaultByteBudget);
  ~LogThread();
  LogThread(const LogThread&) = delete;
  LogThread& operator=(const LogThread&) = delete;

  // An empty record item for the caller to fill and Post, from the calling
  // thread's cache (RecordCache); the worker hands it back once handled.
  static ItemPtr NewRecord();

  // False when the worker has stopped; the item is then dropped.
  bool Post(Task task, bool may_wait = true);
  bool Post(ItemPtr item, bool may_wait = true);
  void Stop();

  // Bytes queued and not yet handled, as counted against the budget (the
  // worker gives back what it handled in batches; budget bought by posting
  // threads and not yet spent is not counted), and the posts waiting for
  // room; for tests.
  size_t QueuedBytes() const;
  int WaitingPosters() const { return waiting_posters_.load(); }

 private:
  Item* PopOne();
  void Handle(Item* item);
  void Loop();
  // Waits until the queue is back under the budget or the worker stops.
  void WaitForRoom();
  // Worker: gives the handled bytes back, waking waiting posters.
  void GiveBack();

  RecordHandler on_record_;

  // Producers exchange `head_`; the worker alone reads from `tail_`, which
  // starts at the stub item.
  alignas(64) std::atomic<Item*> head_;
  alignas(64) Item* tail_;
  Item stub_;

  // Posts in progress, counted in slots spread over cache lines so that
  // posting threads do not contend on one counter; Stop waits until no
  // accepted post is still on its way into the queue. Each slot also holds
  // budget its threads bought and have not yet spent.
  struct alignas(64) PostingSlot {
    std::atomic<uint32_t> count{0};
    std::atomic<size_t> credit{0};
  };
  PostingSlot posting_[kPostingSlots];
  alignas(64) std::atomic<bool> stopping_{false};
  std::atomic<bool> sleeping_{false};
  bool closed_ = false;  // under mutex_: no post can arrive any more
  std::mutex mutex_;
  std::condition_variable cond_;

  // Takes `cost` from the slot's credit, buying a chunk when it runs out;
  // the shared count after the purchase, or 0 when none was needed.
  // `own`: the slot is held by this thread alone.
  size_t Charge(PostingSlot& slot, bool own, size_t cost);

  // Bytes of the items queued plus the slots' credit; posters add a chunk at
  // a time, the worker subtracts what it handled once `handled_` reaches
  // `give_back_batch_` or the queue is empty, so neither trades the
  // counter's cache line on every record.
  const size_t byte_budget_;
  const size_t give_back_batch_;
  const size_t credit_chunk_;
  alignas(64) std::atomic<size_t> queued_bytes_{0};
  std::atomic<int> waiting_posters_{0};
  // Worker only, written for every item: off the posters' lines.
  alignas(64) size_t handled_ = 0;
  std::mutex room_mutex_;
  std::condition_variable room_cond_;

  std::mutex stop_mutex_;  // serialises Stop callers
  std::string name_;
  std::unique_ptr<threading::Thread> thread_;
};

}  // namespace base::log

#endif  // XQT_COMMON_LOG_LOG_THREAD_H_
