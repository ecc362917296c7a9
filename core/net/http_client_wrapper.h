// The HttpClient handed to the caller.
#ifndef XQT_CORE_NET_HTTP_CLIENT_WRAPPER_H_
#define XQT_CORE_NET_HTTP_CLIENT_WRAPPER_H_

#include <memory>

#include "core/net/http_client_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/net/http_client.h"

namespace base::net {

// Forwards each call to its implementation; destroying it cancels the
// client, so no delegate call follows. Any thread.
class HttpClientWrapper : public HttpClient {
 public:
  explicit HttpClientWrapper(std::shared_ptr<HttpClientImpl> impl);
  ~HttpClientWrapper() override;

  bool Execute(std::unique_ptr<HttpRequest> request) override;
  void Cancel() override;
  // Internal to the library: see HttpClientImpl::SetReadPaused.
  void SetReadPaused(bool paused);

 private:
  base::SharedPtrHolder<HttpClientImpl> impl_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_HTTP_CLIENT_WRAPPER_H_
