#include "core/net/event_loop.h"

#include "core/threading/message_looper_default.h"
#include "xqt/log/logging.h"

namespace base::net {

uv_loop_t* EventLoopOf(const std::shared_ptr<base::threading::Looper>& looper) {
  // Only the event-loop loopers hand out a uv_loop_t; the main looper's
  // handle is a window and must never be taken for one.
  if (dynamic_cast<base::threading::MessageLooperDefault*>(looper.get()) == nullptr) {
    XQT_LOG(1) << "looper " << (looper ? looper->Name() : "nullptr") << " has no event loop";
    return nullptr;
  }
  return static_cast<uv_loop_t*>(looper->NativeHandle());
}

}  // namespace base::net
