// The HttpDownloader handed to the caller.
#ifndef XQT_CORE_NET_HTTP_DOWNLOADER_WRAPPER_H_
#define XQT_CORE_NET_HTTP_DOWNLOADER_WRAPPER_H_

#include <memory>

#include "core/net/http_downloader_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/net/http_downloader.h"

namespace base::net {

// Forwards each call to its implementation; destroying it cancels the
// download, so no delegate call follows. Any thread.
class HttpDownloaderWrapper : public HttpDownloader {
 public:
  explicit HttpDownloaderWrapper(std::shared_ptr<HttpDownloaderImpl> impl);
  ~HttpDownloaderWrapper() override;

  void Start() override;
  void Cancel() override;

 private:
  base::SharedPtrHolder<HttpDownloaderImpl> impl_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_HTTP_DOWNLOADER_WRAPPER_H_
