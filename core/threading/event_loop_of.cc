/*
 * Gets the libuv loop out of a looper, checking the concrete type and its readiness first, because
 * the cast from an untyped native handle would accept any pointer.
 */
#include "core/threading/event_loop_of.h"

#include "core/threading/message_looper_default.h"
#include "xqt/log/logging.h"

namespace base::threading {

uv_loop_t* EventLoopOf(const std::shared_ptr<Looper>& looper, const char* user) {
  auto* event_looper = dynamic_cast<MessageLooperDefault*>(looper.get());
  if (event_looper && event_looper->IsLoopReady())
    return static_cast<uv_loop_t*>(event_looper->NativeHandle());
  if (user) {
    XQT_LOG(1) << user << " needs an event-loop looper, not "
               << (looper ? looper->Name() : "nullptr");
  }
  return nullptr;
}

}  // namespace base::threading
