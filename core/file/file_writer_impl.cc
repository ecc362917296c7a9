/*
 * Writes a file on a looper's thread: FileWriterImpl does the blocking open, close and truncate,
 * and FileWriterAsyncImpl adds a queue of event-loop writes. Open, Write, Truncate and a graceful
 * Close hand a step to Schedule, and the steps fill queue_. TryWriteFromQueue takes from it while
 * idle_ says that no write is in flight. A finished write returns through OnUvWrite to
 * OnWriteDone, which reports it and turns to the queue again. Failure or a graceful close sets
 * finished_ and reports through OnFileClose.
 */
#include "core/file/file_writer_impl.h"

#include <utility>

#include "core/file/file_job_support.h"
#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "core/threading/uv_request.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/file_utils.h"

namespace base::file {
namespace {

// Buffers merged into one vectored write.
constexpr size_t kMaxBuffersPerWrite = 4;

const char* NameOf(int code) {
  return code < 0 ? uv_err_name(code) : "nullptr";
}

}  // namespace

// --- FileWriterImpl ---------------------------------------------------------

FileWriterImpl::FileWriterImpl(std::shared_ptr<FileWriter::Request> request)
    : position_(request->offset),
      file_handle_(request->file_handle),
      request_(std::move(request)) {}

FileWriterImpl::~FileWriterImpl() {
  // Only when the looper dropped the close step (it quit).
  if (file_handle_ >= 0)
    CloseSync();
}

int FileWriterImpl::OpenSync() {
  // A handle given in the request counts as open. The path goes unused and appending_ is left
  // alone, so such writes go to position_.
  if (file_handle_ >= 0)
    return 0;
  // The file-map hint has no counterpart here.
  int flags = UV_FS_O_CREAT | UV_FS_O_RDWR;
  if (request_->offset == -1)
    flags |= UV_FS_O_APPEND;
  int fd = OpenFileForJob(request_->path, flags, 0600, request_->exclusive);
  if (fd < 0) {
    XQT_LOG(3) << "open error:" << NameOf(fd);
    return fd;
  }
  file_handle_ = fd;
  appending_ = request_->offset == -1;
  return 0;
}

int FileWriterImpl::CloseSync() {
  int result = util::file::CloseFile(file_handle_);
  if (result == 0) {
    // Cleared so that a later close cannot hit a number the system has since given to another
    // file.
    file_handle_ = -1;
  } else if (result != -1) {
    XQT_LOG(3) << "close error:" << NameOf(result);
    // Closing again would not help; the number is no longer ours.
    file_handle_ = -1;
  }
  return result;
}

int FileWriterImpl::TruncateSync(int64_t size) {
  int result = util::file::TruncateFile(file_handle_, size);
  if (result < 0) {
    XQT_LOG(3) << "write error:" << uv_strerror(result);
    return result;
  }
  // Shrinking pulls the position back to the new end: from 500 to 200 for a size of 200. Growing
  // leaves it alone, except in append mode, where the next write lands at the end.
  if (position_ > size || appending_)
    position_ = size;
  return 0;
}

// --- FileWriterAsyncImpl ----------------------------------------------------

// The buffers of one write and how many of their bytes are written already
// (a short write continues with the rest).
struct FileWriterAsyncImpl::WriteData {
  std::shared_ptr<FileWriterAsyncImpl> writer;
  std::shared_ptr<BufferVector> buffers;
  // Counted across all the buffers together, not within one.
  size_t done = 0;
};

FileWriterAsyncImpl::FileWriterAsyncImpl(std::shared_ptr<FileWriter::Request> request,
                                         std::shared_ptr<base::threading::Looper> looper,
                                         FileWriter* writer,
                                         FileWriter::Delegate* delegate)
    : FileWriterImpl(std::move(request)),
      loop_(base::threading::EventLoopOf(looper)),
      delegate_(delegate),
      writer_(writer),
      looper_(std::move(looper)) {}

FileWriterAsyncImpl::~FileWriterAsyncImpl() = default;

std::shared_ptr<FileWriterAsyncImpl> FileWriterAsyncImpl::Self() {
  return std::static_pointer_cast<FileWriterAsyncImpl>(shared_from_this());
}

// The answer can go stale before the step runs, so DoWrite and DoTruncate test active_ and
// finished_ again. They leave out close_asked_, because writes accepted before the close must
// still go out.
bool FileWriterAsyncImpl::Refused() const {
  return !active_.load() || close_asked_.load() || finished_.load() || !loop_;
}

bool FileWriterAsyncImpl::Schedule(Step step, bool keep_alive) {
  // A call made from a delegate's report is kept and runs right after the current step, without a
  // trip through the looper. If a posted step is still waiting, this one is posted too, or it
  // would overtake it.
  if (base::threading::LooperThread::IsCurrentLooper(looper_) && in_step_ && posted_.load() == 0) {
    kept_.push_back(std::move(step));
    return true;
  }
  // Raised before posting, because the step may run and lower it before PostRunnable returns.
  posted_.fetch_add(1);
  std::shared_ptr<FileWriterAsyncImpl> strong;
  if (keep_alive)
    strong = Self();
  std::weak_ptr<FileWriterAsyncImpl> weak = Self();
  uint64_t id = looper_->PostRunnable(
      [weak, strong, step = std::move(step)] {
        std::shared_ptr<FileWriterAsyncImpl> self = strong ? strong : weak.lock();
        if (!self)
          return;
        self->posted_.fetch_sub(1);
        self->RunStep([&] { step(*self); });
      },
      0);
  if (id == 0)
    posted_.fetch_sub(1);
  return id != 0;
}

void FileWriterAsyncImpl::RunStep(const std::function<void()>& step) {
  // Every caller holds a strong reference, so the writer outlives the loop.
  if (in_step_) {
    step();
    return;
  }
  in_step_ = true;
  step();
  // Kept steps wait until the running one is done, so a Write made inside OnFileWrite does not
  // enter the queue code halfway through. A step may keep further ones, hence the fresh test each
  // time.
  while (!kept_.empty()) {
    Step next = std::move(kept_.front());
    kept_.pop_front();
    next(*this);
  }
  in_step_ = false;
}

bool FileWriterAsyncImpl::Open() {
  if (!active_.load())
    return false;
  if (!loop_) {
    base::threading::EventLoopOf(looper_, "file writer");  // logs the misuse
    return false;
  }
  // True from Open means only that the step was taken; the outcome arrives as OnFileOpen or
  // OnFileClose.
  if (opened_.exchange(true)) {
    XQT_LOG(1) << "file writer opened twice";
    return false;
  }
  return Schedule([](FileWriterAsyncImpl& self) { self.DoOpen(); });
}

int FileWriterAsyncImpl::Write(FileWriter::BufferList buffers) {
  if (Refused())
    return -1;
  // A null list becomes an empty one, which DoWrite logs and drops, so the call still returns 0.
  // That value means accepted, not written.
  std::shared_ptr<BufferVector> shared(buffers ? buffers.release() : new BufferVector());
  return Schedule([shared](FileWriterAsyncImpl& self) { self.DoWrite(shared); }) ? 0 : -1;
}

bool FileWriterAsyncImpl::Close(bool force) {
  if (!active_.load())
    return false;
  if (force) {
    {
      // Reports are made with this lock held, so none can start with the old delegate once this
      // block is done.
      base::MutexLock guard(lock_);
      delegate_ = nullptr;
      writer_ = nullptr;
      active_.store(false);
    }
    auto self = Self();
    // The file handle and idle_ belong to the looper's thread, so the close is done there.
    looper_->Execute([self] {
      // A write in flight closes the file when it completes.
      if (self->idle_)
        self->CloseSync();
    });
    return true;
  }
  if (close_asked_.exchange(true))
    return true;
  // A strong reference: the close happens even when the caller lets go.
  Schedule([](FileWriterAsyncImpl& self) { self.DoGracefulClose(); }, true);
  return true;
}

int FileWriterAsyncImpl::Truncate(int64_t size) {
  if (Refused() || size < 0)
    return -1;
  return Schedule([size](FileWriterAsyncImpl& self) { self.DoTruncate(size); }) ? 0 : -1;
}

void FileWriterAsyncImpl::DoOpen() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load() || finished_.load())
    return;
  int result = OpenSync();
  if (result < 0) {
    finished_.store(true);
    NotifyClose(result);
    return;
  }
  // Starting from the file's size makes the reported positions real offsets: 10 bytes added to a
  // file of 100 report 110.
  if (request_->offset == -1) {
    uint64_t size = 0;
    result = util::file::GetFileLength(file_handle_, size);
    if (result < 0) {
      XQT_LOG(3) << "fstat error:" << NameOf(result);
      Fail(result);
      return;
    }
    position_ = static_cast<int64_t>(size);
  }
  base::MutexLock guard(lock_);
  if (delegate_)
    delegate_->OnFileOpen(writer_, position_);
}

void FileWriterAsyncImpl::DoWrite(const std::shared_ptr<BufferVector>& buffers) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load()) {
    XQT_LOG(3) << "is not valid";
    return;
  }
  if (finished_.load())
    return;
  if (buffers->empty()) {
    XQT_LOG(1) << "buffer list should not be empty!";
    return;
  }
  // Null and empty buffers must stay out of the queue, where an item without a buffer stands for a
  // truncate.
  for (auto& buffer : *buffers) {
    if (buffer && !buffer->empty())
      queue_.push_back(Item{std::move(buffer), -1});
  }
  TryWriteFromQueue();
}

void FileWriterAsyncImpl::DoTruncate(int64_t size) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load() || finished_.load())
    return;
  queue_.push_back(Item{nullptr, size});
  TryWriteFromQueue();
}

void FileWriterAsyncImpl::DoGracefulClose() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (close_pending_)
    return;
  // With a write in flight this only leaves the mark; OnWriteDone comes back to the queue, which
  // closes the file once it is empty.
  close_pending_ = true;
  TryWriteFromQueue();
}

// Truncates are done on the spot and the loop goes on; a started write ends it until OnWriteDone
// calls again.
void FileWriterAsyncImpl::TryWriteFromQueue() {
  while (idle_ && active_.load() && !finished_.load()) {
    if (queue_.empty()) {
      if (close_pending_)
        CloseAndNotify();
      return;
    }
    if (!queue_.front().buffer) {
      int64_t size = queue_.front().truncate_to;
      queue_.pop_front();
      int result = TruncateSync(size);
      if (result < 0) {
        Fail(result);
        return;
      }
      continue;
    }
    auto data = std::make_shared<WriteData>();
    data->writer = Self();
    data->buffers = std::make_shared<BufferVector>();
    // Merging stops at a truncate to keep the order. Five buffers followed by a truncate become a
    // write of four, a write of one, then the truncate.
    while (!queue_.empty() && queue_.front().buffer &&
           data->buffers->size() < kMaxBuffersPerWrite) {
      data->buffers->push_back(std::move(queue_.front().buffer));
      queue_.pop_front();
    }
    StartWrite(data);
    return;
  }
}

bool FileWriterAsyncImpl::StartWrite(const std::shared_ptr<WriteData>& data) {
  if (!loop_) {
    Fail(UV_EINVAL);
    return false;
  }
  uv_buf_t slices[kMaxBuffersPerWrite];
  unsigned int count = 0;
  // Finds where a short write stopped. With buffers of 100 and 50 bytes and 120 done, the first is
  // passed over and the second gives its last 30 bytes.
  size_t skip = data->done;
  for (auto& buffer : *data->buffers) {
    size_t size = buffer->size();
    if (skip >= size) {
      skip -= size;
      continue;
    }
    slices[count++] = uv_buf_init(reinterpret_cast<char*>(buffer->data()) + skip,
                                  static_cast<unsigned int>(size - skip));
    skip = 0;
  }
  int64_t offset = appending_ ? -1 : position_;
  WriteRequest request(data);
  int started = request.Submit([&](uv_fs_t* fs) {
    return uv_fs_write(loop_, fs, file_handle_, slices, count, offset,
                       &FileWriterAsyncImpl::OnUvWrite);
  });
  if (started < 0) {
    XQT_LOG(3) << "write error:" << NameOf(started);
    Fail(started);
    return false;
  }
  // Setting this after the submit is in time, as the completion runs on this same thread in a
  // later turn of the loop.
  idle_ = false;
  return true;
}

void FileWriterAsyncImpl::OnUvWrite(uv_fs_t* fs) {
  ssize_t result = fs->result;
  std::shared_ptr<WriteData> data = std::move(WriteRequest::Adopt(fs).held());
  // The data keeps the writer and the buffers alive through the call.
  data->writer->RunStep([&data, result] { data->writer->OnWriteDone(data, result); });
}

void FileWriterAsyncImpl::OnWriteDone(const std::shared_ptr<WriteData>& data, ssize_t result) {
  XQT_DCHECK_CALLED_ON(looper_);
  idle_ = true;
  if (!active_.load()) {
    CloseSync();  // the close a forced Close deferred
    return;
  }
  size_t total = 0;
  for (const auto& buffer : *data->buffers)
    total += buffer->size();
  size_t wanted = total - data->done;
  // Zero bytes written while some were wanted is treated as an I/O error; retrying could go on
  // forever.
  if (result < 0 || (result == 0 && wanted != 0)) {
    int code = result < 0 ? static_cast<int>(result) : UV_EIO;
    XQT_LOG(3) << "write error:" << NameOf(code);
    Fail(code);
    return;
  }
  if (position_ < 0)
    position_ = 0;
  position_ += result;
  data->done += static_cast<size_t>(result);
  {
    base::MutexLock guard(lock_);
    if (delegate_)
      delegate_->OnFileWrite(writer_, result, position_);
  }
  // The delegate may have force-closed the writer during its report, and then nothing more may be
  // started.
  if (!active_.load() || finished_.load())
    return;
  if (data->done < total) {
    // A short write: the rest goes first, so nothing is skipped.
    StartWrite(data);
    return;
  }
  TryWriteFromQueue();
}

void FileWriterAsyncImpl::Fail(int code) {
  // Set before the report, so a Write or Truncate made from inside OnFileClose is refused.
  finished_.store(true);
  queue_.clear();
  CloseSync();
  NotifyClose(code);
}

void FileWriterAsyncImpl::CloseAndNotify() {
  finished_.store(true);
  if (file_handle_ < 0) {
    // Closed without ever being opened.
    NotifyClose(UV_EBADF);
    return;
  }
  int result = CloseSync();
  // A failed close may have lost written data: no success then.
  NotifyClose(result < 0 && result != -1 ? result : position_);
}

// The delegate gets a negative code on failure and the final position on success. After a forced
// close there is no delegate left to tell.
void FileWriterAsyncImpl::NotifyClose(int64_t result) {
  base::MutexLock guard(lock_);
  if (delegate_)
    delegate_->OnFileClose(writer_, result);
}

}  // namespace base::file
