/*
 * Turns a pipe name into a socket path in the user's private directory and holds the user id
 * expected of a peer. Name and length are checked before the directory is touched, so a refused
 * name creates nothing.
 */
#include "core/processing/ipc_pipe_path.h"

#include <uv.h>

#include <atomic>

#include "platform/local_socket.h"
#include "xqt/log/logging.h"

namespace base::processing {
namespace {

// Negative means no override. The 64-bit type keeps every uint32_t id, even 4294967295, distinct
// from -1.
std::atomic<int64_t> g_expected_user{-1};

}  // namespace

uint32_t IPCExpectedPeerUser() {
  int64_t uid = g_expected_user.load();
  return uid < 0 ? xqt::platform::CurrentUser() : static_cast<uint32_t>(uid);
}

void SetIPCExpectedPeerUserForTesting(uint32_t uid) {
  g_expected_user.store(uid);
}

void ResetIPCExpectedPeerUserForTesting() {
  g_expected_user.store(-1);
}

int IPCPipePath(const std::string& name, std::string* path) {
  path->clear();
  // The explicit length 2 keeps the NUL in the search set, which would otherwise end after the
  // slash. Names of dots alone are refused because "." and ".." are directories.
  if (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
      name.find_first_not_of('.') == std::string::npos) {
    XQT_LOG(3) << "ipc pipe name is not usable: \"" << name.c_str() << "\"";
    return UV_EINVAL;
  }
  std::string dir = xqt::platform::LocalSocketDirectory();
  std::string full = dir + "/" + name;
  // libuv would cut a longer path silently and bind somewhere else.
  if (full.size() > xqt::platform::kMaxLocalSocketPath) {
    XQT_LOG(3) << "ipc pipe path is longer than " << xqt::platform::kMaxLocalSocketPath
               << " bytes: " << full.c_str();
    return UV_ENAMETOOLONG;
  }
  // `*path` is filled only after this succeeds, so it stays empty on every error.
  int result = xqt::platform::EnsurePrivateDirectory(dir);
  if (result != 0) {
    XQT_LOG(3) << "ipc socket directory " << dir.c_str()
               << " is not private: " << uv_strerror(result);
    return result;
  }
  *path = full;
  return 0;
}

}  // namespace base::processing
