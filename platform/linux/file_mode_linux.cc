#include "platform/file_mode.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace xqt::platform {

unsigned int FileCreationMask() {
  // Since Linux 4.7 the status file states the mask; umask() itself can
  // only read it by setting it.
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), status))
      found = std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &mask) == 1;
    std::fclose(status);
    if (found)
      return mask;
  }
  static std::mutex mutex;
  std::lock_guard<std::mutex> guard(mutex);
  mode_t mask = ::umask(077);
  ::umask(mask);
  return static_cast<unsigned int>(mask);
}

}  // namespace xqt::platform
