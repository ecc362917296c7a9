// One asynchronous listing of a directory on an event loop.
#ifndef XQT_CORE_FILE_DIR_SCAN_H_
#define XQT_CORE_FILE_DIR_SCAN_H_

#include <uv.h>

#include <functional>
#include <string>
#include <vector>

namespace base::file {

// An entry as the scan gives it: links are reported as links, never
// followed (the kernel's entry type, or lstat where it gives none).
struct DirEntry {
  std::string name;
  uv_dirent_type_t type;
};

// Lists `directory` on `loop`'s thread pool; `done` runs on the loop's
// thread with the scan's result (the number of entries, or a negative libuv
// code) and the entries, without "." and "..". `done` holds what must live
// until then. 0 when started; a negative libuv code (and no call of `done`)
// when not. On the loop's thread.
using DirScanDone = std::function<void(int result, std::vector<DirEntry> entries)>;
int ScanDirAsync(uv_loop_t* loop, const std::string& directory, DirScanDone done);

}  // namespace base::file

#endif  // XQT_CORE_FILE_DIR_SCAN_H_
