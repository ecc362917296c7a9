#include "core/threading/looper_checker.h"

#include <cstdio>
#include <cstdlib>

#include "core/threading/looper_thread_impl.h"
#include "core/threading/message_looper_impl.h"
#include "platform/thread.h"
#include "xqt/log/logging.h"

namespace base::threading {

#if XQT_DCHECK_IS_ON
bool BoundThreadChecker::CalledOnBoundThread() {
  const uint64_t current = xqt::platform::CurrentThreadId();
  uint64_t bound = 0;
  if (thread_id_.compare_exchange_strong(bound, current, std::memory_order_relaxed))
    return true;
  return bound == current;
}

void BoundThreadChecker::Check(const char* file, int line, const char* function) {
  if (!CalledOnBoundThread())
    internal::FailThreadCheck("the thread of its first call", file, line, function);
}
#endif

namespace internal {

bool CalledOnLooper(const Looper* looper) {
  if (!looper)
    return false;
  // A queue looper knows the thread that runs it even when no looper
  // thread record names it (a looper run by hand, as tests do).
  if (auto* queue = dynamic_cast<const MessageLooperImpl*>(looper))
    return queue->IsOwnerThread();
  return CurrentLooperOfThisThread() == looper;
}

void FailThreadCheck(const char* expected, const char* file, int line, const char* function) {
  XQT_LOG(1) << function << " must run on " << expected << " (" << file << ":" << line
             << "), called on thread " << xqt::platform::CurrentThreadId();
  // The log may be written by a thread of its own; the process ends first.
  std::fprintf(stderr, "thread check failed: %s must run on %s (%s:%d)\n", function, expected, file,
               line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace internal
}  // namespace base::threading
