/*
 * Makes a void future by setting its promise before returning, passing the delay to SetValue.
 */
#include "xqt/future.h"

namespace base::threading {

Future<void> MakeReadyFuture(uint64_t delay_ms) {
  base::future::PromiseBase<void> promise;
  Future<void> future = promise.GetFuture();
  promise.SetValue(delay_ms);
  return future;
}

}  // namespace base::threading
