/*
 * Starts, looks up and stops a process-wide set of looper threads. InitializeLoopers adopts the
 * calling thread as id 1, starts ids 2 to 5 and a watchdog thread, then publishes them in g_host,
 * which lookups read under HostMutex. UnInitializeLoopers, on that same thread, unpublishes the
 * host before stopping its threads. Apart from the host, a thread with a looper has its record in
 * t_record, which answers questions about the current looper without a lock.
 */
#include <uv.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/threading/empty_looper_impl.h"
#include "core/threading/looper_thread_impl.h"
#include "core/threading/message_looper_default.h"
#include "core/threading/message_looper_win.h"
#include "core/threading/watchdog_impl.h"
#include "core/threading/worker_pool_naming.h"
#include "xqt/log/logging.h"
#include "xqt/threading/thread_local.h"
#include "xqt/threading/watchdog.h"

namespace base::threading {

const char kLooperThreadKey[] = "base.threading.looper_thread";

namespace {

// Mirrors the record stored under kLooperThreadKey, so the hot paths (every
// post checks the isolate rule) need no map lookup.
thread_local LooperThreadImpl* t_record = nullptr;
// The calling thread's own adopted record, when it has one.
thread_local std::weak_ptr<LooperThreadImpl> t_adopted;

// Stores `record` under the key; `keep` (the adopted thread's share of
// its record) is released when the entry is destroyed.
void StoreRecord(LooperThreadImpl* record, std::shared_ptr<LooperThreadImpl> keep) {
  t_record = record;
  ThreadLocal::SetValue(kLooperThreadKey, record, [record, keep = std::move(keep)](void*) mutable {
    // Compared first, so that the cleanup of an older entry cannot wipe a newer record already set
    // for this thread.
    if (t_record == record)
      t_record = nullptr;
    keep.reset();
  });
}

// Returns the calling thread's adopted record, made on first use. On a thread started by Body,
// t_record is set but t_adopted is empty, so the result is null and no second looper is made.
std::shared_ptr<LooperThreadImpl> AdoptCurrentThread() {
  if (t_record)
    return t_adopted.lock();
  ThreadLocal::EnsureInitializedForCurrentThread();
  auto record = std::make_shared<LooperThreadImpl>(std::make_shared<MessageLooperWin>("main"));
  t_adopted = record;
  StoreRecord(record.get(), record);
  return record;
}

struct Host {
  std::map<int, std::shared_ptr<LooperThreadImpl>> threads;  // ids 1 to 5
  // Kept out of the id map, so no id leads to the watchdog's looper.
  std::unique_ptr<LooperThreadImpl> watchdog_thread;
  std::shared_ptr<Watchdog> watchdog;
  uv_thread_t initializer{};
};

base::RecursiveMutex& HostMutex() {
  static auto* mutex = new base::RecursiveMutex();  // lives until the process ends
  return *mutex;
}

Host* g_host XQT_GUARDED_BY(HostMutex()) = nullptr;

constexpr int kFirstId = 1;
constexpr int kLastId = 5;

struct LooperRole {
  int id;
  const char* suffix;
  bool isolate;
};
constexpr LooperRole kStartedLoopers[] = {
    {2, ".io", false},
    {3, ".worker", false},
    {4, ".file", false},
    {5, ".isolatework", true},
};

void DestroyHost(std::unique_ptr<Host> host) {
  // Every looper is told to quit before the first join, so the threads can wind down side by side.
  for (int id = kFirstId; id <= kLastId; ++id) {
    auto it = host->threads.find(id);
    if (it != host->threads.end() && it->second && it->second->GetLooper())
      it->second->GetLooper()->Quit();
  }
  std::shared_ptr<LooperThreadImpl> own;
  for (int id = kFirstId; id <= kLastId; ++id) {
    auto it = host->threads.find(id);
    if (it == host->threads.end() || !it->second)
      continue;
    // The calling thread's own record is set aside, and its looper finishes only after the other
    // threads have been joined.
    if (it->second.get() == t_record) {
      own = std::move(it->second);
      continue;
    }
    it->second->Join();
    it->second.reset();
  }
  if (host->watchdog_thread) {
    if (auto looper = host->watchdog_thread->GetLooper())
      looper->Quit();
    host->watchdog_thread->Join();
    host->watchdog_thread.reset();
  }
  // No pump will deliver the main looper's stop task after this, so the
  // looper finishes here, and the thread's record goes: a later
  // InitializeLoopers starts afresh, and held pointers to the old looper
  // refuse posts.
  if (own) {
    if (auto* window = dynamic_cast<MessageLooperWin*>(own->looper_raw()))
      window->FinishOnOwnerThread();
    // The entry's cleanup clears t_record and drops the thread's share of the record; the reset
    // below drops the host's.
    ThreadLocal::RemoveValue(kLooperThreadKey);
    own.reset();
  }
  host->threads.clear();
  host->watchdog.reset();
}

}  // namespace

Looper* CurrentLooperOfThisThread() {
  return t_record ? t_record->looper_raw() : nullptr;
}

LooperThread::~LooperThread() = default;

// Returns only after Body has made the looper, so GetLooper works straight away. If the thread
// does not start, looper_ stays null.
LooperThreadImpl::LooperThreadImpl(const std::string& name, bool isolate)
    : start_(std::make_unique<StartSignal>()) {
  thread_ = CreateThread([this, name, isolate](void*) { Body(name, isolate); }, nullptr, name);
  if (!thread_->NativeHandle()) {
    XQT_LOG(1) << "looper thread " << name << " did not start";
    return;
  }
  std::unique_lock<std::mutex> lock(start_->mutex);
  // The flag covers a signal sent before this wait began as well as a spurious wakeup.
  start_->cond.wait(lock, [this] { return start_->started; });
  handle_ = thread_->NativeHandle();
}

// Wraps a thread that is already running, and must be called on it. There is no thread_ to own, so
// Join does nothing.
LooperThreadImpl::LooperThreadImpl(std::shared_ptr<Looper> looper)
    : handle_(reinterpret_cast<void*>(uv_thread_self())),
      looper_(std::move(looper)),
      thread_id_(Thread::CurrentThreadId()) {}

LooperThreadImpl::~LooperThreadImpl() {
  // A window looper's stop task would wait for a pump that may never run
  // again (and keep the looper alive meanwhile), so on its own thread the
  // looper finishes at once.
  auto* window = dynamic_cast<MessageLooperWin*>(looper_.get());
  if (window && window->IsOwnerThread())
    window->FinishOnOwnerThread();
  else if (looper_)
    looper_->Quit();
  thread_.reset();  // joins
  looper_.reset();
  // Goes after the join, because Body calls notify_all on it after releasing the mutex, when the
  // constructor may already have returned.
  start_.reset();
}

void LooperThreadImpl::Body(const std::string& name, bool isolate) {
  ThreadLocal::EnsureInitializedForCurrentThread();
  auto looper = std::make_shared<MessageLooperDefault>(name.c_str(), isolate);
  // The looper and the thread id are written before started is set under the mutex, so the
  // constructor's thread sees both once its wait ends.
  looper_ = looper;
  thread_id_ = Thread::CurrentThreadId();
  // No share is passed: the record belongs to whoever started the thread, and its destructor is
  // what joins that thread.
  StoreRecord(this, nullptr);
  {
    std::lock_guard<std::mutex> guard(start_->mutex);
    start_->started = true;
  }
  start_->cond.notify_all();
  looper->Run();
  ThreadLocal::UnInitializedForCurrentThread();
}

void* LooperThreadImpl::NativeHandle() const {
  return handle_;
}

void LooperThreadImpl::Join() {
  if (thread_)
    thread_->Join();
}

std::string LooperThreadImpl::ThreadId() const {
  return thread_id_;
}

std::shared_ptr<Looper> LooperThreadImpl::GetLooper() const {
  return looper_;
}

void LooperThread::InitializeLoopers(const std::string& prefix) {
  // Held while each thread starts, so nothing Body does before its signal may take HostMutex: the
  // constructor would wait for it forever.
  base::MutexLock guard(HostMutex());
  if (g_host) {
    XQT_LOG(3) << "loopers are initialized already; InitializeLoopers ignored";
    return;
  }
  EnsureWorkerPoolThreadsNamed();
  auto host = std::make_unique<Host>();
  host->initializer = uv_thread_self();
  host->threads[1] = AdoptCurrentThread();
  for (const LooperRole& role : kStartedLoopers)
    host->threads[role.id] = std::make_shared<LooperThreadImpl>(prefix + role.suffix, role.isolate);
  host->watchdog_thread = std::make_unique<LooperThreadImpl>(prefix + ".watchdog", false);
  std::shared_ptr<Looper> watchdog_looper = host->watchdog_thread->GetLooper();
  // The watchdog's looper is null when its thread did not start; the empty looper stands in.
  host->watchdog = std::make_shared<WatchdogImpl>(watchdog_looper ? watchdog_looper
                                                                  : EmptyLooperImpl::Instance());
  g_host = host.release();
}

void LooperThread::UnInitializeLoopers() {
  std::unique_ptr<Host> host;
  {
    base::MutexLock guard(HostMutex());
    if (!g_host)
      return;
    uv_thread_t self = uv_thread_self();
    // DestroyHost finishes the adopted looper and removes its thread-local entry, which can only
    // be done on the thread that owns them.
    if (!uv_thread_equal(&self, &g_host->initializer)) {
      XQT_LOG(1) << "UnInitializeLoopers must be called on the thread that called "
                    "InitializeLoopers; ignored";
      return;
    }
    // Unpublished under the lock but destroyed outside it: a thread being joined may still call
    // LooperById, and would deadlock if the joining thread held HostMutex. Such a call now gets
    // the empty looper.
    host.reset(g_host);
    g_host = nullptr;
  }
  DestroyHost(std::move(host));
}

// The result is never null. An id outside 1 to 5, such as 6, an absent host or a thread that did
// not start yields the empty looper.
std::shared_ptr<Looper> LooperThread::LooperById(int id) {
  base::MutexLock guard(HostMutex());
  if (g_host && id >= kFirstId && id <= kLastId) {
    auto it = g_host->threads.find(id);
    if (it != g_host->threads.end() && it->second) {
      if (std::shared_ptr<Looper> looper = it->second->GetLooper())
        return looper;
    }
  }
  return EmptyLooperImpl::Instance();
}

std::shared_ptr<Looper> LooperThread::MainLooper() {
  return LooperById(1);
}
std::shared_ptr<Looper> LooperThread::IOLooper() {
  return LooperById(2);
}
std::shared_ptr<Looper> LooperThread::WorkerLooper() {
  return LooperById(3);
}
std::shared_ptr<Looper> LooperThread::FileLooper() {
  return LooperById(4);
}
std::shared_ptr<Looper> LooperThread::IsolateWorkerLooper() {
  return LooperById(5);
}

// The host keeps ownership, so the pointer must not be used after UnInitializeLoopers. Unlike
// LooperById, this returns null when there is no record.
const LooperThread* LooperThread::LooperThreadById(int id) {
  base::MutexLock guard(HostMutex());
  if (!g_host)
    return nullptr;
  auto it = g_host->threads.find(id);
  return it == g_host->threads.end() ? nullptr : it->second.get();
}

// Compares by identity and returns 0, which is no valid id, for a looper outside the set, the
// watchdog's included.
int LooperThread::IdFromLooper(std::shared_ptr<Looper> looper) {
  if (!looper)
    return 0;
  base::MutexLock guard(HostMutex());
  if (!g_host)
    return 0;
  for (int id = kFirstId; id <= kLastId; ++id) {
    auto it = g_host->threads.find(id);
    if (it != g_host->threads.end() && it->second && it->second->looper_raw() == looper.get())
      return id;
  }
  return 0;
}

std::shared_ptr<Looper> LooperThread::CurrentLooper() {
  return t_record ? t_record->GetLooper() : nullptr;
}

bool LooperThread::IsCurrentLooper(std::shared_ptr<Looper> looper) {
  // A null looper matches a thread that has no looper.
  return CurrentLooperOfThisThread() == looper.get();
}

bool LooperThread::IsInitializedForCurrentThread() {
  return t_record != nullptr;
}

void LooperThread::EnsureInitializedForCurrentThread() {
  AdoptCurrentThread();
}

std::shared_ptr<Watchdog> LooperThread::GetWatchdog() {
  base::MutexLock guard(HostMutex());
  return g_host ? g_host->watchdog : nullptr;
}

void LooperThread::WakeupLooper() {
  // An empty task is enough to give a waiting loop something to run; without a host, the empty
  // looper drops it.
  for (int id = kFirstId; id <= kLastId; ++id)
    LooperById(id)->Execute([] {});
}

}  // namespace base::threading
