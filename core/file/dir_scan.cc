/*
 * Turns one libuv directory scan into one call of a callback: ScanDirAsync stores the callback in
 * the request, and OnScanned takes it back and passes it the entries.
 */
#include "core/file/dir_scan.h"

#include <utility>

#include "core/threading/uv_request.h"

namespace base::file {
namespace {

using ScanRequest = base::threading::UvRequest<uv_fs_t, DirScanDone>;

void OnScanned(uv_fs_t* fs) {
  ScanRequest request = ScanRequest::Adopt(fs);
  int result = static_cast<int>(fs->result);
  std::vector<DirEntry> entries;
  // An error or an empty directory skips the loop and still reaches done, with no entries.
  if (result > 0) {
    entries.reserve(static_cast<size_t>(result));
    uv_dirent_t dirent;
    while (uv_fs_scandir_next(fs, &dirent) != UV_EOF)
      entries.push_back({dirent.name, dirent.type});
  }
  DirScanDone done = std::move(request.held());
  done(result, std::move(entries));
}

}  // namespace

int ScanDirAsync(uv_loop_t* loop, const std::string& directory, DirScanDone done) {
  ScanRequest request(std::move(done));
  // libuv copies the path of an asynchronous request, so directory need not outlive this call.
  return request.Submit(
      [&](uv_fs_t* fs) { return uv_fs_scandir(loop, fs, directory.c_str(), 0, &OnScanned); });
}

}  // namespace base::file
