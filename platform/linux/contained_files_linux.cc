/*
 * Opens a directory by path, then walks to, checks and creates entries relative to open directory
 * descriptors. The walk refuses symbolic links, and creating a file or link first removes a
 * non-directory of the same name. Failures come back as negative errno values; the caller closes
 * the descriptors it receives.
 */
#include "platform/contained_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xqt::platform {
namespace {

int Failed() {
  return -errno;
}

// Unlinks a non-directory entry; 0 also when there was none.
int UnlinkUnlessDirectory(int dir_fd, const std::string& name) {
  struct stat status;
  if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : Failed();
  if (S_ISDIR(status.st_mode))
    return -EISDIR;
  return unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : Failed();
}

}  // namespace

int OpenDirectory(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : Failed();
}

int OpenDirectoryBeneath(int dir_fd, const std::vector<std::string>& names, bool create) {
  // The walk closes each directory it leaves, so it starts from a duplicate and dir_fd stays open.
  // With no names, the duplicate is the result.
  int current = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (current < 0)
    return Failed();
  for (const std::string& name : names) {
    int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means someone else created the entry meanwhile; the second openat accepts it only
      // if it is a real directory.
      if (mkdirat(current, name.c_str(), 0700) != 0 && errno != EEXIST) {
        int error = Failed();
        close(current);
        return error;
      }
      next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // Taken before close, which may overwrite errno.
    int error = next < 0 ? Failed() : 0;
    close(current);
    if (next < 0)
      return error;
    current = next;
  }
  return current;
}

int EntryExists(int dir_fd, const std::string& name) {
  struct stat status;
  if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
    return 1;
  return errno == ENOENT ? 0 : Failed();
}

int CreateFileBeneath(int dir_fd, const std::string& name, int mode) {
  int cleared = UnlinkUnlessDirectory(dir_fd, name);
  if (cleared < 0)
    return cleared;
  // O_EXCL makes the call fail if an entry reappeared after the unlink, so an existing file is
  // never opened.
  int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  return fd >= 0 ? fd : Failed();
}

int CreateLinkBeneath(int dir_fd, const std::string& name, const std::string& target) {
  int cleared = UnlinkUnlessDirectory(dir_fd, name);
  if (cleared < 0)
    return cleared;
  return symlinkat(target.c_str(), dir_fd, name.c_str()) == 0 ? 0 : Failed();
}

int CloseDescriptor(int fd) {
  return close(fd) == 0 ? 0 : Failed();
}

}  // namespace xqt::platform
