/*
 * Names libuv's worker threads by running a batch of jobs on a temporary loop that block until all
 * have arrived. The first call of EnsureWorkerPoolThreadsNamed does the work on the caller's
 * thread and returns when the jobs are done, so the loop, jobs and Rendezvous can live on its
 * stack.
 */
#include "core/threading/worker_pool_naming.h"

#include <uv.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "xqt/log/logging.h"
#include "xqt/threading/thread_local.h"

namespace base::threading {

const char kWorkerPoolThreadName[] = "base.uv_thread_pool";

namespace {

// libuv's own limits on the pool size.
constexpr size_t kMaxPoolSize = 1024;
constexpr size_t kDefaultPoolSize = 4;

// Holding every pool thread until all jobs have arrived puts each job on a
// different thread.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable cond;
  size_t arrived = 0;
  size_t expected = 0;
};

struct NamingJob {
  // Must stay the first member: NameWorker casts the request pointer back to the whole job.
  uv_work_t request;
  Rendezvous* rendezvous;
};

void NameWorker(uv_work_t* request) {
  auto* job = reinterpret_cast<NamingJob*>(request);
  ThreadLocal::SetThreadName(kWorkerPoolThreadName);
  Rendezvous& r = *job->rendezvous;
  std::unique_lock<std::mutex> lock(r.mutex);
  ++r.arrived;
  r.cond.notify_all();
  r.cond.wait(lock, [&r] { return r.arrived >= r.expected; });
}

void NameAllWorkers() {
  size_t count = WorkerPoolSize();
  uv_loop_t loop;
  if (uv_loop_init(&loop) != 0) {
    XQT_LOG(3) << "cannot name worker pool threads: no loop";
    return;
  }
  Rendezvous rendezvous;
  // Set before queueing, because a job may start at once and compare against it.
  rendezvous.expected = count;
  // Sized once and not grown, since libuv keeps pointers to the requests inside.
  std::vector<NamingJob> jobs(count);
  size_t queued = 0;
  for (auto& job : jobs) {
    job.rendezvous = &rendezvous;
    if (uv_queue_work(&loop, &job.request, &NameWorker, nullptr) != 0)
      break;
    ++queued;
  }
  if (queued != count) {
    XQT_LOG(3) << "named " << queued << " of " << count << " worker pool threads";
    std::lock_guard<std::mutex> guard(rendezvous.mutex);
    // With 3 of 4 jobs queued, arrivals would stop at 3 and the waiting jobs would block uv_run
    // forever; lowering the target releases them.
    rendezvous.expected = queued;
    rendezvous.cond.notify_all();
  }
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
}

}  // namespace

size_t WorkerPoolSize() {
  const char* text = std::getenv("UV_THREADPOOL_SIZE");
  if (!text || !*text)
    return kDefaultPoolSize;
  // Text without a leading number reads as 0 and gives 1; 5000 gives 1024.
  long size = std::atol(text);
  if (size < 1)
    return 1;
  return static_cast<size_t>(size) > kMaxPoolSize ? kMaxPoolSize : static_cast<size_t>(size);
}

void EnsureWorkerPoolThreadsNamed() {
  static std::once_flag once;
  std::call_once(once, &NameAllWorkers);
}

}  // namespace base::threading
