// The implementation behind a DirCleaner.
#ifndef XQT_CORE_FILE_DIR_CLEANER_IMPL_H_
#define XQT_CORE_FILE_DIR_CLEANER_IMPL_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/dir_cleaner.h"
#include "xqt/file/file_finder.h"

namespace base::file {

// DirCleanerImpl scans with a FileFinder on its looper and cleans inside
// the finder's end marker, with synchronous lstat and unlink calls of the
// event loop. The posted start holds a weak reference; the finder's
// callback holds one too and ends the listing once the cleaner is gone.
class DirCleanerImpl : public base::support_weak_shared_from_this<DirCleanerImpl> {
 public:
  DirCleanerImpl(std::unique_ptr<DirCleaner::Request> request,
                 DirCleaner::Delegate* delegate,
                 DirCleaner* cleaner,
                 std::shared_ptr<base::threading::Looper> looper);
  DirCleanerImpl(const DirCleanerImpl&) = delete;
  DirCleanerImpl& operator=(const DirCleanerImpl&) = delete;

  void Start();
  void Stop();

 private:
  struct Found {
    int kind;
    int action;
    std::string name;
  };

  void DoScan();
  bool OnEntry(const char* name, int kind);
  void DoClean();
  // Unlinks the entry (never what a link points at); false when it failed.
  bool Remove(const std::string& name);
  void Done(std::vector<std::string> removed, std::vector<std::string> failed);

  std::atomic<bool> active_{true};
  const std::unique_ptr<DirCleaner::Request> request_;
  DirCleaner::Delegate* delegate_ XQT_GUARDED_BY(lock_);
  DirCleaner* cleaner_ XQT_GUARDED_BY(lock_);
  const std::shared_ptr<base::threading::Looper> looper_;
  std::vector<Found> found_;  // looper thread only
  base::RecursiveMutex lock_;
  std::unique_ptr<FileFinder> finder_;  // looper thread only
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_DIR_CLEANER_IMPL_H_
