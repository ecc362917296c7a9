/*
 * Reads a file to its end in chunks and gives up once the bound is passed, so an oversized file is
 * never held whole.
 */
#include "platform/linux/bounded_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace xqt::platform {

std::optional<std::string> ReadBoundedFile(const std::string& path, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string data;
  char buffer[4096];
  bool failed = false;
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0)
      break;
    data.append(buffer, static_cast<size_t>(got));
    // Exactly `limit` bytes pass: with a limit of 4096, the byte that makes 4097 fails the read.
    if (data.size() > limit) {
      failed = true;
      break;
    }
  }
  close(fd);
  if (failed)
    return std::nullopt;
  return data;
}

}  // namespace xqt::platform
