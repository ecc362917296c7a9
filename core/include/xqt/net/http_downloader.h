// Downloads one URL into a file, resuming an interrupted download.
#ifndef XQT_NET_HTTP_DOWNLOADER_H_
#define XQT_NET_HTTP_DOWNLOADER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/net/connection_types.h"
#include "xqt/threading/looper.h"

namespace base::net {

// Result codes of OnDownloadComplete.
enum HttpDownloadResult : int {
  kDownloadOk = 0,             // downloaded, checks passed, at `path`
  kDownloadExisting = 1,       // the target existed and passed; nothing downloaded
  kDownloadRemoveFailed = 2,   // the target failed a check and could not be removed
  kDownloadTmpFileFailed = 3,  // no temporary file could be opened
  kDownloadBadUrl = 4,         // no request could be made from the URL
  kDownloadMoveFailed = 5,     // the temporary file could not be moved into place
  kDownloadTooLarge = 6,       // more bytes than the expected size
  kDownloadWriteFailed = 7,    // writing failed, or the body was empty
  kDownloadBadStatus = 8,      // the request ended without a 200 or 206
  kDownloadVerifyFailed = 9,   // downloaded, but a check failed; not moved
  kDownloadNotStarted = 10,    // no looper runs the download: none was given, or it quit
};

// Writes into a temporary file beside the target, named after the MD5 of the
// URL, so that the next download of the same URL resumes it with a Range
// request (and If-Range, so a changed file starts over); checks the result
// against the expected size, MD5 and the caller's check, and only then moves
// it to the target (or, without `overwrite`, to the first free numbered name
// beside it). An existing target without `overwrite` is checked first and
// reported without any download when it passes.
//
// Start and Cancel may be called from any thread; everything else, every
// delegate call included, runs on the downloader's looper (loopers 2 to 5),
// except the kDownloadNotStarted report of a Start that no looper takes,
// which comes at once on the calling thread.
// After Cancel nothing more is reported; the temporary file stays for a
// later resume.
class XQT_EXPORT HttpDownloader {
 public:
  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    std::string url;
    std::string md5;  // expected, lower-case hex; empty: not checked
    std::string file_path;
    bool overwrite = false;
    int64_t file_size = 0;  // expected; 0: not checked
    int64_t reserved[2] = {0, 0};
    // false fails the file; before_download is true for an existing target.
    std::function<bool(const std::string& path, bool before_download)> verify;
  };

  class XQT_EXPORT Delegate {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = default;
    Delegate& operator=(const Delegate&) = default;
    virtual ~Delegate();

    virtual void OnDownloadStart(HttpDownloader* downloader) = 0;
    // After every finished write: the expected total (0 while unknown) and
    // the bytes now in the file.
    virtual void OnDownloadProgress(HttpDownloader* downloader,
                                    int64_t total,
                                    int64_t downloaded) = 0;
    // Once; `path` is empty unless the result is 0 or 1.
    virtual void OnDownloadComplete(HttpDownloader* downloader,
                                    int result,
                                    const std::string& path) = 0;
    virtual void OnBadConnectionHint(HttpDownloader* downloader,
                                     const std::string& host,
                                     const std::string& ip,
                                     ConnectionErrCode code);
  };

  HttpDownloader() = default;
  HttpDownloader(const HttpDownloader&) = default;
  HttpDownloader& operator=(const HttpDownloader&) = default;
  // Cancels.
  virtual ~HttpDownloader();

  virtual void Start() = 0;
  // Final: a cancelled downloader cannot be started again.
  virtual void Cancel() = 0;
};

// Null for a null request. A null looper is the calling thread's; without
// one Start reports kDownloadNotStarted. A null delegate hears nothing.
XQT_EXPORT std::unique_ptr<HttpDownloader> CreateHttpDownloader(
    std::unique_ptr<HttpDownloader::Request> request,
    std::shared_ptr<base::threading::Looper> looper,
    HttpDownloader::Delegate* delegate);

}  // namespace base::net

#endif  // XQT_NET_HTTP_DOWNLOADER_H_
