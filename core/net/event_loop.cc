/*
 * Unwraps the shared looper for the threading layer's lookup, and logs a missing loop with the
 * looper's name before returning null.
 */
#include "core/net/event_loop.h"

#include "core/threading/event_loop_of.h"
#include "xqt/log/logging.h"

namespace base::net {

uv_loop_t* EventLoopOf(const std::shared_ptr<base::threading::Looper>& looper) {
  uv_loop_t* loop = base::threading::EventLoopOf(looper.get());
  if (!loop)
    XQT_LOG(1) << "looper " << (looper ? looper->Name() : "nullptr") << " has no event loop";
  return loop;
}

}  // namespace base::net
