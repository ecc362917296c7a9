// What the named-pipe channels need of the kernel for their Unix sockets:
// a private directory, the path limit, stale files, the peer's user.
#ifndef XQT_PLATFORM_LOCAL_SOCKET_H_
#define XQT_PLATFORM_LOCAL_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace xqt::platform {

// The longest socket path the kernel takes (sun_path less its NUL); libuv
// would cut a longer one silently.
constexpr size_t kMaxLocalSocketPath = 107;

// $XDG_RUNTIME_DIR/xqt-ipc when that variable names an absolute path,
// else /tmp/xqt-ipc-UID. Any thread.
std::string LocalSocketDirectory();

// Makes `dir` (mode 0700) when absent; 0 when it then is a directory
// owned by this user with no access for group or others, else a negative
// errno (-EACCES for one that someone else owns or others may enter).
int EnsurePrivateDirectory(const std::string& dir);

// Before a bind: 0 when nothing is at `path` or a socket file that no
// server answers (a probe connect refused) was removed; -EADDRINUSE when a
// server answers there; another negative errno otherwise.
int RemoveStaleLocalSocket(const std::string& path);

// Gives the socket file at `path` mode 0600; 0 or a negative errno.
int RestrictLocalSocket(const std::string& path);

// The user of the process at the other end of the connected Unix socket
// `fd` (SO_PEERCRED); false when the kernel does not tell.
bool LocalSocketPeerUser(int fd, uint32_t* uid);

// This process's effective user.
uint32_t CurrentUser();

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_LOCAL_SOCKET_H_
