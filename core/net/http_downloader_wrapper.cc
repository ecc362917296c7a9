#include "core/net/http_downloader_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"
#include "xqt/log/logging.h"

namespace base::net {

HttpDownloaderWrapper::HttpDownloaderWrapper(std::shared_ptr<HttpDownloaderImpl> impl)
    : impl_(std::move(impl)) {}

HttpDownloaderWrapper::~HttpDownloaderWrapper() {
  if (auto impl = impl_.Take())
    impl->Cancel();
}

void HttpDownloaderWrapper::Start() {
  if (auto impl = impl_.Get())
    impl->Start();
}

// A cancelled downloader lets go of its download: a later Start does nothing.
void HttpDownloaderWrapper::Cancel() {
  if (auto impl = impl_.Take())
    impl->Cancel();
}

// A download has no default URL or path: no request, no downloader. Without
// a looper the downloader is made on the empty looper, and Start reports
// kDownloadNotStarted.
std::unique_ptr<HttpDownloader> CreateHttpDownloader(
    std::unique_ptr<HttpDownloader::Request> request,
    std::shared_ptr<base::threading::Looper> looper,
    HttpDownloader::Delegate* delegate) {
  if (!request) {
    XQT_LOG(1) << "http downloader without a request";
    return nullptr;
  }
  auto impl = std::make_shared<HttpDownloaderImpl>(
      std::shared_ptr<HttpDownloader::Request>(std::move(request)),
      base::threading::ServiceLooperOrEmpty(std::move(looper), "http downloader"), delegate);
  auto wrapper = std::make_unique<HttpDownloaderWrapper>(impl);
  impl->set_handle(wrapper.get());
  return wrapper;
}

}  // namespace base::net
