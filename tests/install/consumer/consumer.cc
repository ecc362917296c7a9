// A program outside the tree that uses the installed library.
#include <cstdio>
#include <memory>

#include "xqt/base/state_holder.h"
#include "xqt/datarouter/data_router.h"
#include "xqt/future.h"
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
  // The router's and the void futures are made in the library only: their
  // members must come from it.
  using Packet = std::shared_ptr<base::datarouter::DataRouter::RspPacket>;
  base::future::PromiseBase<Packet> promise;
  int code = 0;
  promise.client()->SetThenCallback(
      [&code](base::future::FutureValue<Packet>&& value) { code = value.Get()->GetCode(); },
      nullptr, 0);
  if (!promise.SetValue(base::datarouter::CreateDataRouteResponsePacket(7, "ok", nullptr)) ||
      code != 7)
    return 1;
  base::future::PromiseBase<void> done;
  if (!done.SetValue() || done.GetFuture().state() != base::future::kFutureStateValueSet)
    return 1;
  std::puts("consumer ok");
  return 0;
}
