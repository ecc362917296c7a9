// File operations by path or descriptor, streams and the home directory.
#include <uv.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "common/utils/fs_request.h"
#include "xqt/utils/file_utils.h"

namespace util::file {

using internal::FsRequest;

// The null loop and null callback make libuv run the call at once on this thread, here and in the
// functions below, so the result is final when it returns.
bool AccessFile(const std::string& path, int mode) {
  FsRequest request;
  return uv_fs_access(nullptr, request.get(), path.c_str(), mode, nullptr) == 0;
}

bool ChmodFile(const std::string& path, int mode) {
  FsRequest request;
  return uv_fs_chmod(nullptr, request.get(), path.c_str(), mode, nullptr) == 0;
}

// Returns a descriptor, which the caller must pass to CloseFile, or a negative libuv error. The
// mode counts only when the flags create the file.
int OpenFile(const std::string& path, int flags, int mode) {
  FsRequest request;
  return uv_fs_open(nullptr, request.get(), path.c_str(), flags, mode, nullptr);
}

int CloseFile(int fd) {
  if (fd < 0)
    return -1;
  FsRequest request;
  return uv_fs_close(nullptr, request.get(), fd, nullptr);
}

namespace internal {

size_t WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // One buffer holds at most UINT_MAX bytes.
    size_t chunk = std::min<size_t>(size - done, UINT_MAX);
    uv_buf_t buffer = uv_buf_init(const_cast<char*>(data + done), static_cast<unsigned>(chunk));
    FsRequest request;
    // Offset -1 writes at the descriptor's current position, which moves on with each write. A
    // write may take fewer bytes than asked: with 10 to write and 4 taken, done is 4 and the next
    // turn sends the other 6.
    int written = uv_fs_write(nullptr, request.get(), fd, &buffer, 1, -1, nullptr);
    if (written <= 0)
      break;
    done += static_cast<size_t>(written);
  }
  return done;
}

}  // namespace internal

int TruncateFile(int fd, int64_t length) {
  FsRequest request;
  return uv_fs_ftruncate(nullptr, request.get(), fd, length, nullptr);
}

// Makes one level only, so the parent must exist. An existing directory also gives false.
bool MakeDir(const std::string& path) {
  FsRequest request;
  return uv_fs_mkdir(nullptr, request.get(), path.c_str(), 0700, nullptr) == 0;
}

int RemoveEmptyDir(const std::string& path) {
  FsRequest request;
  return uv_fs_rmdir(nullptr, request.get(), path.c_str(), nullptr);
}

int RemoveFile(const std::string& path) {
  FsRequest request;
  return uv_fs_unlink(nullptr, request.get(), path.c_str(), nullptr);
}

int RenameFile(const std::string& from, const std::string& to) {
  FsRequest request;
  return uv_fs_rename(nullptr, request.get(), from.c_str(), to.c_str(), nullptr);
}

int SymLink(const std::string& target, const std::string& link) {
  FsRequest request;
  return uv_fs_symlink(nullptr, request.get(), target.c_str(), link.c_str(), UV_FS_SYMLINK_DIR,
                       nullptr);
}

// The destination comes first here, while libuv takes the source first. Flags of 0 let the copy
// replace an existing destination.
bool FileCopy(const std::string& to, const std::string& from) {
  FsRequest request;
  return uv_fs_copyfile(nullptr, request.get(), from.c_str(), to.c_str(), 0, nullptr) == 0;
}

bool CopyAppResFile(const std::string& to, const std::string& from) {
  return FileCopy(to, from);
}

// Makes a single read of at most buffer.size() bytes, so the caller sizes the buffer first. The
// buffer is not shrunk: only the returned count of bytes is file data. An empty file, an offset at
// or past the end and a failed call give -1, never 0.
int ReadFileContent(const std::string& path, int64_t offset, std::vector<uint8_t>& buffer) {
  uv_stat_t stat;
  if (internal::Stat(path, &stat) != 0 || stat.st_size == 0)
    return -1;
  // libuv reads at the file position for offset -1; a read here is always
  // positioned, so negative offsets are refused.
  if (buffer.empty() || offset < 0)
    return -1;
  int fd = OpenFile(path, UV_FS_O_RDONLY, 0600);
  if (fd < 0)
    return -1;
  // The count must fit the int result.
  size_t length = buffer.size() < static_cast<size_t>(INT_MAX) ? buffer.size() : INT_MAX;
  uv_buf_t slice =
      uv_buf_init(reinterpret_cast<char*>(buffer.data()), static_cast<unsigned int>(length));
  int result;
  {
    FsRequest request;
    result = uv_fs_read(nullptr, request.get(), fd, &slice, 1, offset, nullptr);
  }
  CloseFile(fd);
  return result > 0 ? result : -1;
}

int ReadAppResFileContent(const std::string& path, int64_t offset, std::vector<uint8_t>& buffer) {
  return ReadFileContent(path, offset, buffer);
}

std::ifstream CreateIfStream(const std::string& path, std::ios_base::openmode mode) {
  std::ifstream stream(path, mode | std::ios_base::in);
  return stream;
}

// Without app or in in the mode, opening empties an existing file. A failed open throws nothing;
// the caller must test the stream.
std::ofstream CreateOfStream(const std::string& path, std::ios_base::openmode mode) {
  std::ofstream stream(path, mode | std::ios_base::out);
  return stream;
}

std::string GetHomeDir() {
  std::vector<char> text(256, '\0');
  size_t size = text.size();
  int result = uv_os_homedir(text.data(), &size);
  if (result == UV_ENOBUFS) {  // size now holds the length needed
    text.assign(size + 1, '\0');
    size = text.size();
    result = uv_os_homedir(text.data(), &size);
  }
  // On success size is the text's length without its terminator.
  return result == 0 ? std::string(text.data(), size) : std::string();
}

}  // namespace util::file
