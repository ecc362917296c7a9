#ifndef XQT_CORE_THREADING_WORKER_POOL_NAMING_H_
#define XQT_CORE_THREADING_WORKER_POOL_NAMING_H_

#include <cstddef>

namespace base::threading {

// The name every thread of the event loop's worker pool carries.
extern const char kWorkerPoolThreadName[];

// Names every thread of libuv's worker pool "base.uv_thread_pool" (as far as
// the system keeps it). libuv has no start hook, so one naming job per pool
// thread is queued and the jobs wait for each other, which puts exactly one
// on each thread. Runs once per process; later calls return at once. Call it
// before the pool takes other work: jobs already running delay it.
void EnsureWorkerPoolThreadsNamed();

// The pool size libuv uses (UV_THREADPOOL_SIZE, 4 by default).
size_t WorkerPoolSize();

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_WORKER_POOL_NAMING_H_
