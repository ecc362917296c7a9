#ifndef XQT_COMMON_LOG_RECORD_CACHE_H_
#define XQT_COMMON_LOG_RECORD_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/log/log_thread.h"

namespace base::log {

// Record items kept for reuse, one cache per logging thread, so that a log
// call in the steady state allocates nothing: the item and the capacity of
// its texts come back once a worker has handled it.
//
// Take runs on the thread that logs and touches only that thread's cache.
// GiveBack runs on any thread (a logger's worker, or the logging thread when
// a record is dropped before it is queued): it hands the item to the
// lock-free list of the thread that took it, which that thread empties in one
// exchange once its own list has run out. When a thread ends, its cache frees
// what it holds and stays alive until the last of its items still queued has
// been handed back and freed. The idle items a thread keeps are bounded
// (kMaxIdlePerThread), and so are those of all threads together
// (kMaxIdleItems): past either, what is handed back is freed. The bounds are
// about what the default byte budget lets be queued, so a burst the queue
// takes without waiting is taken again without allocating.
//
// A thread whose cache runs dry makes one item itself, and once it has made
// kGrowStep asks for more; the next hand-backs from another thread (the
// worker) make them, a step at a time, so a growing burst mostly allocates
// off the logging thread.
class RecordCache {
 public:
  static constexpr ptrdiff_t kMaxIdlePerThread = 262144;
  static constexpr ptrdiff_t kMaxIdleItems = 262144;
  // Text capacity an item keeps for its next record; a longer text (one that
  // went to the heap) is freed after use.
  static constexpr size_t kMaxKeptCapacity = 512;
  // Items a cache makes itself before it asks for more when it runs dry; it
  // asks for this many or half of what it has made, and each hand-back makes
  // up to this many.
  static constexpr ptrdiff_t kGrowStep = 64;

  // A record item with empty texts from this thread's cache, or a new one
  // when the cache is empty (or the thread is past its exit).
  static LogThread::Item* Take();
  // Any thread: gives back an item that is no longer queued. Items not taken
  // from a cache (tasks) are deleted.
  static void GiveBack(LogThread::Item* item);

  // Items taken from caches and not yet freed, and the caches alive (of
  // running threads, or with items still out); for tests.
  static size_t LiveItemsForTesting();
  static size_t LiveCachesForTesting();

  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;

 private:
  RecordCache();
  ~RecordCache();

  static RecordCache* Current();
  LogThread::Item* TakeOwn();
  void PutOwn(LogThread::Item* item);
  void Push(LogThread::Item* item);
  static LogThread::Item* NewItem(RecordCache* owner);
  // Another thread: makes some of the items the owner asked for.
  void Grow();
  // Links `first`..`last` (`count` items) to the returned list, or frees
  // them once the owner has ended.
  void PushChain(LogThread::Item* first, LogThread::Item* last, ptrdiff_t count);
  void Free(LogThread::Item* item);
  size_t FreeChain(LogThread::Item* item);
  void AdjustIdle(ptrdiff_t delta);
  // The owning thread ends.
  void Close();
  void Unref();

  // Owner only: the items ready for use, and idle changes not yet published.
  LogThread::Item* free_ = nullptr;
  ptrdiff_t idle_delta_ = 0;
  // Items handed back by other threads, newest first; a closed mark once the
  // owner has ended.
  alignas(64) std::atomic<LogThread::Item*> returned_{nullptr};
  // Items the owner asked for and no other thread has made yet.
  std::atomic<ptrdiff_t> wanted_{0};
  // Items in both lists, with the owner's changes published in steps.
  std::atomic<ptrdiff_t> idle_{0};
  // One for the owning thread, one for each item alive.
  std::atomic<size_t> refs_{1};

  friend struct RecordCacheCloser;
};

}  // namespace base::log

#endif  // XQT_COMMON_LOG_RECORD_CACHE_H_
