/*
 * Reports the effective user id, which can differ from the real one.
 */
#include "platform/user_id.h"

#include <unistd.h>

namespace xqt::platform {

uint64_t EffectiveUserId() {
  return static_cast<uint64_t>(geteuid());
}

}  // namespace xqt::platform
