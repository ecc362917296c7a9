#ifndef XQT_CORE_THREADING_EVENT_LOOP_OF_H_
#define XQT_CORE_THREADING_EVENT_LOOP_OF_H_

#include <uv.h>

#include <memory>

#include "xqt/threading/looper.h"

namespace base::threading {

// The libuv loop an event-loop looper runs; null for a null looper, a
// window looper (whose native handle is a window, never to be taken for a
// loop), the empty looper and a looper whose loop could not be made. Any
// thread.
//
// A caller that cannot work without the loop names itself as `user`: a
// looper without one is then misuse, logged at level 1 as
// "<user> needs an event-loop looper, not <looper name>".
uv_loop_t* EventLoopOf(const std::shared_ptr<Looper>& looper, const char* user = nullptr);

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_EVENT_LOOP_OF_H_
