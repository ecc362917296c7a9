#include "core/threading/event_loop_of.h"

#include "core/threading/message_looper_default.h"

namespace base::threading {

uv_loop_t* EventLoopOf(Looper* looper) {
  auto* event_looper = dynamic_cast<MessageLooperDefault*>(looper);
  if (!event_looper || !event_looper->IsLoopReady())
    return nullptr;
  return static_cast<uv_loop_t*>(event_looper->NativeHandle());
}

}  // namespace base::threading
