#ifndef XQT_CORE_NET_EVENT_LOOP_H_
#define XQT_CORE_NET_EVENT_LOOP_H_

#include <uv.h>

#include <memory>

#include "xqt/threading/looper.h"

namespace base::net {

// The libuv loop behind an event-loop looper; null (logged at level 1) for
// a looper without one, such as the main looper or the empty looper.
uv_loop_t* EventLoopOf(const std::shared_ptr<base::threading::Looper>& looper);

}  // namespace base::net

#endif  // XQT_CORE_NET_EVENT_LOOP_H_
