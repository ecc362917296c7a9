/*
 * Settles which looper a service runs on: the one given, else the calling thread's if the fallback
 * allows it, else none. ServiceLooperOrEmpty builds on ServiceLooperOrNull, so both log alike.
 */
#include "core/threading/service_args.h"

#include <utility>

#include "core/threading/empty_looper_impl.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {

std::shared_ptr<Looper> ServiceLooperOrNull(std::shared_ptr<Looper> looper,
                                            const char* service,
                                            LooperFallback fallback) {
  // Noted before the fallback can fill in looper, so the log line can tell an empty looper passed
  // in from a missing one.
  const bool given = looper != nullptr;
  if (!looper && fallback == LooperFallback::kCurrent)
    looper = LooperThread::CurrentLooper();
  if (looper && looper != EmptyLooperImpl::Instance())
    return looper;
  XQT_LOG(1) << service
             << (given ? " given the empty looper: nothing can run"
                 : fallback == LooperFallback::kCurrent
                     ? " made without a looper on a thread that has none"
                     : " made without a looper");
  return nullptr;
}

std::shared_ptr<Looper> ServiceLooperOrEmpty(std::shared_ptr<Looper> looper, const char* service) {
  looper = ServiceLooperOrNull(std::move(looper), service);
  return looper ? looper : EmptyLooperImpl::Instance();
}

}  // namespace base::threading
