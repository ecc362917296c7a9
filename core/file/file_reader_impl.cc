/*
 * Reads a file chunk by chunk on the looper's thread and tells the delegate of the start, each
 * chunk and the end. DoOpen leads to DoRead, whose completion passes through OnUvRead and
 * OnReadDone to HandleChunk, which reads again by itself when auto_read is set and otherwise waits
 * for Read. lock_ covers the delegate calls, and active_ turns steps that arrive after Stop into
 * no-ops.
 */
#include "core/file/file_reader_impl.h"

#include <utility>

#include "core/file/file_job_support.h"
#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "core/threading/uv_request.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/file_utils.h"

namespace base::file {

FileReaderImpl::FileReaderImpl(std::unique_ptr<FileReader::Request> request,
                               std::shared_ptr<base::threading::Looper> looper,
                               FileReader* reader,
                               FileReader::Delegate* delegate)
    : reader_(reader),
      delegate_(delegate),
      looper_(std::move(looper)),
      request_(std::move(request)) {}

FileReaderImpl::~FileReaderImpl() {
  if (file_handle_ != -1) {
    // Only when the looper dropped the close step (it quit).
    XQT_LOG(1) << "file_handle_ = " << file_handle_;
    util::file::CloseFile(file_handle_);
  }
}

template <typename Step>
void FileReaderImpl::RunStep(Step&& step) {
  // A step entered while another runs leaves the kept read to the outer one, which alone owns the
  // loop below.
  if (in_step_) {
    step();
    return;
  }
  in_step_ = true;
  step();
  // A loop, because DoRead can itself call the delegate (an empty file, a failed start) and that
  // call may ask for another read.
  while (read_kept_) {
    read_kept_ = false;
    DoRead();
  }
  in_step_ = false;
}

void FileReaderImpl::Start() {
  XQT_LOG(7) << "Start read file:" << request_->path << ".";
  if (Post(&FileReaderImpl::DoOpen) || !active_.load())
    return;
  // No looper will ever open the file (none was given, or it quit), so no
  // step can race this one: the failure is reported here, at once.
  HandleError(UV_ECANCELED);
}

void FileReaderImpl::Read() {
  if (!active_.load())
    return;
  // The thread test comes first since in_step_ may only be looked at on the looper's thread. A
  // posted step still waiting forces this read to queue behind it, which keeps the order. Several
  // Reads within one step collapse into one.
  if (base::threading::LooperThread::IsCurrentLooper(looper_) && in_step_ && posted_.load() == 0) {
    read_kept_ = true;
    return;
  }
  Post(&FileReaderImpl::DoRead);
}

bool FileReaderImpl::Post(void (FileReaderImpl::*step)()) {
  // Counted before posting, because the looper may run the step before PostRunnable returns; a
  // refusal takes the count back.
  posted_.fetch_add(1);
  auto self = shared_from_this();
  if (looper_->PostRunnable(
          [self, step] {
            self->posted_.fetch_sub(1);
            self->RunStep([&] { (self.get()->*step)(); });
          },
          0) == 0) {
    posted_.fetch_sub(1);
    XQT_LOG(3) << "looper " << looper_->Name() << " refused to read " << request_->path;
    return false;
  }
  return true;
}

void FileReaderImpl::Stop() {
  {
    // Waits for a delegate call running on another thread, so the delegate is not used once Stop
    // has returned. The recursive lock lets the delegate call Stop itself.
    base::MutexLock guard(lock_);
    delegate_ = nullptr;
    reader_ = nullptr;
  }
  if (!active_.exchange(false))
    return;
  auto self = shared_from_this();
  looper_->Execute([self] {
    // A read in flight closes the handle when it completes.
    if (!self->reading_)
      self->CloseHandle();
  });
}

void FileReaderImpl::DoOpen() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load())
    return;
  loop_ = base::threading::EventLoopOf(looper_, "file reader");
  if (!loop_) {
    HandleError(UV_EINVAL);
    return;
  }
  int fd = OpenFileForJob(request_->path, UV_FS_O_RDONLY, 0600, request_->exclusive);
  if (fd < 0) {
    HandleError(fd);
    return;
  }
  // Stored before the length is asked for, so that HandleError closes it if that fails.
  file_handle_ = fd;
  uint64_t size = 0;
  int result = util::file::GetFileLength(file_handle_, size);
  if (result < 0) {
    HandleError(result);
    return;
  }
  // The size is fixed here: bytes appended to the file later are not read.
  file_size_ = static_cast<int64_t>(size);
  {
    base::MutexLock guard(lock_);
    if (delegate_)
      delegate_->OnReadStart(reader_, file_size_);
  }
  // If OnReadStart called Stop, DoRead sees the cleared active_ and returns.
  if (request_->auto_read)
    DoRead();
}

void FileReaderImpl::DoRead() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load() || reading_ || ended_ || file_handle_ == -1)
    return;
  if (bytes_read_ >= file_size_) {
    // Only an empty file gets here unread: it ends like any other file.
    HandleChunk(0);
    return;
  }
  if (!buffer_)
    buffer_ = std::make_unique<std::vector<char>>(request_->chunk_size > 0 ? request_->chunk_size
                                                                           : 65536);
  // The last read is cut to what is left: with a 65536-byte buffer, a file of 150000 bytes is read
  // as 65536, 65536 and 18928 when no read comes back short.
  int64_t remaining = file_size_ - bytes_read_;
  size_t length = buffer_->size();
  if (remaining < static_cast<int64_t>(length))
    length = static_cast<size_t>(remaining);
  ReadRequest request(shared_from_this());
  // libuv copies the slice itself but not the bytes it points to; buffer_ stays valid because the
  // request holds this object.
  uv_buf_t slice = uv_buf_init(buffer_->data(), static_cast<unsigned int>(length));
  int started = request.Submit([&](uv_fs_t* fs) {
    return uv_fs_read(loop_, fs, file_handle_, &slice, 1, bytes_read_, &FileReaderImpl::OnUvRead);
  });
  if (started < 0) {
    HandleError(started);
    return;
  }
  // Setting this after the submit is early enough, since the completion can only run later on this
  // same thread.
  reading_ = true;
}

void FileReaderImpl::OnUvRead(uv_fs_t* fs) {
  ssize_t result = fs->result;
  // The reference moves from the request into a local, which keeps the object alive through the
  // whole step even if the delegate drops its last other owner.
  std::shared_ptr<FileReaderImpl> self = std::move(ReadRequest::Adopt(fs).held());
  self->RunStep([&] { self->OnReadDone(result); });
}

void FileReaderImpl::OnReadDone(ssize_t result) {
  XQT_DCHECK_CALLED_ON(looper_);
  reading_ = false;
  if (!active_.load()) {
    CloseHandle();  // the close Stop deferred
    return;
  }
  if (result < 0) {
    HandleError(static_cast<int>(result));
  } else if (result == 0) {
    // The file shrank below the size found at open: reading the same
    // offset again would never end.
    HandleError(UV_EOF);
  } else {
    HandleChunk(static_cast<size_t>(result));
  }
}

void FileReaderImpl::HandleChunk(size_t length) {
  if (length != 0) {
    // Advances by what was really read, so after a short read the next one continues at the right
    // offset.
    bytes_read_ += static_cast<int64_t>(length);
    base::MutexLock guard(lock_);
    if (delegate_)
      delegate_->OnReadData(reader_, buffer_->data(), length);
  }
  if (!active_.load())
    return;  // stopped from inside OnReadData; its close step ran already
  if (bytes_read_ >= file_size_) {
    // The file is closed and ended_ set before the delegate hears of it: the descriptor is already
    // released inside OnReadEnd, and a Read made there has no effect.
    CloseHandle();
    ended_ = true;
    base::MutexLock guard(lock_);
    if (delegate_)
      delegate_->OnReadEnd(reader_, 0, "");
    return;
  }
  if (request_->auto_read)
    DoRead();
}

// Every failure reaches the delegate as result 1, with the libuv name and text only in the
// message. It ends the reader for good, as ended_ blocks further reads.
void FileReaderImpl::HandleError(int code) {
  std::string message = ErrorMessage(code);
  XQT_LOG(3) << "Read file error:" << message << "!" << request_->path;
  CloseHandle();
  ended_ = true;
  base::MutexLock guard(lock_);
  if (delegate_)
    delegate_->OnReadEnd(reader_, 1, message.c_str());
}

void FileReaderImpl::CloseHandle() {
  // The -1 mark makes a second close harmless, as when Stop follows a finished read.
  if (file_handle_ == -1)
    return;
  util::file::CloseFile(file_handle_);
  file_handle_ = -1;
}

}  // namespace base::file
