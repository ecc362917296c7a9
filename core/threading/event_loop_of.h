#ifndef XQT_CORE_THREADING_EVENT_LOOP_OF_H_
#define XQT_CORE_THREADING_EVENT_LOOP_OF_H_

#include <uv.h>

#include "xqt/threading/looper.h"

namespace base::threading {

// The libuv loop an event-loop looper runs; null for a window looper (whose
// native handle is a window, never to be taken for a loop), the empty looper
// and a looper whose loop could not be made. Any thread.
uv_loop_t* EventLoopOf(Looper* looper);

}  // namespace base::threading

#endif  // XQT_CORE_THREADING_EVENT_LOOP_OF_H_
