// A program outside the tree that uses the installed library.
#include <cstdio>
#include <memory>

#include "xqt/base/state_holder.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"
#include "xqt/threading/thread.h"

// The language level this build asked for reached the compiler.
#ifdef XQT_CONSUMER_CPLUSPLUS
static_assert(__cplusplus >= XQT_CONSUMER_CPLUSPLUS, "a library flag lowered the language level");
#endif

int main() {
  base::log::SetLogPrintf(false);
  XQT_LOG(6) << "consumer started";
  int ran = 0;
  auto thread = base::threading::CreateThread([&ran](void*) { ran = 1; }, nullptr, "consumer");
  if (!thread->Join() || ran != 1) {
    std::fprintf(stderr, "thread did not run\n");
    return 1;
  }
  enum class S { kA, kB };
  base::StateHolder<S> state(S::kA);
  if (!state.CompareAndSetState(S::kA, S::kB))
    return 1;
  if (base::log::GetLogLevel() != 7)
    return 1;
  std::puts("consumer ok");
  return 0;
}
