#include "xqt/utils/file_utils.h"

#include <uv.h>

namespace util::file {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string::size_type LastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

// Runs a synchronous stat; the request is cleaned up on every path.
int Stat(const std::string& path, uv_stat_t* out) {
  uv_fs_t request;
  int result = uv_fs_stat(nullptr, &request, path.c_str(), nullptr);
  if (result == 0 && out)
    *out = request.statbuf;
  uv_fs_req_cleanup(&request);
  return result;
}

}  // namespace

bool IsFileExist(const std::string& path) {
  return Stat(path, nullptr) == 0;
}

int GetFileModifyTimeAsSeconds(const std::string& path, uint64_t& seconds) {
  uv_stat_t stat;
  int result = Stat(path, &stat);
  if (result == 0)
    seconds = static_cast<uint64_t>(stat.st_mtim.tv_sec);
  return result;
}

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

bool ParseFullPath(const std::string& path, std::string& dir, std::string& name,
                   std::string& ext) {
  auto last = LastSeparator(path);
  if (last == std::string::npos)
    return false;
  dir = path.substr(0, last + 1);
  std::string file_name = path.substr(last + 1);
  auto dot = file_name.rfind('.');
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

}  // namespace util::file
