// Debug-build checks that a member documented "looper thread only" runs on
// that thread. A check that fails logs at level 1 and aborts, naming the
// member, so a caller on the wrong thread is found where it calls and not
// later as a data race. Release builds (NDEBUG) compile the checks out.
//
//   void Widget::OnRead() {
//     XQT_DCHECK_CALLED_ON(looper_);
//     ...
//   }
//
// Members of a class that holds no looper, and only learns its thread from
// the first call, check against a BoundThreadChecker member instead:
//
//   XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
#ifndef XQT_CORE_THREADING_LOOPER_CHECKER_H_
#define XQT_CORE_THREADING_LOOPER_CHECKER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "xqt/threading/looper.h"

#if !defined(NDEBUG)
#define XQT_DCHECK_IS_ON 1
#else
#define XQT_DCHECK_IS_ON 0
#endif

namespace base::threading {

// Binds to the thread of the first check and holds later checks to it.
// Copying is not offered: a copy would silently carry a binding.
class BoundThreadChecker {
 public:
  BoundThreadChecker() = default;
  BoundThreadChecker(const BoundThreadChecker&) = delete;
  BoundThreadChecker& operator=(const BoundThreadChecker&) = delete;

#if XQT_DCHECK_IS_ON
  // True on the bound thread, binding the calling thread when none is.
  bool CalledOnBoundThread();
  void Check(const char* file, int line, const char* function);

 private:
  std::atomic<uint64_t> thread_id_{0};
#endif
};

namespace internal {

// True on the thread that runs `looper`'s messages. A null looper has no
// thread, so nothing runs on it.
bool CalledOnLooper(const Looper* looper);
// Logs the failed check at level 1 and aborts.
[[noreturn]] void FailThreadCheck(const char* expected,
                                  const char* file,
                                  int line,
                                  const char* function);

inline void CheckCalledOn(const Looper* looper,
                          const char* expected,
                          const char* file,
                          int line,
                          const char* function) {
  if (!CalledOnLooper(looper))
    FailThreadCheck(expected, file, line, function);
}
inline const Looper* LooperOf(const Looper* looper) {
  return looper;
}
template <typename L>
const Looper* LooperOf(const std::shared_ptr<L>& looper) {
  return looper.get();
}

}  // namespace internal
}  // namespace base::threading

#if XQT_DCHECK_IS_ON
#define XQT_DCHECK_CALLED_ON(looper)                                                        \
  ::base::threading::internal::CheckCalledOn(::base::threading::internal::LooperOf(looper), \
                                             "the thread of " #looper, __FILE__, __LINE__,  \
                                             __FUNCTION__)
#define XQT_DCHECK_CALLED_ON_BOUND_THREAD(checker) (checker).Check(__FILE__, __LINE__, __FUNCTION__)
#else
#define XQT_DCHECK_CALLED_ON(looper) ((void)0)
#define XQT_DCHECK_CALLED_ON_BOUND_THREAD(checker) ((void)0)
#endif

#endif  // XQT_CORE_THREADING_LOOPER_CHECKER_H_
