// Lets go of a connection from a task on its looper.
#ifndef XQT_CORE_NET_DEFERRED_RELEASE_H_
#define XQT_CORE_NET_DEFERRED_RELEASE_H_

#include <memory>
#include <utility>

#include "xqt/net/connection.h"
#include "xqt/threading/looper.h"

namespace base::net {

// A connection calls its delegate while it holds its own delegate lock, so
// the last reference must never go inside one of those calls. The reference
// is handed to a task on the looper instead; when the looper takes nothing
// any more it goes here.
inline void ReleaseOnLooper(const std::shared_ptr<base::threading::Looper>& looper,
                            std::shared_ptr<Connection> connection) {
  if (!connection)
    return;
  if (looper && looper->PostRunnable([held = std::move(connection)] {}, 0) != 0)
    return;
  connection.reset();
}

}  // namespace base::net

#endif  // XQT_CORE_NET_DEFERRED_RELEASE_H_
