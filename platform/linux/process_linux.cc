#include "platform/process.h"

#include <unistd.h>

namespace xqt::platform {

int CurrentProcessId() {
  return static_cast<int>(getpid());
}

}  // namespace xqt::platform
