#include "common/log/record_cache.h"

#include <algorithm>
#include <string>

namespace base::log {
namespace {

using Item = LogThread::Item;

// Marks the returned list of a cache whose thread has ended.
Item* const kClosed = reinterpret_cast<Item*>(uintptr_t{1});
// Owners publish their idle changes in steps, so the common counter is not
// touched on every call.
constexpr ptrdiff_t kIdleStep = 64;

std::atomic<ptrdiff_t> g_idle_items{0};
std::atomic<size_t> g_live_items{0};
std::atomic<size_t> g_live_caches{0};

thread_local RecordCache* t_cache = nullptr;
thread_local bool t_cache_ended = false;

void ResetText(std::string& text) {
  if (text.capacity() > RecordCache::kMaxKeptCapacity)
    std::string().swap(text);
  else
    text.clear();
}

void ResetRecord(Item& item) {
  item.site_file = nullptr;
  item.site_function = nullptr;
  item.thread_number = 0;
  LogInfo& record = item.record;
  ResetText(record.file);
  ResetText(record.function);
  ResetText(record.message);
  ResetText(record.level_name);
  ResetText(record.thread_id);
  record.line = 0;
  record.level = kLogInfo;
}

}  // namespace

// Closes this thread's cache when the thread ends.
struct RecordCacheCloser {
  ~RecordCacheCloser() {
    if (t_cache)
      t_cache->Close();
    t_cache = nullptr;
    t_cache_ended = true;
  }
};

RecordCache::RecordCache() {
  g_live_caches.fetch_add(1, std::memory_order_relaxed);
}

RecordCache::~RecordCache() {
  g_live_caches.fetch_sub(1, std::memory_order_relaxed);
}

RecordCache* RecordCache::Current() {
  if (t_cache)
    return t_cache;
  // A record logged by a destructor after the cache closed gets a plain item.
  if (t_cache_ended)
    return nullptr;
  static thread_local RecordCacheCloser closer;
  (void)closer;
  t_cache = new RecordCache();
  return t_cache;
}

Item* RecordCache::Take() {
  RecordCache* cache = Current();
  if (cache)
    return cache->TakeOwn();
  Item* item = new Item();
  item->is_record = true;
  return item;
}

Item* RecordCache::TakeOwn() {
  if (!free_ && returned_.load(std::memory_order_relaxed))
    free_ = returned_.exchange(nullptr, std::memory_order_acquire);
  if (Item* item = free_) {
    Item* next = item->next.load(std::memory_order_relaxed);
    free_ = next;
    item->next.store(nullptr, std::memory_order_relaxed);
    AdjustIdle(-1);
    // Idle items come back cold from the worker: the next call's item, and
    // the message text of the one it takes now (fetched by the last call),
    // are brought in while this call goes on.
    if (next) {
      for (size_t offset = 0; offset < sizeof(Item); offset += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(next) + offset, 1);
    }
    __builtin_prefetch(item->record.message.data(), 1);
    return item;
  }
  // A thread that logs a few lines at a time makes its few items itself; one
  // that has outrun kGrowStep of them asks for more.
  ptrdiff_t made = static_cast<ptrdiff_t>(refs_.load(std::memory_order_relaxed)) - 1;
  if (made >= kGrowStep && wanted_.load(std::memory_order_relaxed) == 0)
    wanted_.store(std::max(kGrowStep, made / 2), std::memory_order_relaxed);
  Item* item = NewItem(this);
  refs_.fetch_add(1, std::memory_order_relaxed);
  g_live_items.fetch_add(1, std::memory_order_relaxed);
  return item;
}

Item* RecordCache::NewItem(RecordCache* owner) {
  Item* item = new Item();
  item->is_record = true;
  item->owner = owner;
  // A typical line fits, so the text is not grown in steps the first time.
  item->record.message.reserve(120);
  return item;
}

void RecordCache::Grow() {
  ptrdiff_t wanted = wanted_.exchange(0, std::memory_order_relaxed);
  if (returned_.load(std::memory_order_relaxed) == kClosed)
    return;
  ptrdiff_t count =
      std::min({wanted, kGrowStep, kMaxIdlePerThread - idle_.load(std::memory_order_relaxed),
                kMaxIdleItems - g_idle_items.load(std::memory_order_relaxed)});
  if (count <= 0)
    return;
  if (wanted > count)
    wanted_.fetch_add(wanted - count, std::memory_order_relaxed);
  // Counted alive first: the cache outlives its items.
  refs_.fetch_add(static_cast<size_t>(count), std::memory_order_relaxed);
  g_live_items.fetch_add(static_cast<size_t>(count), std::memory_order_relaxed);
  Item* first = NewItem(this);
  Item* last = first;
  for (ptrdiff_t i = 1; i < count; ++i) {
    Item* item = NewItem(this);
    item->next.store(first, std::memory_order_relaxed);
    first = item;
  }
  PushChain(first, last, count);
}

void RecordCache::GiveBack(Item* item) {
  RecordCache* owner = item->owner;
  if (!owner) {
    delete item;
    return;
  }
  ResetRecord(*item);
  if (owner->idle_.load(std::memory_order_relaxed) >= kMaxIdlePerThread ||
      g_idle_items.load(std::memory_order_relaxed) >= kMaxIdleItems) {
    owner->Free(item);
    return;
  }
  if (owner == t_cache) {
    owner->PutOwn(item);
    return;
  }
  // Before the item is pushed: until then it keeps the cache alive.
  if (owner->wanted_.load(std::memory_order_relaxed) > 0)
    owner->Grow();
  owner->Push(item);
}

void RecordCache::PutOwn(Item* item) {
  item->next.store(free_, std::memory_order_relaxed);
  free_ = item;
  AdjustIdle(1);
}

void RecordCache::Push(Item* item) {
  PushChain(item, item, 1);
}

void RecordCache::PushChain(Item* first, Item* last, ptrdiff_t count) {
  g_idle_items.fetch_add(count, std::memory_order_relaxed);
  idle_.fetch_add(count, std::memory_order_relaxed);
  Item* head = returned_.load(std::memory_order_relaxed);
  do {
    if (head == kClosed) {
      g_idle_items.fetch_sub(count, std::memory_order_relaxed);
      idle_.fetch_sub(count, std::memory_order_relaxed);
      last->next.store(nullptr, std::memory_order_relaxed);
      FreeChain(first);
      return;
    }
    last->next.store(head, std::memory_order_relaxed);
  } while (!returned_.compare_exchange_weak(head, first, std::memory_order_release,
                                            std::memory_order_relaxed));
  // The owner may end and free this cache from here on.
}

void RecordCache::Free(Item* item) {
  delete item;
  g_live_items.fetch_sub(1, std::memory_order_relaxed);
  Unref();
}

size_t RecordCache::FreeChain(Item* item) {
  size_t count = 0;
  while (item) {
    Item* next = item->next.load(std::memory_order_relaxed);
    Free(item);
    item = next;
    ++count;
  }
  return count;
}

void RecordCache::AdjustIdle(ptrdiff_t delta) {
  idle_delta_ += delta;
  if (idle_delta_ >= kIdleStep || idle_delta_ <= -kIdleStep) {
    g_idle_items.fetch_add(idle_delta_, std::memory_order_relaxed);
    idle_.fetch_add(idle_delta_, std::memory_order_relaxed);
    idle_delta_ = 0;
  }
}

void RecordCache::Close() {
  // From here on the worker frees what it hands back; the thread's own
  // reference keeps the cache alive while the lists are freed.
  Item* returned = returned_.exchange(kClosed, std::memory_order_acquire);
  size_t freed = FreeChain(free_) + FreeChain(returned);
  free_ = nullptr;
  g_idle_items.fetch_add(idle_delta_ - static_cast<ptrdiff_t>(freed), std::memory_order_relaxed);
  idle_delta_ = 0;
  Unref();
}

void RecordCache::Unref() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

size_t RecordCache::LiveItemsForTesting() {
  return g_live_items.load();
}

size_t RecordCache::LiveCachesForTesting() {
  return g_live_caches.load();
}

}  // namespace base::log
