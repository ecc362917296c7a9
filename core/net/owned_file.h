// Files at names that others can predict, opened only when they are ours.
#ifndef XQT_CORE_NET_OWNED_FILE_H_
#define XQT_CORE_NET_OWNED_FILE_H_

#include <cstddef>
#include <string>

namespace base::net {

// A file beside a download has a name anyone can work out from the URL, in
// a directory others may write to. What is found there is used only when
// it is a plain file of ours: never through a symbolic link (which would
// lead us into another file), never a file of another user, never one with
// a second name (a hard link to a file of ours elsewhere). These calls run
// synchronously on the calling thread; any thread.

// Opens `path` with the libuv open `flags` and `mode`, adding "do not
// follow a link", and keeps the descriptor only when it names such a file.
// The descriptor, or a negative libuv error: UV_ELOOP for a link, UV_EPERM
// for a file that is not a plain file of ours.
int OpenOwnedFile(const std::string& path, int flags, int mode);

// The content of the file at `path` when it is ours and holds at most
// `limit` bytes; empty otherwise (also when absent).
std::string ReadOwnedFile(const std::string& path, size_t limit);

// Puts `text` at `path` in a file made afresh: whatever was there is
// removed first (a link, not its target), and the new file is created
// exclusively, so nothing planted meanwhile is written through. False when
// the file could not be made or written.
bool ReplaceOwnedFile(const std::string& path, const std::string& text);

}  // namespace base::net

#endif  // XQT_CORE_NET_OWNED_FILE_H_
