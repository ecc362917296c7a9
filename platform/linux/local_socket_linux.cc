/*
 * Picks a per-user directory for local sockets, checks that it is the user's own, clears leftover
 * socket files and reads the user behind a connection. EnsurePrivateDirectory comes before
 * anything is placed in the directory; RestrictLocalSocket needs a socket file that exists
 * already. The functions returning int give 0 or a negative errno value.
 */
#include "platform/local_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace xqt::platform {

std::string LocalSocketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    return std::string(runtime) + "/xqt-ipc";
  return "/tmp/xqt-ipc-" + std::to_string(geteuid());
}

int EnsurePrivateDirectory(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return -errno;
  struct stat info;
  // lstat: a symbolic link planted in /tmp must not be followed.
  if (lstat(dir.c_str(), &info) != 0)
    return -errno;
  if (!S_ISDIR(info.st_mode))
    return -ENOTDIR;
  // An existing directory also gets here, so owner and mode are tested: 0700 passes, 0750 leaves
  // 050 and is refused.
  if (info.st_uid != geteuid() || (info.st_mode & 077) != 0)
    return -EACCES;
  return 0;
}

int RemoveStaleLocalSocket(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? 0 : -errno;
  if (!S_ISSOCK(info.st_mode))
    return -EADDRINUSE;
  if (path.size() > kMaxLocalSocketPath)
    return -ENAMETOOLONG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Saved before close, which may change errno.
  int error = result == 0 ? 0 : errno;
  close(fd);
  if (result == 0)
    return -EADDRINUSE;
  // Refused means that the file has no listener; after other errors it stays in place.
  if (error != ECONNREFUSED)
    return -error;
  return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -errno;
}

int RestrictLocalSocket(const std::string& path) {
  return chmod(path.c_str(), 0600) == 0 ? 0 : -errno;
}

bool LocalSocketPeerUser(int fd, uint32_t* uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials)
    return false;
  *uid = credentials.uid;
  return true;
}

uint32_t CurrentUser() {
  return geteuid();
}

}  // namespace xqt::platform
