// The downloader's implementation.
#ifndef XQT_CORE_NET_HTTP_DOWNLOADER_IMPL_H_
#define XQT_CORE_NET_HTTP_DOWNLOADER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/file_digest.h"
#include "xqt/file/file_writer.h"
#include "xqt/net/http_client.h"
#include "xqt/net/http_downloader.h"

namespace base::net {

// See HttpDownloader. The active flag is written by Cancel on any thread;
// the delegate is read and called under the recursive lock; everything else
// belongs to the looper.
class HttpDownloaderImpl : public HttpClient::Delegate,
                           public base::file::FileWriter::Delegate,
                           public base::support_weak_shared_from_this<HttpDownloaderImpl> {
 public:
  // The client hands the body over in pieces of at least this size.
  static constexpr uint64_t kPickBodyLength = 1048576;
  // Reading the connection stops while more than this many body bytes wait
  // for the file writer, and goes on once half of them are written, so a
  // disk slower than the network does not pile the body up in memory. The
  // writer takes up to four picks in one write, so a smaller limit would
  // leave the network idle during every write.
  static constexpr int64_t kReadAheadLimit = 8 * 1048576;

  HttpDownloaderImpl(std::shared_ptr<HttpDownloader::Request> request,
                     std::shared_ptr<base::threading::Looper> looper,
                     HttpDownloader::Delegate* delegate);
  ~HttpDownloaderImpl() override;

  void set_handle(HttpDownloader* handle) { handle_ = handle; }
  void Start();
  void Cancel();

  void OnResponse(HttpClient* client, HttpResponse* response) override;
  void OnComplete(HttpClient* client, HttpResponse* response) override;
  void OnBadConnectionHint(const std::string& host,
                           const std::string& ip,
                           ConnectionErrCode code,
                           int detail) override;

  void OnFileOpen(base::file::FileWriter* writer, int64_t position) override;
  void OnFileWrite(base::file::FileWriter* writer, int64_t written, int64_t position) override;
  void OnFileClose(base::file::FileWriter* writer, int64_t result) override;

 private:
  bool Running() const { return active_.load() && !finished_; }
  void DownloadStep(bool report_start);
  int PrepareTmpFile();
  void SendRequest();
  // False when the response is not taken: the download started over or
  // failed.
  bool AcceptFirstResponse(HttpResponse* response);
  void StartOver();
  void Verify(const std::string& path, bool before_download);
  void OnVerified(bool before_download, bool passed);
  bool MoveIntoPlace();
  void Fail(int result, int code, HttpResponse* response, bool remove_tmp);
  void Complete(int result);
  void StopClient();
  void StopWriter();
  void RemoveTmpFile();
  void SetReadPaused(bool paused);
  std::string ValidatorPath() const { return tmp_path_ + ".validator"; }
  std::string UrlForLog() const;

  std::atomic<bool> active_{true};
  bool finished_ = false;
  int64_t resume_offset_ = 0;
  int64_t total_ = 0;
  std::string directory_;
  std::string base_name_;
  std::string extension_;
  std::string tmp_path_;
  std::string final_path_;
  // What identifies the remote file whose bytes the temporary file holds:
  // its ETag, else its Last-Modified date.
  std::string validator_;
  base::RecursiveMutex lock_;
  HttpDownloader::Delegate* delegate_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<base::threading::Looper> looper_;
  std::shared_ptr<HttpDownloader::Request> request_;
  std::shared_ptr<base::file::FileWriter> writer_;
  std::shared_ptr<base::file::FileDigest> digest_;
  HttpDownloader* handle_ = nullptr;
  bool first_response_seen_ = false;
  // Body bytes handed to the writer and not yet written.
  int64_t queued_bytes_ = 0;
  bool read_paused_ = false;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_HTTP_DOWNLOADER_IMPL_H_
