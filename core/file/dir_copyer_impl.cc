/*
 * Copies the files of one directory, optionally with its subdirectories, into another and reports
 * progress to a delegate. The work looper first lists everything (Scan, OnScanned, OnEntry), which
 * fixes the total, then CopyNext takes the files in turn. Each file is copied to a part file and
 * renamed over its target, so an incomplete copy never stands under the final name. Large files
 * leave the loop through StartCopy and resume it in OnCopied. Notify brings each event to the
 * delegate under the lock, and Stop silences it.
 */
#include "core/file/dir_copyer_impl.h"

#include <utility>

#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "platform/contained_files.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"

namespace base::file {
namespace {

// Files up to this size are copied at once, on the work looper: a copy on
// the thread pool costs a round trip through the loop per file, more than
// copying them.
constexpr uint64_t kCopyAtOnce = 65536;

// Where a file is copied before it is renamed over its target.
std::string PartPath(const std::string& destination) {
  // Beside the target, so the rename stays within one directory: "out/a.txt" is written as
  // "out/a.txt.xqt-part".
  return destination + ".xqt-part";
}

int UnlinkSync(const std::string& path) {
  uv_fs_t fs;
  int result = uv_fs_unlink(nullptr, &fs, path.c_str(), nullptr);
  uv_fs_req_cleanup(&fs);
  return result;
}

// The directory components of a "/"-joined relative path, its last
// component (the file) left out.
std::vector<std::string> ParentComponents(const std::string& relative) {
  // "a/b/c.txt" gives {"a", "b"}; "c.txt" gives an empty list.
  std::vector<std::string> components;
  size_t start = 0;
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', start)) {
    components.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

}  // namespace

DirCopyerImpl::DirCopyerImpl(std::unique_ptr<DirCopyer::Request> request,
                             DirCopyer::Delegate* delegate,
                             std::shared_ptr<base::threading::Looper> work_looper,
                             std::shared_ptr<base::threading::Looper> callback_looper)
    : delegate_(delegate),
      work_looper_(std::move(work_looper)),
      callback_looper_(std::move(callback_looper)),
      request_(std::move(request)) {}

DirCopyerImpl::~DirCopyerImpl() {
  CloseDestination();
}

void DirCopyerImpl::Start() {
  std::weak_ptr<DirCopyerImpl> weak = weak_from_this();
  if (work_looper_->PostRunnable(
          [weak] {
            if (auto self = weak.lock())
              self->DoStart();
          },
          0) != 0) {
    return;
  }
  // Reported on the calling thread, even when a callback looper was given.
  XQT_LOG(3) << "dir copyer: no looper takes the copy of " << request_->src_dir;
  DirCopyer::Response response;
  response.error = 1;
  response.dst_dir = request_->dst_dir;
  base::MutexLock guard(lock_);
  if (active_.load() && delegate_)
    delegate_->OnDirCopyEnd(response);
}

void DirCopyerImpl::Stop() {
  if (!active_.exchange(false))
    return;
  {
    base::MutexLock guard(lock_);
    delegate_ = nullptr;
  }
  // The progress fields belong to the work looper, so they are cleared there, between steps and
  // never in the middle of one. The strong reference keeps the object alive until then.
  auto self = shared_from_this();
  work_looper_->PostRunnable([self] { self->Reset(); }, 0);
}

void DirCopyerImpl::Reset() {
  total_ = 0;
  done_ = 0;
  pending_directories_.clear();
  files_.clear();
  current_directory_.clear();
  source_path_.clear();
  destination_path_.clear();
  relative_path_.clear();
  CloseDestination();
}

void DirCopyerImpl::DoStart() {
  XQT_DCHECK_CALLED_ON(work_looper_);
  if (!active_.load() || request_->src_dir.empty() || request_->dst_dir.empty())
    return;
  // Clears what an earlier run left, so Start can be called again.
  Reset();
  Scan("");
}

void DirCopyerImpl::Scan(const std::string& relative) {
  current_directory_ = relative;
  std::string directory =
      relative.empty() ? request_->src_dir : util::file::MakeFilePath(request_->src_dir, relative);
  // The directory is listed asynchronously; without an event loop the scan counts as failed.
  uv_loop_t* loop = base::threading::EventLoopOf(work_looper_, "dir copyer");
  int started = loop
                    ? ScanDirAsync(loop, directory,
                                   [self = shared_from_this()](int, std::vector<DirEntry> entries) {
                                     self->OnScanned(std::move(entries));
                                   })
                    : UV_EINVAL;
  if (started < 0) {
    XQT_LOG(3) << "scan dir[" << directory << "] error:" << uv_err_name(started);
    // A directory that cannot be scanned is treated as an empty one, so the walk goes on with
    // those still pending.
    OnScanned({});
  }
}

void DirCopyerImpl::OnScanned(std::vector<DirEntry> entries) {
  XQT_DCHECK_CALLED_ON(work_looper_);
  for (const DirEntry& entry : entries) {
    if (!active_.load())
      return;
    OnEntry(entry);
  }
  if (!active_.load())
    return;
  // First in, first out, so the walk goes level by level: with a and b at the top and c inside a,
  // the order is a, b, c. Copying starts only once the queue is empty.
  if (!pending_directories_.empty()) {
    std::string next = std::move(pending_directories_.front());
    pending_directories_.pop_front();
    Scan(next);
    return;
  }
  total_ = static_cast<int>(files_.size());
  done_ = 0;
  Notify([](DirCopyer::Delegate* delegate) { delegate->OnDirCopyBegin(); });
  CopyNext();
}

void DirCopyerImpl::OnEntry(const DirEntry& entry) {
  // Links (to files or directories) are neither copied nor walked.
  if (entry.type == UV_DIRENT_DIR) {
    if (request_->recursive)
      pending_directories_.push_back(util::file::MakeFilePath(current_directory_, entry.name));
    return;
  }
  if (entry.type != UV_DIRENT_FILE)
    return;
  // An empty extension set lets every file through.
  if (!request_->extensions.empty() &&
      request_->extensions.count(util::file::GetFileExtName(entry.name)) == 0) {
    return;
  }
  std::string relative = util::file::MakeFilePath(current_directory_, entry.name);
  // Files that are empty or whose length cannot be read are left out, and so do not count in the
  // total.
  uint64_t length = 0;
  if (util::file::GetFileLength(util::file::MakeFilePath(request_->src_dir, relative), length) ==
          0 &&
      length > 0) {
    files_.push_back({std::move(relative), length});
  }
}

// Works through files_ until it is empty, a copy goes to the thread pool, or the cleaner state
// turns inactive. A failed file is reported and passed over; a failure to make its parent
// directory ends the run unless a link caused it.
void DirCopyerImpl::CopyNext() {
  // A loop, not a recursion: files copied at once follow one another here.
  while (active_.load()) {
    if (files_.empty()) {
      Finish();
      return;
    }
    File file = std::move(files_.front());
    files_.pop_front();
    relative_path_ = std::move(file.relative);
    source_path_ = util::file::MakeFilePath(request_->src_dir, relative_path_);
    // The total stays as it was, so with 5 files collected and one gone, the run ends with 4 of 5
    // done and error 1.
    if (!util::file::IsFileExist(source_path_))
      continue;  // vanished since it was collected: not counted
    destination_path_ = util::file::MakeFilePath(request_->dst_dir, relative_path_);
    int made = MakeParent(relative_path_);
    if (made == UV_ELOOP || made == UV_ENOTDIR) {
      XQT_LOG(3) << "copy file [" << source_path_ << "] to [" << destination_path_
                 << "]  error: a link is in the way";
      Report(false);
      continue;
    }
    if (made < 0) {
      XQT_LOG(3) << "make dir for [" << destination_path_ << "] error:" << uv_err_name(made);
      Finish();
      return;
    }
    // A file of exactly 65536 bytes is still copied here; one of 65537 goes to the thread pool.
    if (file.size <= kCopyAtOnce) {
      Report(CopyAtOnce());
      continue;
    }
    if (StartCopy())
      return;  // OnCopied goes on
    Report(false);
  }
}

// The target root is opened once per run and kept in destination_fd_; each file's parent is then
// reached from that descriptor, component by component. The parent's own descriptor only proves
// that the path can be used, and is closed at once.
int DirCopyerImpl::MakeParent(const std::string& relative) {
  if (destination_fd_ < 0) {
    util::file::EnsureDirExist(util::file::EnsureDirPathWithSlash(request_->dst_dir));
    destination_fd_ = xqt::platform::OpenDirectory(request_->dst_dir);
    if (destination_fd_ < 0)
      return destination_fd_;
  }
  int fd = xqt::platform::OpenDirectoryBeneath(destination_fd_, ParentComponents(relative), true);
  if (fd < 0)
    return fd;
  xqt::platform::CloseDescriptor(fd);
  return 0;
}

bool DirCopyerImpl::CopyAtOnce() {
  const std::string part = PartPath(destination_path_);
  // A stale part file, or a link planted in its place, goes first: the
  // exclusive copy never writes through either.
  UnlinkSync(part);
  uv_fs_t copy;
  int result = uv_fs_copyfile(nullptr, &copy, source_path_.c_str(), part.c_str(),
                              UV_FS_COPYFILE_EXCL, nullptr);
  uv_fs_req_cleanup(&copy);
  return PlacePart(result);
}

bool DirCopyerImpl::StartCopy() {
  const std::string part = PartPath(destination_path_);
  // The exclusive flag makes the copy fail if the part file exists, so a leftover has to go first.
  // The result is ignored, as usually there is nothing to remove.
  UnlinkSync(part);
  uv_loop_t* loop = base::threading::EventLoopOf(work_looper_, "dir copyer");
  // The request holds a strong reference, which keeps this object alive until OnCopied. The local
  // part path may go sooner, because libuv copies the paths of an asynchronous call.
  CopyRequest request(shared_from_this());
  int started = loop ? request.Submit([&](uv_fs_t* fs) {
    return uv_fs_copyfile(loop, fs, source_path_.c_str(), part.c_str(), UV_FS_COPYFILE_EXCL,
                          &DirCopyerImpl::OnCopied);
  })
                     : UV_EINVAL;
  if (started < 0) {
    XQT_LOG(3) << "copy file [" << source_path_ << "] to [" << destination_path_
               << "]  error:" << uv_err_name(started);
    return false;
  }
  return true;
}

void DirCopyerImpl::OnCopied(uv_fs_t* fs) {
  int result = static_cast<int>(fs->result);
  // The result was read first, as fs is not touched once Adopt has taken the request back. The
  // reference moved out here keeps the object alive for the rest of the callback.
  std::shared_ptr<DirCopyerImpl> self = std::move(CopyRequest::Adopt(fs).held());
  XQT_DCHECK_CALLED_ON(self->work_looper_);
  // Must precede PlacePart: after Stop, Reset may already have emptied the paths it works with.
  if (!self->active_.load())
    return;
  self->Report(self->PlacePart(result));
  self->CopyNext();
}

// Takes the copy's result, so both copy paths share one ending: 0 goes on to the rename, while a
// negative code skips it. Either failure is logged and removes the part file.
bool DirCopyerImpl::PlacePart(int copied) {
  const std::string part = PartPath(destination_path_);
  int result = copied;
  if (result == 0) {
    // The rename replaces whatever is at the target, a link included,
    // without following it.
    uv_fs_t rename;
    result = uv_fs_rename(nullptr, &rename, part.c_str(), destination_path_.c_str(), nullptr);
    uv_fs_req_cleanup(&rename);
  }
  if (result == 0)
    return true;
  XQT_LOG(3) << "copy file [" << source_path_ << "] to [" << destination_path_
             << "]  error:" << uv_err_name(result);
  UnlinkSync(part);
  return false;
}

void DirCopyerImpl::Report(bool ok) {
  if (!active_.load())
    return;
  ++done_;
  // Paths and counts are captured by value, since the task may run on the callback looper after
  // CopyNext has moved on to another file.
  Notify([src = source_path_, dst = destination_path_, total = total_, done = done_,
          ok](DirCopyer::Delegate* delegate) {
    delegate->OnDirCopyProgress(src, dst, static_cast<unsigned>(total), static_cast<unsigned>(done),
                                ok);
  });
}

void DirCopyerImpl::Finish() {
  CloseDestination();
  if (!active_.load())
    return;
  DirCopyer::Response response;
  // done_ counts failed copies too, so this shows files never processed: 10 collected and 3
  // processed before a directory failure give error 1. Single failures show only in their progress
  // call.
  response.error = done_ != total_ ? 1 : 0;
  response.total = total_;
  response.done = done_;
  response.dst_dir = request_->dst_dir;
  Notify([response](DirCopyer::Delegate* delegate) { delegate->OnDirCopyEnd(response); });
}

void DirCopyerImpl::CloseDestination() {
  if (destination_fd_ >= 0)
    xqt::platform::CloseDescriptor(destination_fd_);
  // Makes a repeated call harmless, as Reset, Finish and the destructor all come here, and has
  // MakeParent reopen the root in the next run.
  destination_fd_ = -1;
}

void DirCopyerImpl::Notify(std::function<void(DirCopyer::Delegate*)> call) {
  if (!active_.load())
    return;
  // Without a callback looper the delegate runs right here, on the current thread. The recursive
  // mutex lets it call Stop from inside the callback.
  if (!callback_looper_) {
    base::MutexLock guard(lock_);
    if (delegate_)
      call(delegate_);
    return;
  }
  std::weak_ptr<DirCopyerImpl> weak = weak_from_this();
  callback_looper_->Execute([weak, call = std::move(call)] {
    auto self = weak.lock();
    if (!self)
      return;
    // The delegate is read when the task runs, not when it was queued, so events still waiting at
    // the time of Stop are dropped.
    base::MutexLock guard(self->lock_);
    if (self->delegate_)
      call(self->delegate_);
  });
}

}  // namespace base::file
