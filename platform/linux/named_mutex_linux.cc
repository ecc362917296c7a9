/*
 * Holds a name across processes by binding a Unix socket to an abstract address. The kernel lets
 * one socket have an address and frees it when the last descriptor closes, also when the process
 * dies, so no file is left to clean up. Create takes the name by binding; NamedMutexExists only
 * tries to connect.
 */
#include "platform/named_mutex.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <uv.h>

#include <cerrno>
#include <cstring>

namespace xqt::platform {
namespace {

constexpr char kPrefix[] = "xqt.mutex.";

// The abstract address of a name: a leading zero byte, then the prefixed
// name (no terminator).
socklen_t AddressOf(const std::string& name, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::string path = std::string(kPrefix) + name;
  std::memcpy(address->sun_path + 1, path.data(), path.size());
  // The exact length matters, as trailing zero bytes would be part of an abstract name. For the
  // name "a": 2 for the family, 1 for the zero byte and 11 for "xqt.mutex.a" give 14.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
}

int CheckName(const std::string& name) {
  if (name.empty())
    return UV_EINVAL;
  if (name.size() > kMaxNamedMutexNameLength)
    return UV_ENAMETOOLONG;
  static_assert(sizeof(kPrefix) - 1 + kMaxNamedMutexNameLength + 1 <= sizeof(sockaddr_un::sun_path),
                "names fit an abstract address");
  return 0;
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, int* error) {
  int result = CheckName(name);
  if (result != 0) {
    if (error)
      *error = result;
    return nullptr;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error)
      *error = -errno;
    return nullptr;
  }
  sockaddr_un address;
  socklen_t length = AddressOf(name, &address);
  // Listening lets others ask without taking the name.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0) {
    // errno is read before close can change it; an address in use means that the name is held.
    int code = errno == EADDRINUSE ? UV_EEXIST : -errno;
    close(fd);
    if (error)
      *error = code;
    return nullptr;
  }
  if (error)
    *error = 0;
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

NamedMutex::~NamedMutex() {
  close(fd_);
}

bool NamedMutexExists(const std::string& name) {
  if (CheckName(name) != 0)
    return false;
  // Non-blocking, because connecting to a holder with a full backlog would otherwise wait.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return false;
  sockaddr_un address;
  socklen_t length = AddressOf(name, &address);
  int result = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  // A full backlog (EAGAIN) still means a holder listens there.
  bool exists = result == 0 || errno == EAGAIN;
  close(fd);
  return exists;
}

}  // namespace xqt::platform
