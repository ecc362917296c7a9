#include <memory>

#include "xqt/future.h"
#include "xqt/threading/looper_thread.h"

namespace base::future::internal {

// Looper 1; the empty looper, which drops every task, before the loopers
// exist.
std::shared_ptr<RunnableExecutor> DefaultExecutor() {
  return base::threading::LooperThread::MainLooper();
}

}  // namespace base::future::internal
