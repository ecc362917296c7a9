// Creating files, directories and links beneath one directory without ever
// following a link on the way, so a link planted inside cannot send a write
// outside it.
#ifndef XQT_PLATFORM_CONTAINED_FILES_H_
#define XQT_PLATFORM_CONTAINED_FILES_H_

#include <string>
#include <vector>

namespace xqt::platform {

// Every call gives a descriptor or 0 on success and a negative errno on
// failure; a link met where a directory was expected gives -ELOOP or
// -ENOTDIR. Names are single path components (no "/", never "." or "..").

// Opens the directory `path` itself (links in it are followed: the caller
// chose it).
int OpenDirectory(const std::string& path);

// Walks `names` beneath the directory `dir_fd`, one component at a time and
// never through a link, creating each missing one with mode 0700 when
// `create`. The descriptor of the last (a new descriptor of `dir_fd` itself
// for no names).
int OpenDirectoryBeneath(int dir_fd, const std::vector<std::string>& names, bool create);

// 1 when `name` exists in `dir_fd` (a link counts, not followed), 0 when
// not.
int EntryExists(int dir_fd, const std::string& name);

// Unlinks whatever is at `name` unless it is a directory, then creates a
// new regular file there for writing, refusing to open through a link.
int CreateFileBeneath(int dir_fd, const std::string& name, int mode);

// Unlinks whatever is at `name` unless it is a directory, then makes a
// symbolic link there pointing at `target`.
int CreateLinkBeneath(int dir_fd, const std::string& name, const std::string& target);

int CloseDescriptor(int fd);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_CONTAINED_FILES_H_
