// The MD5 digest of a file, computed on an event-loop looper.
#ifndef XQT_FILE_FILE_DIGEST_H_
#define XQT_FILE_FILE_DIGEST_H_

#include <functional>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/threading/looper.h"

namespace base::file {

// A FileDigest streams one file through a FileReader on its looper and
// calls its callback once, there, with the digest as lower-case hex text,
// or with null when the file could not be read (also on a looper without
// an event loop, and at once on the calling thread when no looper takes
// the job). Start and Stop may be called from any thread, Stop also
// from inside the callback; once Stop has returned no callback is running
// and none follows.
class XQT_EXPORT FileDigest {
 public:
  static constexpr int kMd5 = 1;

  struct XQT_EXPORT Request {
    Request();
    Request(const Request&);
    Request(Request&&) noexcept;
    ~Request();
    Request& operator=(const Request&);
    Request& operator=(Request&&) noexcept;

    std::string path;  // UTF-8
    int type = 0;      // bit set of digests: kMd5
    int reserved = 0;
  };

  struct XQT_EXPORT Response {
    Response();
    Response(Response&&) noexcept;
    ~Response();
    Response& operator=(Response&&) noexcept;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    // 32 lower-case hex characters; null when `type` did not ask for MD5.
    std::unique_ptr<std::string> md5;
    std::unique_ptr<std::string> reserved;
  };

  // The response belongs to the job and lives during the call only.
  using Callback = std::function<void(Response*)>;

  FileDigest() = default;
  FileDigest(const FileDigest&) = default;
  FileDigest& operator=(const FileDigest&) = default;
  virtual ~FileDigest();

  virtual void Start() = 0;
  virtual void Stop() = 0;
};

XQT_EXPORT std::unique_ptr<FileDigest> CreateFileDigest(
    std::unique_ptr<FileDigest::Request> request,
    std::shared_ptr<base::threading::Looper> looper,
    FileDigest::Callback callback);

}  // namespace base::file

#endif  // XQT_FILE_FILE_DIGEST_H_
