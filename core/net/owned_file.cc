/*
 * Judges a file by its open descriptor, not its path, so a name swapped after the open cannot
 * change which file was checked. Reading goes through that check; replacing does not, and relies
 * on removing the name and creating it exclusively.
 */
#include "core/net/owned_file.h"

#include <sys/stat.h>
#include <uv.h>

#include "common/utils/fs_request.h"
#include "platform/user_id.h"
#include "xqt/utils/file_utils.h"

namespace base::net {

namespace {

using util::file::internal::FsRequest;

bool IsOwnPlainFile(int fd) {
  FsRequest request;
  if (uv_fs_fstat(nullptr, request.get(), fd, nullptr) != 0)
    return false;
  const uv_stat_t& st = request->statbuf;
  // A link count of 2 means a second name exists, and 0 that the name is already gone; both are
  // refused.
  return S_ISREG(st.st_mode) && st.st_uid == xqt::platform::EffectiveUserId() && st.st_nlink == 1;
}

}  // namespace

int OpenOwnedFile(const std::string& path, int flags, int mode) {
  const int fd = util::file::OpenFile(path, flags | UV_FS_O_NOFOLLOW, mode);
  if (fd < 0)
    return fd;
  if (!IsOwnPlainFile(fd)) {
    util::file::CloseFile(fd);
    return UV_EPERM;
  }
  return fd;
}

std::string ReadOwnedFile(const std::string& path, size_t limit) {
  // Not blocking: a FIFO planted there must not hold the open up.
  const int fd = OpenOwnedFile(path, UV_FS_O_RDONLY | UV_FS_O_NONBLOCK, 0);
  if (fd < 0)
    return std::string();
  std::string text;
  char chunk[4096];
  // With a limit of 5000, a 9000-byte file is given up after two full chunks, 8192 bytes.
  while (text.size() <= limit) {
    uv_buf_t buffer = uv_buf_init(chunk, sizeof(chunk));
    FsRequest request;
    const int n = uv_fs_read(nullptr, request.get(), fd, &buffer, 1, -1, nullptr);
    if (n <= 0)
      break;
    text.append(chunk, static_cast<size_t>(n));
  }
  util::file::CloseFile(fd);
  return text.size() <= limit ? text : std::string();
}

bool ReplaceOwnedFile(const std::string& path, const std::string& text) {
  {
    // The result is ignored: an absent file is fine, and a name that stays makes the exclusive
    // create fail.
    FsRequest request;
    uv_fs_unlink(nullptr, request.get(), path.c_str(), nullptr);
  }
  const int fd = util::file::OpenFile(
      path, UV_FS_O_WRONLY | UV_FS_O_CREAT | UV_FS_O_EXCL | UV_FS_O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  const bool written = util::file::internal::WriteAll(fd, text.data(), text.size()) == text.size();
  util::file::CloseFile(fd);
  return written;
}

}  // namespace base::net
