// The user the process acts as.
#ifndef XQT_PLATFORM_USER_ID_H_
#define XQT_PLATFORM_USER_ID_H_

#include <cstdint>

namespace xqt::platform {

// The effective user id: the owner of the files this process creates, and
// the one a file must have to count as the process's own. Any thread.
uint64_t EffectiveUserId();

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_USER_ID_H_
