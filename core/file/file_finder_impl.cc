/*
 * Lists one directory per search on the looper's thread and passes each entry to the callback.
 * Search posts DoSearch, which starts an asynchronous scan, and its completion goes through
 * Deliver entry by entry, followed by one closing delivery. Stop ends deliveries from any thread
 * by clearing active_ and then the callback.
 */
#include "core/file/file_finder_impl.h"

#include <utility>
#include <vector>

#include "core/file/dir_scan.h"
#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"

namespace base::file {
namespace {

int KindOf(uv_dirent_type_t type) {
  switch (type) {
    case UV_DIRENT_FILE:
      return FileFinder::kFile;
    case UV_DIRENT_DIR:
      return FileFinder::kDirectory;
    case UV_DIRENT_LINK:
      return FileFinder::kLink;
    // Sockets, pipes, devices and entries of unknown type all end up here.
    default:
      return FileFinder::kOther;
  }
}

}  // namespace

FileFinderImpl::FileFinderImpl(std::shared_ptr<base::threading::Looper> looper,
                               FileFinder::Callback callback,
                               FileFinder* finder)
    : callback_(std::move(callback)), finder_(finder), looper_(std::move(looper)) {}

void FileFinderImpl::Search(const std::string& directory) {
  std::weak_ptr<FileFinderImpl> weak = weak_from_this();
  if (looper_->PostRunnable(
          [weak, directory] {
            if (auto self = weak.lock())
              self->DoSearch(directory);
          },
          0) != 0) {
    return;
  }
  // No looper will list it: the search ends here, with nothing found.
  Deliver("", FileFinder::kOther);
}

void FileFinderImpl::Stop() {
  // The flag is cleared before the lock is taken, so a scan in the middle of its entries gives up
  // at the next one. Taking the lock then waits for a callback running on another thread, after
  // which finder_ is no longer used.
  if (!active_.exchange(false))
    return;
  base::MutexLock guard(lock_);
  callback_ = nullptr;
  finder_ = nullptr;
}

void FileFinderImpl::DoSearch(const std::string& directory) {
  XQT_DCHECK_CALLED_ON(looper_);
  uv_loop_t* loop = base::threading::EventLoopOf(looper_, "file finder");
  // A failed scan brings no entries, so its result can be ignored: only the closing delivery is
  // made. A callback that returns false skips the remaining entries but still gets that closing
  // delivery, unless the finder was stopped.
  int started =
      loop ? ScanDirAsync(loop, directory,
                          [self = shared_from_this()](int result, std::vector<DirEntry> entries) {
                            (void)result;
                            for (const DirEntry& entry : entries) {
                              if (!self->Deliver(entry.name.c_str(), KindOf(entry.type)))
                                break;
                            }
                            self->Deliver("", FileFinder::kOther);
                          })
           : UV_EINVAL;
  // The scan's callback never runs when the start failed, so the closing delivery is made here
  // instead.
  if (started < 0) {
    XQT_LOG(3) << "Search dir[" << directory << "] error:" << uv_err_name(started);
    Deliver("", FileFinder::kOther);
  }
}

bool FileFinderImpl::Deliver(const char* name, int kind) {
  // This first test spares the lock; callback_ is tested again under it because Stop may come in
  // between.
  if (!active_.load())
    return false;
  base::MutexLock guard(lock_);
  if (!callback_)
    return false;
  return callback_(finder_, name, kind);
}

}  // namespace base::file
