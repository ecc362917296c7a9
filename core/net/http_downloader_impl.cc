/*
 * Downloads one URL into a temporary file, checks it and renames it to its target, resuming an
 * interrupted download where it can. Start posts DownloadStep to the looper; opening the writer
 * triggers the request, response bodies are queued to the writer, and closing it leads through
 * Verify and OnVerified to MoveIntoPlace and Complete. Failures after the start pass through Fail,
 * which releases writer and client before reporting. Client, writer and digest are handled on the
 * looper, while lock_ guards delegate_ against a Cancel from another thread. A validator kept
 * beside the temporary file ties its bytes to one version of the remote file.
 */
#include "core/net/http_downloader_impl.h"

#include <uv.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "core/net/http_client_wrapper.h"
#include "core/net/http_text.h"
#include "core/net/owned_file.h"
#include "core/threading/looper_checker.h"
#include "platform/file_lock.h"
#include "platform/file_mode.h"
#include "xqt/analyser/analytics.h"
#include "xqt/log/logging.h"
#include "xqt/net/http_request.h"
#include "xqt/net/url.h"
#include "xqt/utils/crypto.h"
#include "xqt/utils/file_utils.h"

namespace base::net {

namespace {

constexpr int kTmpAttempts = 100;
// A longer validator is not kept: no resume relies on it.
constexpr size_t kMaxValidator = 4096;

// uv_err_name_r: uv_err_name allocates, never to be freed, the text of a
// code it does not know, such as the client's own -401.
std::string ErrorName(int code) {
  if (code >= 0)
    return "nullptr";
  char name[64];
  // The text goes into the local buffer and is copied into the returned string, so nothing
  // outlives the call.
  return uv_err_name_r(code, name, sizeof(name));
}

// What identifies the version of the file a response carries: its ETag,
// else its Last-Modified date; empty when neither can serve If-Range.
std::string ValidatorOf(HttpResponse* response) {
  // The result is sent back as an If-Range header, hence the ban on line breaks. A weak ETag
  // leaves it empty; there is no second try with Last-Modified.
  std::string validator = response->GetHeader("etag");
  if (validator.empty())
    validator = response->GetHeader("last-modified");
  // A weak ETag cannot serve If-Range.
  if (validator.compare(0, 2, "W/") == 0 || http_text::HasLineBreakOrNul(validator) ||
      validator.size() > kMaxValidator)
    validator.clear();
  return validator;
}

// "bytes START-END/TOTAL" → START, or -1.
int64_t ContentRangeStart(const std::string& value) {
  const std::string prefix = "bytes ";
  if (value.compare(0, prefix.size(), prefix) != 0)
    return -1;
  int64_t start = 0;
  size_t at = prefix.size();
  if (at >= value.size() || value[at] < '0' || value[at] > '9')
    return -1;
  for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
    // Checked before multiplying, so a start too large for int64_t is refused instead of wrapping.
    if (start > (INT64_MAX - 9) / 10)
      return -1;
    start = start * 10 + (value[at] - '0');
  }
  return at < value.size() && value[at] == '-' ? start : -1;
}

// Makes `dir` and its missing ancestors with the modes the umask gives a
// new directory (the library's own MakeDir keeps its directories private).
void MakeDirectories(const std::string& dir) {
  std::vector<std::string> missing;
  // Collects from the deepest directory up to the first that exists; the second loop runs
  // backwards so that each parent is made before its child.
  for (std::string current = dir; !current.empty() && !util::file::IsFileExist(current);
       current = util::file::GetParentDir(current))
    missing.push_back(current);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    uv_fs_t request;
    // With a null callback libuv runs the call synchronously. The result is not looked at: if a
    // directory is still missing, opening the file in it fails and reports that.
    uv_fs_mkdir(nullptr, &request, it->c_str(), 0777, nullptr);
    uv_fs_req_cleanup(&request);
  }
}

}  // namespace

HttpDownloader::Request::Request() = default;
HttpDownloader::Request::Request(const Request&) = default;
HttpDownloader::Request::Request(Request&&) noexcept = default;
HttpDownloader::Request::~Request() = default;
HttpDownloader::Request& HttpDownloader::Request::operator=(const Request&) = default;
HttpDownloader::Request& HttpDownloader::Request::operator=(Request&&) noexcept = default;

HttpDownloader::Delegate::~Delegate() = default;
// Does nothing by default, so a delegate overrides it only if it wants the hint.
void HttpDownloader::Delegate::OnBadConnectionHint(HttpDownloader*,
                                                   const std::string&,
                                                   const std::string&,
                                                   ConnectionErrCode) {}
HttpDownloader::~HttpDownloader() = default;

HttpDownloaderImpl::HttpDownloaderImpl(std::shared_ptr<HttpDownloader::Request> request,
                                       std::shared_ptr<base::threading::Looper> looper,
                                       HttpDownloader::Delegate* delegate)
    : total_(request->file_size),
      delegate_(delegate),
      looper_(std::move(looper)),
      request_(std::move(request)) {
  // Uses request_ because the parameter has been moved from by now. The parts name the temporary
  // file and, later, the numbered alternatives to the target.
  util::file::ParseFullPath(request_->file_path, directory_, base_name_, extension_);
}

HttpDownloaderImpl::~HttpDownloaderImpl() = default;

std::string HttpDownloaderImpl::UrlForLog() const {
  return URL::From(request_->url)->GetUrlForLog();
}

void HttpDownloaderImpl::Start() {
  // A weak pointer, so a queued start does not keep a dropped download alive. The object must be
  // owned by a shared_ptr for this to work.
  std::weak_ptr<HttpDownloaderImpl> weak_self = weak_from_this();
  if (looper_->PostRunnable(
          [weak_self] {
            if (auto self = weak_self.lock())
              self->DownloadStep(true);
          },
          0) != 0)
    return;
  // No looper will ever run the download: the report comes here, at once.
  XQT_LOG(3) << "looper " << looper_->Name() << " refused the download of " << UrlForLog();
  if (Running())
    Complete(kDownloadNotStarted);
}

void HttpDownloaderImpl::Cancel() {
  // The exchange lets one call through; repeated cancels return here.
  if (!active_.exchange(false))
    return;
  {
    // Delegate calls are made with lock_ held, so a call under way on another thread ends first,
    // and none starts once the pointer is cleared.
    base::MutexLock guard(lock_);
    delegate_ = nullptr;
  }
  // Keeps the object alive until client, writer and digest have been stopped on their own looper,
  // even if the caller lets go right after Cancel.
  std::shared_ptr<HttpDownloaderImpl> self = shared_from_this();
  looper_->PostRunnable(
      [self] {
        self->StopClient();
        self->StopWriter();
        if (self->digest_) {
          self->digest_->Stop();
          self->digest_.reset();
        }
      },
      0);
}

// report_start is false when OnVerified comes back here after deleting an unfit existing file, so
// the delegate hears of the start once.
void HttpDownloaderImpl::DownloadStep(bool report_start) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!Running())
    return;
  if (report_start) {
    base::MutexLock guard(lock_);
    if (delegate_)
      delegate_->OnDownloadStart(handle_);
  }
  // Asked again because the download may have been cancelled during the start report.
  if (!Running())
    return;
  // An existing file is checked first and kept if it passes. With overwrite set it is fetched anew
  // without a look.
  if (util::file::IsFileExist(request_->file_path) && !request_->overwrite) {
    Verify(request_->file_path, true);
    return;
  }
  int fd = PrepareTmpFile();
  if (fd < 0) {
    XQT_LOG(3) << "prepare tmp file error";
    Fail(kDownloadTmpFileFailed, fd, nullptr, false);
    return;
  }
  uint64_t size = 0;
  util::file::GetFileLength(fd, size);
  validator_ = size > 0 ? ReadOwnedFile(ValidatorPath(), kMaxValidator) : std::string();
  auto writer_request = std::make_unique<base::file::FileWriter::Request>();
  writer_request->file_handle = fd;
  writer_request->use_file_map = true;
  // With 1000 bytes on disk, the file is cut to 999 and the request asks for "bytes=999-". Even a
  // complete file thus leaves a byte to ask for, where a range starting at its end could not be
  // satisfied. With a single byte the offset is 0 and the whole file is requested.
  if (size > 0 && !validator_.empty()) {
    // The last byte on disk is fetched again.
    util::file::TruncateFile(fd, static_cast<int64_t>(size) - 1);
    writer_request->offset = static_cast<int64_t>(size) - 1;
  } else {
    // Bytes of an unknown version of the file cannot be resumed.
    if (size > 0)
      util::file::TruncateFile(fd, 0);
    writer_request->offset = 0;
  }
  // The writer reports back to this object: OnFileOpen sends the request, OnFileWrite steers the
  // reading, and OnFileClose starts the checks.
  writer_ = base::file::CreateFileWriter(std::move(writer_request), looper_, this);
  if (!writer_->Open())
    Fail(kDownloadWriteFailed, -1, nullptr, false);
}

// Returns an open, locked descriptor, or the last error once all attempts have failed. The name
// depends on the URL alone, so a later download of the same URL finds the bytes left behind.
int HttpDownloaderImpl::PrepareTmpFile() {
  const std::string name =
      util::crypto::Md5(request_->url.data(), static_cast<unsigned>(request_->url.size()));
  int error = UV_EINVAL;
  for (int i = 0; i < kTmpAttempts; ++i) {
    if (!directory_.empty())
      MakeDirectories(directory_);
    // The names tried are HASH.tmp, HASH(1).tmp and so on up to HASH(99).tmp.
    std::string path = directory_ + name + (i > 0 ? "(" + std::to_string(i) + ")" : "") + ".tmp";
    // Never through a link, and only a file of ours: the name is
    // predictable. The lock keeps a second downloader of the same URL off
    // this file.
    int fd = OpenOwnedFile(path, UV_FS_O_RDWR | UV_FS_O_CREAT, 0600);
    if (fd >= 0 && xqt::platform::LockExclusiveNoWait(fd) != 0) {
      util::file::CloseFile(fd);
      // A file locked elsewhere counts as a failed attempt, and the loop goes on to the next name.
      fd = UV_EBUSY;
    }
    if (fd >= 0) {
      tmp_path_ = path;
      XQT_LOG(7) << "tmp file:" << path;
      return fd;
    }
    XQT_LOG(3) << "open tmp[" << path << "] error:" << ErrorName(fd);
    error = fd;
  }
  // An empty path tells RemoveTmpFile that there is nothing to delete.
  tmp_path_.clear();
  return error;
}

void HttpDownloaderImpl::OnFileOpen(base::file::FileWriter*, int64_t position) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!Running())
    return;
  // The position the writer opened at decides whether SendRequest asks for a range.
  resume_offset_ = position;
  SendRequest();
}

void HttpDownloaderImpl::SendRequest() {
  std::unique_ptr<HttpRequest> request = CreateHttpRequest(request_->url, kHttpGet);
  if (!request) {
    Fail(kDownloadBadUrl, 0, nullptr, false);
    return;
  }
  request->SetHttpsOnly(false);
  request->SetMinPickBodyLen(kPickBodyLength);
  // If-Range asks the server for the rest only if its file still has this validator; otherwise it
  // should answer 200 with the whole file. AcceptFirstResponse handles both answers.
  if (resume_offset_ > 0) {
    const std::string range = "bytes=" + std::to_string(resume_offset_) + "-";
    request->SetHeader("Range", range);
    request->SetHeader("If-Range", validator_);
    XQT_LOG(6) << "offset range=" << range;
  }
  client_ = CreateHttpClient(looper_, this, nullptr);
  client_->Execute(std::move(request));
}

// True lets OnResponse go on with this response. False means that Fail or StartOver has already
// dealt with it, and the caller must not touch the body.
bool HttpDownloaderImpl::AcceptFirstResponse(HttpResponse* response) {
  const int status = response->GetCode();
  if (status == 206) {
    // Only the rest of the very bytes on disk continues the file: a slice
    // at another offset, or of another version, would be spliced into it.
    if (resume_offset_ > 0 &&
        ContentRangeStart(response->GetHeader("content-range")) == resume_offset_ &&
        !validator_.empty() && ValidatorOf(response) == validator_)
      return true;
    if (resume_offset_ == 0) {
      // A part of the file for a request that asked for all of it.
      XQT_LOG(3) << "[download_trace] partial answer to a request without a range";
      Fail(kDownloadBadStatus, 0, response, true);
      return false;
    }
    XQT_LOG(3) << "[download_trace] partial answer does not continue the file (range "
               << response->GetHeader("content-range") << "), starting over";
    StartOver();
    return false;
  }
  // Other statuses are left to OnResponse, which reports them as failures.
  if (status != 200)
    return true;
  if (resume_offset_ > 0) {
    // The whole file instead of the rest we asked for (it changed, or
    // ranges are not served): write the body from the start.
    XQT_LOG(6) << "[download_trace] range not honoured, status " << status << ", restart";
    // Must be cleared before OnResponse adds it to the content length. A 1000-byte file resumed at
    // 400 gives 600 + 400 for a 206, but 1000 + 0 for a 200.
    resume_offset_ = 0;
    if (writer_)
      writer_->Truncate(0);
  }
  // Stored before the body is queued, so that a download cut short already has the validator of
  // its bytes on disk.
  if (!ReplaceOwnedFile(ValidatorPath(), ValidatorOf(response)))
    XQT_LOG(4) << "[download_trace] validator not kept; an interruption starts over";
  return true;
}

void HttpDownloaderImpl::StartOver() {
  // Called inside the client's report: the client is cancelled (no further
  // call) and a fresh one asks for the whole file.
  StopClient();
  // With the offset at 0 the next answer cannot lead back here, so a server that keeps sending
  // wrong ranges causes one restart, not a loop. Clearing first_response_seen_ has the new answer
  // checked as well.
  resume_offset_ = 0;
  validator_.clear();
  first_response_seen_ = false;
  if (writer_)
    writer_->Truncate(0);
  SendRequest();
}

void HttpDownloaderImpl::OnResponse(HttpClient*, HttpResponse* response) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!Running())
    return;
  // The body may arrive over several calls; only the first decides whether it fits what is on
  // disk.
  if (!first_response_seen_) {
    first_response_seen_ = true;
    if (!AcceptFirstResponse(response))
      return;
  }
  const int status = response->GetCode();
  if (status == 200 || status == 206) {
    const bool first_block = total_ == 0;
    // A size given in the request stands. Otherwise the total comes from the content length plus
    // what was already on disk, and 0 means unknown.
    if (total_ == 0 && response->GetContentLength() != 0)
      total_ = response->GetContentLength() + resume_offset_;
    std::unique_ptr<std::vector<uint8_t>> body = response->TakeBody();
    if (body && !body->empty() && writer_) {
      if (first_block) {
        std::string head;
        for (size_t i = 0; i < body->size() && i < 16; ++i) {
          char hex[3];
          std::snprintf(hex, sizeof(hex), "%02x", (*body)[i]);
          head += hex;
        }
        XQT_LOG(6) << "[download_trace] received first block. url=" << UrlForLog()
                   << ", head bytes=" << head;
      }
      // Read before the body is moved into the writer, and counted as waiting only if the writer
      // accepts it.
      const int64_t size = static_cast<int64_t>(body->size());
      if (writer_->Write(std::move(body)) == 0)
        queued_bytes_ += size;
      // The network can outrun the disk, so reading stops above the limit to bound the memory
      // held. OnFileWrite starts it again.
      if (queued_bytes_ > kReadAheadLimit && !read_paused_) {
        XQT_LOG(6) << "[download_trace] read paused, bytes waiting for the disk=" << queued_bytes_;
        SetReadPaused(true);
      }
    }
    return;
  }
  XQT_LOG(3) << "[download_trace] download error with bad status_code[" << status << "]";
  base::analytics::LogEventWithProperties("download_error_status_code",
                                          {{"download_error_status_code", std::to_string(status)}});
  // A real HTTP status discards the temporary file. A status of 0 or less keeps it, so a later
  // attempt can resume.
  Fail(kDownloadBadStatus, response->GetDetailCode(), response, status > 0);
}

void HttpDownloaderImpl::OnComplete(HttpClient*, HttpResponse*) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!Running())
    return;
  XQT_LOG(6) << "[download_trace] download complete! url=" << UrlForLog()
             << ", content_length=" << total_;
  // The network part is over, but the download is not: closing the writer leads to OnFileClose,
  // which starts the checks.
  StopClient();
  if (writer_)
    writer_->Close(false);
}

void HttpDownloaderImpl::OnBadConnectionHint(const std::string& host,
                                             const std::string& ip,
                                             ConnectionErrCode code,
                                             int) {
  // Has no looper check, unlike the client's other callbacks, so delegate_ is read under the lock.
  base::MutexLock guard(lock_);
  if (delegate_ && Running())
    delegate_->OnBadConnectionHint(handle_, host, ip, code);
}

void HttpDownloaderImpl::OnFileWrite(base::file::FileWriter*, int64_t written, int64_t position) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!Running())
    return;
  // Held at 0 should the writer report more than was counted as queued.
  queued_bytes_ = written < queued_bytes_ ? queued_bytes_ - written : 0;
  // Resumes at half the limit, not just below it, so that reading does not switch on and off with
  // each block.
  if (read_paused_ && queued_bytes_ <= kReadAheadLimit / 2) {
    XQT_LOG(6) << "[download_trace] read resumed, bytes waiting for the disk=" << queued_bytes_;
    SetReadPaused(false);
  }
  // More bytes than announced cannot be the expected file. An unknown total of 0 skips the test.
  if (total_ > 0 && position > total_) {
    Fail(kDownloadTooLarge, 0, nullptr, true);
    return;
  }
  // Locked only after the failure branch, because Complete takes lock_ itself.
  base::MutexLock guard(lock_);
  if (delegate_)
    delegate_->OnDownloadProgress(handle_, total_, position);
}

void HttpDownloaderImpl::OnFileClose(base::file::FileWriter*, int64_t result) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!Running())
    return;
  // Dropped from a task: this call runs inside the writer.
  looper_->PostRunnable([held = std::move(writer_)] {}, 0);
  // The temporary file is kept here, unlike after a failed verification.
  if (result <= 0) {
    XQT_LOG(3) << "close file error";
    Fail(kDownloadWriteFailed, static_cast<int>(result), nullptr, false);
    return;
  }
  Verify(tmp_path_, false);
}

// Runs the caller's own check, then the size, then the MD5, and stops at the first failure. The
// first two answer within this call, the MD5 later through the digest's callback; both ways end in
// OnVerified.
void HttpDownloaderImpl::Verify(const std::string& path, bool before_download) {
  XQT_LOG(6) << "[download_trace] verify path[" << path << "] before download[" << before_download
             << "]";
  if (request_->verify && !request_->verify(path, before_download)) {
    OnVerified(before_download, false);
    return;
  }
  if (request_->file_size != 0) {
    uint64_t size = 0;
    util::file::GetFileLength(path, size);
    if (static_cast<int64_t>(size) != request_->file_size) {
      XQT_LOG(3) << "[download_trace] verify size error:target_size[" << request_->file_size
                 << "] != download_size[" << size << "]!";
      OnVerified(before_download, false);
      return;
    }
  }
  if (!request_->md5.empty()) {
    XQT_LOG(6) << "prepare to create file digest";
    auto digest_request = std::make_unique<base::file::FileDigest::Request>();
    digest_request->path = path;
    digest_request->type = base::file::FileDigest::kMd5;
    // This object owns the digest, so a strong pointer in the callback could keep both alive in a
    // cycle.
    std::weak_ptr<HttpDownloaderImpl> weak_self = weak_from_this();
    const std::string expected = request_->md5;
    digest_ = base::file::CreateFileDigest(
        std::move(digest_request), looper_,
        [weak_self, expected, before_download](base::file::FileDigest::Response* response) {
          auto self = weak_self.lock();
          if (!self) {
            XQT_LOG(6) << "weak_self is nullptr";
            return;
          }
          // A missing response or digest counts as a failure. The text is compared exactly, so
          // letter case matters.
          bool pass = response && response->md5 && *response->md5 == expected;
          XQT_LOG(6) << "before_download_tmp=" << before_download
                     << ", is_pass=" << (pass ? "true" : "false");
          self->OnVerified(before_download, pass);
        });
    XQT_LOG(6) << "finish to create file digest";
    digest_->Start();
    return;
  }
  XQT_LOG(6) << "[download_trace] before_download=" << before_download << ", is_pass=true";
  OnVerified(before_download, true);
}

void HttpDownloaderImpl::OnVerified(bool before_download, bool passed) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!Running()) {
    XQT_LOG(3) << "has canceled:" << active_.load();
    return;
  }
  if (digest_) {
    // Dropped from a task: this call runs inside the digest's callback.
    looper_->PostRunnable([held = std::move(digest_)] {}, 0);
  }
  if (before_download) {
    if (passed) {
      final_path_ = request_->file_path;
      Complete(kDownloadExisting);
      return;
    }
    // An existing file that failed its checks is deleted, and the step runs again. With the target
    // gone, it now goes on to the temporary file and the fetch.
    int removed = util::file::RemoveFile(request_->file_path);
    if (removed == 0) {
      DownloadStep(false);
      return;
    }
    XQT_LOG(3) << "remove file failed:" << ErrorName(removed);
    Fail(kDownloadRemoveFailed, removed, nullptr, true);
    return;
  }
  if (!passed) {
    // A file that failed its checks never takes the target's name, and its
    // bytes are no base for a resume.
    Fail(kDownloadVerifyFailed, 0, nullptr, true);
    return;
  }
  if (!MoveIntoPlace()) {
    // The bytes have passed their checks and only the rename failed, so the temporary file is
    // kept.
    Fail(kDownloadMoveFailed, 0, nullptr, false);
    return;
  }
  // The validator serves only a resume, so it goes once the file is in place. Had it gone before a
  // failed move, the kept bytes could not be resumed.
  util::file::RemoveFile(ValidatorPath());
  Complete(kDownloadOk);
}

bool HttpDownloaderImpl::MoveIntoPlace() {
  // Private while it was written; the file the user gets has the modes of
  // any file they would make.
  util::file::ChmodFile(tmp_path_, static_cast<int>(0666 & ~xqt::platform::FileCreationMask()));
  // When overwriting, the rename itself replaces the target, with no separate delete that could
  // leave the user without either file.
  if (request_->overwrite) {
    int moved = util::file::RenameFile(tmp_path_, request_->file_path);
    if (moved == 0) {
      final_path_ = request_->file_path;
      return true;
    }
    XQT_LOG(3) << "rename error:" << ErrorName(moved);
    return false;
  }
  // Without overwrite the first free name is taken: report.pdf if it is unused, else
  // report(1).pdf. final_path_ records the choice for the delegate.
  for (int n = -1; n < 99; n += 2) {
    std::string candidate = n < 0 ? request_->file_path
                                  : directory_ + base_name_ + "(" + std::to_string(n) + ")" +
                                        (extension_.empty() ? "" : "." + extension_);
    if (util::file::IsFileExist(candidate))
      continue;
    int moved = util::file::RenameFile(tmp_path_, candidate);
    if (moved == 0) {
      final_path_ = candidate;
      return true;
    }
    XQT_LOG(3) << "rename error:" << ErrorName(moved);
  }
  return false;
}

// remove_tmp tells whether the bytes on disk are worthless (true) or may serve a later resume
// (false). Only the first result counts: once finished_ is set, further failures are ignored.
void HttpDownloaderImpl::Fail(int result, int code, HttpResponse* response, bool remove_tmp) {
  if (finished_)
    return;
  base::analytics::Properties properties = {
      {"base_net_download_error_category", std::to_string(result)},
      {"base_net_download_error_code", std::to_string(code)},
      {"base_net_download_size", std::to_string(static_cast<uint64_t>(total_))},
      {"base_net_download_error_code_desc", code < 0 ? ErrorName(code) : ""},
      {"base_net_download_url", UrlForLog()},
  };
  if (response) {
    properties["base_net_download_host"] = response->GetHost();
    properties["base_net_download_ip"] = response->GetIp();
    properties["base_net_download_status_code"] = std::to_string(response->GetCode());
  }
  base::analytics::LogEventWithProperties("base_net_download_error_event", std::move(properties));
  // Writer and client are stopped before the file is removed, and the delegate is told last, when
  // this object has let go of them.
  StopWriter();
  StopClient();
  if (remove_tmp)
    RemoveTmpFile();
  Complete(result);
}

void HttpDownloaderImpl::RemoveTmpFile() {
  if (tmp_path_.empty())
    return;
  // Data and validator go together, as a validator without its bytes would describe nothing.
  util::file::RemoveFile(tmp_path_);
  util::file::RemoveFile(ValidatorPath());
}

void HttpDownloaderImpl::Complete(int result) {
  finished_ = true;
  // The delegate may drop the last reference during the call. Declared before the guard, self is
  // destroyed after it, so lock_ still exists when it is released.
  std::shared_ptr<HttpDownloaderImpl> self = shared_from_this();
  base::MutexLock guard(lock_);
  if (delegate_)
    delegate_->OnDownloadComplete(handle_, result, final_path_);
}

void HttpDownloaderImpl::StopClient() {
  if (!client_)
    return;
  // Cancelled now so that it stops reporting, destroyed later. The move leaves client_ null, which
  // makes a second call harmless.
  client_->Cancel();
  // Dropped from a task: this may run inside the client's callback.
  looper_->PostRunnable([held = std::move(client_)] {}, 0);
}

void HttpDownloaderImpl::SetReadPaused(bool paused) {
  read_paused_ = paused;
  // The client was made by CreateHttpClient, whose object is the wrapper.
  if (client_)
    static_cast<HttpClientWrapper*>(client_.get())->SetReadPaused(paused);
}

void HttpDownloaderImpl::StopWriter() {
  if (!writer_)
    return;
  // Closes with true to abandon the write, where OnComplete passes false for a normal end. writer_
  // is null afterwards, which is why its users test it first.
  writer_->Close(true);
  looper_->PostRunnable([held = std::move(writer_)] {}, 0);
}

}  // namespace base::net
