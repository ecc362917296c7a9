// A synchronous libuv file request that is always cleaned up.
#ifndef XQT_COMMON_UTILS_FS_REQUEST_H_
#define XQT_COMMON_UTILS_FS_REQUEST_H_

#include <uv.h>

#include <cstddef>
#include <string>

namespace util::file::internal {

// One request object per call: libuv keeps the path copy and results in it
// until uv_fs_req_cleanup, which the destructor runs.
class FsRequest {
 public:
  FsRequest() = default;
  ~FsRequest() { uv_fs_req_cleanup(&request_); }
  FsRequest(const FsRequest&) = delete;
  FsRequest& operator=(const FsRequest&) = delete;

  uv_fs_t* get() { return &request_; }
  uv_fs_t* operator->() { return &request_; }

 private:
  uv_fs_t request_{};
};

// uv_fs_stat / uv_fs_lstat of path into *out (when not null); 0 or an error.
int Stat(const std::string& path, uv_stat_t* out);
int LStat(const std::string& path, uv_stat_t* out);

// Writes all of data at the descriptor's position (its end when opened for
// appending) and returns the count written, short only when a write failed.
size_t WriteAll(int fd, const char* data, size_t size);

// The entry type a directory listing gave, or, when the file system left it
// unknown, the type lstat finds (links are not followed).
uv_dirent_type_t ResolveEntryType(const std::string& path, uv_dirent_type_t type);

}  // namespace util::file::internal

#endif  // XQT_COMMON_UTILS_FS_REQUEST_H_
