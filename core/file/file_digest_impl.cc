/*
 * Computes a file's MD5 as a FileReader delivers it, and hands one response to the callback at the
 * end. OnReadStart prepares the digest, OnReadData takes the chunks in order, and OnReadEnd
 * finishes and reports. reader_lock_ guards the reader and the stopped flag, lock_ guards the
 * callback, and the digest state belongs to the looper's thread.
 */
#include "core/file/file_digest_impl.h"

#include <cstring>
#include <utility>

#include "core/threading/event_loop_of.h"
#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"
#include "xqt/utils/crypto.h"

namespace base::file {
FileDigestImpl::FileDigestImpl(std::shared_ptr<FileDigest::Request> request,
                               std::shared_ptr<base::threading::Looper> looper,
                               FileDigest::Callback callback)
    : callback_(std::move(callback)), request_(std::move(request)), looper_(std::move(looper)) {}

// The reader knows this object only as a raw delegate pointer, so it has to be stopped before the
// members go.
FileDigestImpl::~FileDigestImpl() {
  std::shared_ptr<FileReader> reader;
  {
    base::MutexLock guard(reader_lock_);
    reader = std::move(reader_);
  }
  if (reader)
    reader->Stop();
}

void FileDigestImpl::Start() {
  base::MutexLock guard(reader_lock_);
  if (stopped_ || reader_) {
    XQT_LOG(1) << "file digest started twice or after Stop: " << request_->path;
    return;
  }
  auto reader_request = std::make_unique<FileReader::Request>();
  reader_request->path = request_->path;
  // Others may hold the file (the downloader's writer does): read it
  // without the exclusive lock.
  reader_request->exclusive = false;
  reader_ = CreateFileReader(std::move(reader_request), looper_, this);
  reader_->Start();
}

void FileDigestImpl::Stop() {
  {
    // From another thread this waits for a running callback to finish; the lock is recursive, so
    // the callback itself may call Stop.
    base::MutexLock guard(lock_);
    callback_ = nullptr;
  }
  std::shared_ptr<FileReader> reader;
  {
    base::MutexLock guard(reader_lock_);
    // reader_ is null again after Stop, so only this flag keeps a later Start from creating a new
    // reader.
    stopped_ = true;
    reader = std::move(reader_);
  }
  // Outside our locks: the reader's lock is held around its calls into us.
  if (reader)
    reader->Stop();
  auto self = shared_from_this();
  // The check handle may only be touched on the loop's thread, so closing it is left to the
  // looper, with self keeping the object alive until then.
  looper_->Execute([self] { self->CloseHashTurn(); });
}

void FileDigestImpl::OnReadStart(FileReader*, int64_t) {
  XQT_DCHECK_CALLED_ON(looper_);
  // Without kMd5 the context stays null: the file is still read to its end, and the response then
  // carries no md5.
  if (!(request_->type & FileDigest::kMd5))
    return;
  md5_.reset(EVP_MD_CTX_new());
  if (!md5_ || EVP_DigestInit_ex(md5_.get(), EVP_md5(), nullptr) != 1) {
    XQT_LOG(3) << "md5 init error:" << request_->path;
    md5_failed_ = true;
    return;
  }
  OpenHashTurn();
}

void FileDigestImpl::OnReadData(FileReader*, const char* data, size_t length) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!md5_ || md5_failed_)
    return;
  // The digest depends on byte order, so an earlier chunk still waiting must go in before this
  // one.
  HashPending();
  if (!check_ || check_->IsClosing() || uv_check_start(check_->get(), &OnCheck) != 0) {
    Update(data, length);
    return;
  }
  // The buffer only grows, and pending_length_ says how much of it counts: after a chunk of 65536
  // bytes, one of 100 leaves the size at 65536 and sets the length to 100.
  if (pending_.size() < length)
    pending_.resize(length);
  std::memcpy(pending_.data(), data, length);
  pending_length_ = length;
}

void FileDigestImpl::Update(const char* data, size_t length) {
  if (md5_failed_ || EVP_DigestUpdate(md5_.get(), data, length) == 1)
    return;
  XQT_LOG(3) << "md5 update error:" << request_->path;
  md5_failed_ = true;
}

void FileDigestImpl::HashPending() {
  if (pending_length_ == 0)
    return;
  size_t length = pending_length_;
  pending_length_ = 0;
  if (md5_)
    Update(pending_.data(), length);
}

void FileDigestImpl::OpenHashTurn() {
  uv_loop_t* loop = base::threading::EventLoopOf(looper_);
  if (check_ || !loop)
    return;
  // Without it every chunk is hashed in OnReadData.
  check_ = HashTurn::Open(loop, &uv_check_init, shared_from_this(), &OnHashTurnClosed);
}

void FileDigestImpl::CloseHashTurn() {
  // This drops an unhashed chunk, which is why OnReadEnd hashes it before coming here.
  pending_length_ = 0;
  if (!check_)
    return;
  HashTurn* turn = check_;
  check_ = nullptr;
  // Its close callback drops the reference it holds.
  turn->Close();
}

void FileDigestImpl::OnCheck(uv_check_t* handle) {
  FileDigestImpl* self = HashTurn::From(handle)->held().get();
  XQT_DCHECK_CALLED_ON(self->looper_);
  // A started check handle fires on every loop iteration; stopping it makes it run once per chunk,
  // and OnReadData starts it again.
  uv_check_stop(handle);
  self->HashPending();
}

void FileDigestImpl::OnHashTurnClosed(HashTurn* turn) {
  // Closed by a looper that shuts down: a chunk still pending is hashed by
  // the next report of the reader.
  FileDigestImpl* self = turn->held().get();
  if (self->check_ == turn)
    self->check_ = nullptr;
}

void FileDigestImpl::OnReadEnd(FileReader*, int result, const char*) {
  // The reader reports the end right after its last chunk, before the loop can reach the check
  // handle, so that chunk is usually still pending here.
  if (result == 0 && md5_)
    HashPending();
  CloseHashTurn();
  std::unique_ptr<FileDigest::Response> response;
  // The response stays null after a read error or a failed digest, and the callback is called with
  // that null.
  if (result == 0 && !md5_failed_) {
    response = std::make_unique<FileDigest::Response>();
    if (md5_) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      if (EVP_DigestFinal_ex(md5_.get(), digest, &length) == 1) {
        // An MD5 is 16 bytes, so length is 16 and the text has 32 hex digits.
        response->md5 = std::make_unique<std::string>(util::crypto::EncodeHex(digest, length));
      } else {
        XQT_LOG(3) << "md5 final error:" << request_->path;
        response.reset();
      }
    }
  }
  md5_.reset();
  // The callback may destroy the job that owns us.
  auto self = shared_from_this();
  base::MutexLock guard(lock_);
  // A copy runs: Stop from inside the callback empties callback_.
  FileDigest::Callback callback = callback_;
  if (callback)
    callback(response.get());
}

}  // namespace base::file
