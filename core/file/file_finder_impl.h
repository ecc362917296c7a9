// The implementation behind a FileFinder.
#ifndef XQT_CORE_FILE_FILE_FINDER_IMPL_H_
#define XQT_CORE_FILE_FILE_FINDER_IMPL_H_

#include <uv.h>

#include <atomic>
#include <memory>
#include <string>

#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/file_finder.h"

namespace base::file {

// FileFinderImpl scans on its looper's event loop; a posted search holds a
// weak reference, a scan in the loop a strong one. Every delivery tests the
// active flag and calls the callback under the lock that Stop takes to
// clear it.
class FileFinderImpl : public base::support_weak_shared_from_this<FileFinderImpl> {
 public:
  FileFinderImpl(std::shared_ptr<base::threading::Looper> looper,
                 FileFinder::Callback callback,
                 FileFinder* finder);
  FileFinderImpl(const FileFinderImpl&) = delete;
  FileFinderImpl& operator=(const FileFinderImpl&) = delete;

  void Search(const std::string& directory);
  void Stop();

 private:
  void DoSearch(const std::string& directory);
  // The callback's answer; false once stopped.
  bool Deliver(const char* name, int kind);

  std::atomic<bool> active_{true};
  FileFinder::Callback callback_ XQT_GUARDED_BY(lock_);
  FileFinder* finder_ XQT_GUARDED_BY(lock_);
  const std::shared_ptr<base::threading::Looper> looper_;
  base::RecursiveMutex lock_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_FINDER_IMPL_H_
