#include "common/log/log_thread.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/log/record_cache.h"

namespace base::log {
namespace {

// A living thread holds one of the first kOwnSlots posting slots alone, the
// same in every LogThread, so its posts change their slot with plain stores;
// threads beyond them share the last slot.
constexpr size_t kOwnSlots = LogThread::kPostingSlots - 1;
constexpr size_t kSharedSlot = LogThread::kPostingSlots - 1;
static_assert(kOwnSlots <= 64, "slots held are marked in one word");
std::atomic<uint64_t> g_slots_held{0};
constexpr size_t kNoSlot = SIZE_MAX;
thread_local size_t t_slot = kNoSlot;

// Gives the thread's slot back when the thread ends; posts made later (by
// destructors of other thread-locals) use the shared slot.
struct SlotRelease {
  ~SlotRelease() {
    if (t_slot < kOwnSlots)
      g_slots_held.fetch_and(~(uint64_t{1} << t_slot));
    t_slot = kSharedSlot;
  }
};

size_t TakeSlot() {
  static thread_local SlotRelease release;
  (void)release;
  uint64_t held = g_slots_held.load();
  for (;;) {
    size_t free_slot = 0;
    while (free_slot < kOwnSlots && (held >> free_slot & 1) != 0)
      ++free_slot;
    if (free_slot == kOwnSlots)
      return kSharedSlot;
    if (g_slots_held.compare_exchange_weak(held, held | uint64_t{1} << free_slot))
      return free_slot;
  }
}

size_t PostingSlotOfThisThread() {
  if (t_slot == kNoSlot)
    t_slot = TakeSlot();
  return t_slot;
}

// The worker running on this thread, if any: its own posts never wait.
thread_local const LogThread* t_running_worker = nullptr;

size_t CostOf(const LogThread::Item& item) {
  const LogInfo& record = item.record;
  return sizeof(LogThread::Item) + record.message.size() + record.file.size() +
         record.function.size();
}

}  // namespace

LogThread::LogThread(std::string name, RecordHandler on_record, size_t byte_budget)
    : on_record_(std::move(on_record)),
      head_(&stub_),
      tail_(&stub_),
      byte_budget_(byte_budget),
      give_back_batch_(std::max<size_t>(byte_budget / 16, 1)),
      credit_chunk_(std::clamp<size_t>(byte_budget / 256, 1, size_t{64} << 10)),
      name_(std::move(name)) {
  thread_ = threading::CreateThread([this](void*) { Loop(); }, nullptr, name_);
}

void LogThread::ItemDeleter::operator()(Item* item) const {
  RecordCache::GiveBack(item);
}

LogThread::~LogThread() {
  Stop();
  while (Item* item = PopOne())
    RecordCache::GiveBack(item);
}

LogThread::ItemPtr LogThread::NewRecord() {
  return ItemPtr(RecordCache::Take());
}

bool LogThread::Post(Task task, bool may_wait) {
  ItemPtr item(new Item());
  item->task = std::move(task);
  return Post(std::move(item), may_wait);
}

bool LogThread::Post(ItemPtr owned, bool may_wait) {
  // The slot is raised before `stopping_` is read and Stop sets `stopping_`
  // before reading the slots, so either this post is refused or Stop waits
  // for it.
  const size_t index = PostingSlotOfThisThread();
  const bool own = index != kSharedSlot;
  PostingSlot& posting = posting_[index];
  std::atomic<uint32_t>& slot = posting.count;
  // A slot held alone is 0 or 1 (Post does not nest), and going back to 0
  // is a plain store: the call does not wait for the link below to reach
  // the previous item's line.
  if (own)
    slot.store(1);
  else
    slot.fetch_add(1);
  if (stopping_.load()) {
    if (own)
      slot.store(0, std::memory_order_release);
    else
      slot.fetch_sub(1);
    return false;
  }
  Item* item = owned.release();
  item->cost = CostOf(*item);
  // Charged before it is linked, so the worker never gives back more than
  // was added.
  size_t queued = Charge(posting, own, item->cost);
  item->next.store(nullptr, std::memory_order_relaxed);
  Item* previous = head_.exchange(item);
  previous->next.store(item, std::memory_order_release);
  // Exchanged into the head before testing `sleeping_`: a worker that
  // announced sleep after this test will find the item when it looks again.
  if (sleeping_.load()) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sleeping_.store(false);
    }
    cond_.notify_one();
  }
  if (own)
    slot.store(0, std::memory_order_release);
  else
    slot.fetch_sub(1);
  // The item is in the queue; waiting after the slot is released keeps Stop
  // from waiting on a poster that waits on the worker.
  if (queued > byte_budget_ && may_wait && t_running_worker != this)
    WaitForRoom();
  return true;
}

size_t LogThread::Charge(PostingSlot& slot, bool own, size_t cost) {
  size_t credit = slot.credit.load(std::memory_order_relaxed);
  if (own && credit >= cost) {
    slot.credit.store(credit - cost, std::memory_order_relaxed);
    return 0;
  }
  while (credit >= cost) {
    if (slot.credit.compare_exchange_weak(credit, credit - cost))
      return 0;
  }
  // Out of credit: buy what this item lacks, at least a chunk. What a buyer
  // leaves in the slot is under a chunk, so a drained queue counts far under
  // the budget and waiters are woken.
  size_t buy = std::max(credit_chunk_, cost - credit);
  size_t queued = queued_bytes_.fetch_add(buy) + buy;
  // Published after the purchase, so an item paid from it is counted before
  // the worker can give it back.
  if (own)
    slot.credit.store(credit + buy - cost, std::memory_order_relaxed);
  else
    slot.credit.fetch_add(buy - cost);
  return queued;
}

size_t LogThread::QueuedBytes() const {
  size_t credit = 0;
  for (const PostingSlot& slot : posting_)
    credit += slot.credit.load();
  size_t queued = queued_bytes_.load();
  return queued > credit ? queued - credit : 0;
}

void LogThread::WaitForRoom() {
  std::unique_lock<std::mutex> lock(room_mutex_);
  waiting_posters_.fetch_add(1);
  room_cond_.wait(lock,
                  [this] { return queued_bytes_.load() <= byte_budget_ || stopping_.load(); });
  waiting_posters_.fetch_sub(1);
}

void LogThread::GiveBack() {
  if (handled_ == 0)
    return;
  size_t queued = queued_bytes_.fetch_sub(handled_) - handled_;
  handled_ = 0;
  // A poster counts itself waiting before it tests the bytes, and this tests
  // the waiters after giving back: one of the two sees the other.
  if (waiting_posters_.load() > 0 && queued <= byte_budget_) {
    { std::lock_guard<std::mutex> guard(room_mutex_); }
    room_cond_.notify_all();
  }
}

void LogThread::Stop() {
  std::lock_guard<std::mutex> stop_guard(stop_mutex_);
  stopping_.store(true);
  { std::lock_guard<std::mutex> guard(room_mutex_); }
  room_cond_.notify_all();
  // Posts that passed the check finish linking within a few instructions.
  for (PostingSlot& posting : posting_) {
    while (posting.count.load() != 0)
      std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    sleeping_.store(false);
  }
  cond_.notify_one();
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
}

LogThread::Item* LogThread::PopOne() {
  // Single consumer. The stub keeps the list non-empty, so a producer only
  // ever touches the item it links to.
  Item* tail = tail_;
  Item* next = tail->next.load();
  if (tail == &stub_) {
    if (!next)
      return nullptr;
    tail_ = next;
    tail = next;
    next = next->next.load();
  }
  if (next) {
    tail_ = next;
    return tail;
  }
  if (tail != head_.load())
    return nullptr;  // a producer is between its exchange and its link
  // `tail` is the last item: put the stub behind it before handing it out.
  stub_.next.store(nullptr);
  Item* previous = head_.exchange(&stub_);
  previous->next.store(&stub_);
  next = tail->next.load();
  if (next) {
    tail_ = next;
    return tail;
  }
  return nullptr;
}

void LogThread::Handle(Item* item) {
  // Handed back to its thread's cache (or deleted) once handled.
  ItemPtr owned(item);
  if (owned->is_record)
    on_record_(*owned);
  else if (owned->task)
    owned->task();
  handled_ += owned->cost;
  if (handled_ >= give_back_batch_)
    GiveBack();
}

void LogThread::Loop() {
  t_running_worker = this;
  for (;;) {
    while (Item* item = PopOne())
      Handle(item);
    GiveBack();
    sleeping_.store(true);
    if (tail_->next.load() || tail_ != head_.load()) {
      sleeping_.store(false);
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
      lock.unlock();
      // No post can arrive any more: take what is left, then end.
      while (Item* item = PopOne())
        Handle(item);
      GiveBack();
      return;
    }
    cond_.wait(lock, [this] { return !sleeping_.load() || closed_; });
    sleeping_.store(false);
  }
}

}  // namespace base::log
