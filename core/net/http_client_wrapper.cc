/*
 * Builds the client object that a caller owns and passes its calls on to a shared implementation.
 * When the holder is empty, Execute returns false and the other calls do nothing.
 */
#include "core/net/http_client_wrapper.h"

#include <utility>

#include "core/threading/service_args.h"

namespace base::net {

HttpClientWrapper::HttpClientWrapper(std::shared_ptr<HttpClientImpl> impl)
    : impl_(std::move(impl)) {}

HttpClientWrapper::~HttpClientWrapper() {
  // Cancel clears the delegate under its lock, so this waits for a delegate call running on
  // another thread to return.
  if (auto impl = impl_.Get())
    impl->Cancel();
  impl_.Reset();
}

bool HttpClientWrapper::Execute(std::unique_ptr<HttpRequest> request) {
  auto impl = impl_.Get();
  return impl && impl->Execute(std::move(request));
}

void HttpClientWrapper::Cancel() {
  if (auto impl = impl_.Get())
    impl->Cancel();
}

void HttpClientWrapper::SetReadPaused(bool paused) {
  if (auto impl = impl_.Get())
    impl->SetReadPaused(paused);
}

// Without a looper the client is made on the empty looper, which refuses
// every Execute.
std::unique_ptr<HttpClient> CreateHttpClient(std::shared_ptr<base::threading::Looper> looper,
                                             HttpClient::Delegate* delegate,
                                             std::shared_ptr<DnsResolver> resolver) {
  auto impl = std::make_shared<HttpClientImpl>(
      base::threading::ServiceLooperOrEmpty(std::move(looper), "http client"), delegate,
      std::move(resolver));
  auto wrapper = std::make_unique<HttpClientWrapper>(impl);
  // Set before the caller can execute anything, because delegate calls pass this handle as their
  // client argument.
  impl->set_client_handle(wrapper.get());
  return wrapper;
}

}  // namespace base::net
