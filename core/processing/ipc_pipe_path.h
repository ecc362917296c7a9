// Where a named pipe's Unix socket lives.
#ifndef XQT_CORE_PROCESSING_IPC_PIPE_PATH_H_
#define XQT_CORE_PROCESSING_IPC_PIPE_PATH_H_

#include <cstdint>
#include <string>

namespace base::processing {

// The named pipe "\\.\pipe\NAME" is the Unix socket NAME in the user's
// private socket directory (made 0700 when absent). 0 and the path, or a
// negative libuv code: UV_EINVAL for an empty name or one holding a slash,
// a NUL or only dots; UV_ENAMETOOLONG for a path above the kernel's 107
// bytes; UV_EACCES for a directory that is not this user's alone. Any
// thread.
int IPCPipePath(const std::string& name, std::string* path);

// The user a pipe's peer must run as: this process's, unless a test
// names another to see the refusal.
uint32_t IPCExpectedPeerUser();
void SetIPCExpectedPeerUserForTesting(uint32_t uid);
void ResetIPCExpectedPeerUserForTesting();

}  // namespace base::processing

#endif  // XQT_CORE_PROCESSING_IPC_PIPE_PATH_H_
