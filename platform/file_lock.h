// Files opened so that other writers are denied.
#ifndef XQT_PLATFORM_FILE_LOCK_H_
#define XQT_PLATFORM_FILE_LOCK_H_

#include <cstdio>
#include <string>

namespace xqt::platform {

// Opens (creating when absent) `path` for appending and reading, positioned
// at the end, holding an exclusive lock that makes a second such open of the
// same file fail, in this process or another. A symbolic link at the name is
// never followed, and only a regular file is taken, so a link planted there
// cannot redirect the writes. Null on failure, with *error (when given) the
// negative errno: UV_ELOOP for a link, UV_EINVAL for a file that is not a
// regular one. The lock goes with fclose.
std::FILE* OpenAppendDenyWriters(const std::string& path, int* error = nullptr);

// Takes an exclusive lock on the open descriptor `fd` without waiting, so a
// second such lock on the same file fails while the first is held, in this
// process or another (the lock belongs to the open file description and goes
// with its last close). 0, or a negative errno: -EWOULDBLOCK when held.
int LockExclusiveNoWait(int fd);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_FILE_LOCK_H_
