// The implementation behind a DirCopyer.
#ifndef XQT_CORE_FILE_DIR_COPYER_IMPL_H_
#define XQT_CORE_FILE_DIR_COPYER_IMPL_H_

#include <uv.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file/dir_scan.h"
#include "core/threading/uv_request.h"
#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/dir_copyer.h"

namespace base::file {

// DirCopyerImpl scans one directory at a time and copies one file at a
// time on its work looper's event loop (a small file at once, with the
// synchronous call); a scan or copy in the loop holds a
// strong reference, posted steps and delegate tasks a weak one (the stop
// task a strong one). Every step tests the active flag first.
class DirCopyerImpl : public base::support_weak_shared_from_this<DirCopyerImpl> {
 public:
  DirCopyerImpl(std::unique_ptr<DirCopyer::Request> request,
                DirCopyer::Delegate* delegate,
                std::shared_ptr<base::threading::Looper> work_looper,
                std::shared_ptr<base::threading::Looper> callback_looper);
  ~DirCopyerImpl();
  DirCopyerImpl(const DirCopyerImpl&) = delete;
  DirCopyerImpl& operator=(const DirCopyerImpl&) = delete;

  void Start();
  void Stop();

 private:
  using CopyRequest = base::threading::UvRequest<uv_fs_t, std::shared_ptr<DirCopyerImpl>>;

  void Reset();
  void DoStart();
  void Scan(const std::string& relative);
  void OnScanned(std::vector<DirEntry> entries);
  void OnEntry(const DirEntry& entry);
  void CopyNext();
  // 0, or a negative code: -ELOOP or -ENOTDIR when a link is in the way.
  int MakeParent(const std::string& relative);
  // Copies the current file with the event loop's synchronous call; true
  // when it was copied.
  bool CopyAtOnce();
  // Starts the current file's copy on the thread pool; false when it could
  // not start.
  bool StartCopy();
  static void OnCopied(uv_fs_t* fs);
  // Renames the part file over the target after a copy that gave `copied`;
  // true when the file is in place.
  bool PlacePart(int copied);
  // Counts the current file as processed and tells the delegate.
  void Report(bool ok);
  void Finish();
  void CloseDestination();
  // Runs `call` with the delegate, on the callback looper when there is one.
  void Notify(std::function<void(DirCopyer::Delegate*)> call);

  DirCopyer::Delegate* delegate_ XQT_GUARDED_BY(lock_);
  const std::shared_ptr<base::threading::Looper> work_looper_;
  const std::shared_ptr<base::threading::Looper> callback_looper_;
  const std::unique_ptr<DirCopyer::Request> request_;
  // Work looper thread only, from here on.
  int total_ = 0;
  int done_ = 0;
  std::deque<std::string> pending_directories_;
  struct File {
    std::string relative;
    uint64_t size;
  };
  std::deque<File> files_;
  std::string current_directory_;
  std::string source_path_;
  std::string destination_path_;
  std::string relative_path_;
  int destination_fd_ = -1;
  std::atomic<bool> active_{true};
  base::RecursiveMutex lock_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_DIR_COPYER_IMPL_H_
