/*
 * Cleans one directory by listing it, asking the delegate about each entry, then unlinking files
 * until the rest fit the size limit. Start posts DoScan to the looper; the finder feeds OnEntry,
 * which collects entries in found_, and its end marker leads to DoClean and then Done. Stop may
 * come from another thread: the active flag ends the work between steps, and the lock keeps
 * delegate calls apart from the clearing of the delegate.
 */
#include "core/file/dir_cleaner_impl.h"

#include <uv.h>

#include <algorithm>
#include <utility>

#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"

namespace base::file {

// Ties on mtime fall to size, then name, so the order does not depend on how the directory was
// listed. With equal times, a 10-byte file goes before a 20-byte one.
bool OldestFirst(const DirCleaner::CompareEntity& a, const DirCleaner::CompareEntity& b) {
  if (a.mtime != b.mtime)
    return a.mtime < b.mtime;
  if (a.size != b.size)
    return a.size < b.size;
  return a.name < b.name;
}

namespace {

// The status of the entry itself: a link is not followed. 0 or a negative
// libuv code.
int LinkStatus(const std::string& path, uv_stat_t* status) {
  uv_fs_t fs;
  // A null loop and null callback make libuv run the call synchronously, with the result returned
  // directly.
  int result = uv_fs_lstat(nullptr, &fs, path.c_str(), nullptr);
  if (result == 0)
    *status = fs.statbuf;
  // Needed on failure too, since it frees what libuv attached to the request; the status was
  // copied out before it.
  uv_fs_req_cleanup(&fs);
  return result;
}

int Unlink(const std::string& path) {
  uv_fs_t fs;
  int result = uv_fs_unlink(nullptr, &fs, path.c_str(), nullptr);
  uv_fs_req_cleanup(&fs);
  return result;
}

const char* ErrorText(int code) {
  const char* text = uv_strerror(code);
  return text ? text : "nullptr";
}

}  // namespace

DirCleanerImpl::DirCleanerImpl(std::unique_ptr<DirCleaner::Request> request,
                               DirCleaner::Delegate* delegate,
                               DirCleaner* cleaner,
                               std::shared_ptr<base::threading::Looper> looper)
    : request_(std::move(request)),
      delegate_(delegate),
      cleaner_(cleaner),
      looper_(std::move(looper)) {
  if (!request_->compare)
    request_->compare = &OldestFirst;
}

void DirCleanerImpl::Start() {
  std::weak_ptr<DirCleanerImpl> weak = weak_from_this();
  // A nonzero return counts as accepted, and the outcome then comes from the looper thread.
  if (looper_->PostRunnable(
          [weak] {
            if (auto self = weak.lock())
              self->DoScan();
          },
          0) != 0) {
    return;
  }
  // No looper will scan: the directory itself failed, reported at once.
  XQT_LOG(3) << "dir cleaner: no looper takes the clean of " << request_->directory;
  if (active_.load())
    Done({}, {request_->directory});
}

void DirCleanerImpl::Stop() {
  if (!active_.exchange(false))
    return;
  // Waits for a delegate call running on another thread, so none is under way once the pointers
  // are cleared. The mutex is recursive, which lets the delegate call Stop from inside its own
  // callback.
  base::MutexLock guard(lock_);
  delegate_ = nullptr;
  cleaner_ = nullptr;
}

void DirCleanerImpl::DoScan() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load())
    return;
  found_.clear();
  std::weak_ptr<DirCleanerImpl> weak = weak_from_this();
  finder_ = CreateFileFinder(looper_, [weak](FileFinder*, const char* name, int kind) {
    auto self = weak.lock();
    return self && self->OnEntry(name, kind);
  });
  finder_->Search(request_->directory);
}

bool DirCleanerImpl::OnEntry(const char* name, int kind) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load())
    return false;
  // A null or empty name is the finder's end marker, so every entry has been collected by now.
  if (!name || !*name) {
    DoClean();
    return true;
  }
  base::MutexLock guard(lock_);
  if (!delegate_)
    return false;
  // Preset, so a delegate that leaves the action alone makes the entry a candidate.
  int action = DirCleaner::kCandidate;
  delegate_->OnFileFound(cleaner_, name, kind, &action);
  found_.push_back({kind, action, name});
  return true;
}

bool DirCleanerImpl::Remove(const std::string& name) {
  std::string path = util::file::MakeFilePath(request_->directory, name);
  int result = Unlink(path);
  if (result == 0)
    return true;
  XQT_LOG(3) << "remove file[" << path << "] error:" << ErrorText(result);
  return false;
}

void DirCleanerImpl::DoClean() {
  std::vector<std::string> removed;
  std::vector<std::string> failed;
  std::vector<DirCleaner::CompareEntity> candidates;
  // Sums candidates only: entries removed outright or given any other action do not count towards
  // the limit.
  uint64_t total = 0;
  for (const Found& entry : found_) {
    if (entry.action == DirCleaner::kRemove) {
      (Remove(entry.name) ? removed : failed).push_back(entry.name);
    } else if (entry.action == DirCleaner::kCandidate) {
      std::string path = util::file::MakeFilePath(request_->directory, entry.name);
      uv_stat_t status;
      int result = LinkStatus(path, &status);
      if (result != 0) {
        XQT_LOG(3) << "get file[" << path << "] stat error:" << ErrorText(result);
        failed.push_back(entry.name);
      } else {
        // Milliseconds: 5 s and 250000000 ns give 5250.
        uint64_t mtime = static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000 +
                         static_cast<uint64_t>(status.st_mtim.tv_nsec) / 1000000;
        candidates.push_back({entry.name, status.st_size, mtime});
        total += status.st_size;
      }
    }
    if (!active_.load())
      return;
  }
  found_.clear();
  // With a limit of 100 and candidates of 60, 50 and 30 in sorted order, the total is 140;
  // removing the first leaves 80 and the loop ends. A total equal to the limit removes nothing.
  if (total > request_->max_total_size && !candidates.empty()) {
    if (candidates.size() >= 2)
      std::sort(candidates.begin(), candidates.end(), DirCleaner::Compare(request_->compare));
    for (const DirCleaner::CompareEntity& candidate : candidates) {
      if (Remove(candidate.name)) {
        removed.push_back(candidate.name);
        total -= candidate.size;
      } else {
        // The total stays as it was, so the next candidate is tried to make up for this one.
        failed.push_back(candidate.name);
      }
      if (!active_.load())
        return;
      if (total <= request_->max_total_size)
        break;
    }
  }
  Done(std::move(removed), std::move(failed));
}

void DirCleanerImpl::Done(std::vector<std::string> removed, std::vector<std::string> failed) {
  // Held through the callback, so Stop on another thread cannot clear the delegate midway.
  base::MutexLock guard(lock_);
  if (delegate_)
    delegate_->OnCleanDone(cleaner_, std::move(removed), std::move(failed));
}

}  // namespace base::file
