// Path text and file tests by stat.
#include "xqt/utils/file_utils.h"

#include <sys/stat.h>
#include <uv.h>

#include <cctype>

#include "common/utils/fs_request.h"
#include "xqt/log/logging.h"

namespace util::file {
namespace internal {

// Follows links, so a dangling link is an error, while LStat describes the link itself. The result
// is copied out because the request is cleaned up on return; on failure out is left as it was.
int Stat(const std::string& path, uv_stat_t* out) {
  FsRequest request;
  int result = uv_fs_stat(nullptr, request.get(), path.c_str(), nullptr);
  if (result == 0 && out)
    *out = request->statbuf;
  return result;
}

int LStat(const std::string& path, uv_stat_t* out) {
  FsRequest request;
  int result = uv_fs_lstat(nullptr, request.get(), path.c_str(), nullptr);
  if (result == 0 && out)
    *out = request->statbuf;
  return result;
}

}  // namespace internal

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string::size_type LastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

}  // namespace

// True for directories as well as files; EnsureDirExist relies on this when it tests parents.
bool IsFileExist(const std::string& path) {
  return internal::Stat(path, nullptr) == 0;
}

bool IsDirectory(const std::string& path) {
  uv_stat_t stat;
  return internal::Stat(path, &stat) == 0 && S_ISDIR(stat.st_mode);
}

int IsFileValid(const std::string& path) {
  uv_stat_t stat;
  return internal::Stat(path, &stat) == 0 && stat.st_size != 0 ? 1 : 0;
}

// size is written only on success, so callers must check the result before using it.
int GetFileLength(const std::string& path, uint64_t& size) {
  uv_stat_t stat;
  int result = internal::Stat(path, &stat);
  if (result == 0)
    size = stat.st_size;
  return result;
}

int GetFileLength(int fd, uint64_t& size) {
  internal::FsRequest request;
  int result = uv_fs_fstat(nullptr, request.get(), fd, nullptr);
  if (result == 0)
    size = request->statbuf.st_size;
  return result;
}

int GetAppResFileLength(const std::string& path, uint64_t& size) {
  return GetFileLength(path, size);
}

int GetFileModifyTimeAsSeconds(const std::string& path, uint64_t& seconds) {
  uv_stat_t stat;
  int result = internal::Stat(path, &stat);
  if (result == 0)
    seconds = static_cast<uint64_t>(stat.st_mtim.tv_sec);
  return result;
}

// Reuses the last separator already in the path, or '/' when it has none. An empty path stays
// empty, so MakeFilePath("", "a") gives "a" and not a path from the root.
std::string EnsureDirPathWithSlash(const std::string& path) {
  if (path.empty() || IsSeparator(path.back()))
    return path;
  auto last = LastSeparator(path);
  char separator = last == std::string::npos ? '/' : path[last];
  return path + separator;
}

std::string MakeFilePath(const std::string& dir, const std::string& name) {
  return EnsureDirPathWithSlash(dir) + name;
}

std::string MakeChildDirPath(const std::string& parent, const std::string& name) {
  if (parent.empty() || name.empty()) {
    XQT_LOG(1) << "parent_dir or path is empty!";
    return std::string();
  }
  // The closing separator follows the joined path, so a Windows-style parent
  // keeps "\\" throughout.
  return EnsureDirPathWithSlash(EnsureDirPathWithSlash(parent) + name);
}

// For "/a/b/" the separator at 4 is trailing, so end drops to 4; the next one found is at 2 and
// "/a" is returned. "/a", "/" and a bare name all give the empty text, which ends the upward walk
// in EnsureDirExist.
std::string GetParentDir(const std::string& path) {
  std::string::size_type end = path.size();
  while (true) {
    auto last = end == 0 ? std::string::npos : path.find_last_of("/\\", end - 1);
    if (last == std::string::npos)
      return std::string();
    if (last + 1 == end) {  // a trailing separator is ignored
      end = last;
      continue;
    }
    return path.substr(0, last);
  }
}

// dir keeps its closing separator, unlike the result of GetParentDir, and the last dot splits the
// rest: "/a/b.tar.gz" gives "/a/", "b.tar" and "gz".
bool ParseFullPath(const std::string& path, std::string& dir, std::string& name, std::string& ext) {
  auto last = LastSeparator(path);
  if (last == std::string::npos)
    return false;
  dir = path.substr(0, last + 1);
  std::string file_name = path.substr(last + 1);
  auto dot = file_name.rfind('.');
  // ext is not written in this case, so it keeps what the caller passed in.
  if (dot == std::string::npos) {
    name = file_name;
  } else {
    name = file_name.substr(0, dot);
    ext = file_name.substr(dot + 1);
  }
  return true;
}

bool GetFileFullName(const std::string& path, std::string& full_name) {
  std::string dir, name, ext;
  if (!ParseFullPath(path, dir, name, ext))
    return false;
  full_name = ext.empty() ? name : name + "." + ext;
  return true;
}

std::string GetFileExtName(const std::string& path) {
  auto dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

bool IsVideoFile(const std::string& path) {
  std::string ext = GetFileExtName(path);
  // tolower needs a value in the unsigned char range; passing a negative char would be undefined
  // behaviour.
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "mp4" || ext == "mov";
}

}  // namespace util::file
