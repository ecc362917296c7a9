// The HTTP CONNECT proxy client.
#ifndef XQT_CORE_NET_NET_ROUTER_HTTP_PROXY_CLIENT_IMPL_H_
#define XQT_CORE_NET_NET_ROUTER_HTTP_PROXY_CLIENT_IMPL_H_

#include <http_parser.h>

#include <mutex>
#include <string>

#include "core/net/net_router/net_router_client.h"
#include "xqt/base/state_holder.h"

namespace base::net {

enum HttpProxyStatus : int {
  kHttpProxyWaiting = 0,
  kHttpProxyTunnel = 1,
};

// Opens a tunnel to info.host:info.port with one CONNECT request, with Basic
// proxy authorisation when a user name is set. Runs on the transport's looper
// thread; the status moves once from waiting to tunnel under the state mutex.
// A 200 answer reports done, handing on the bytes after its header block
// (the tunnel's); any other status, an answer that is not HTTP, or a header
// block longer than kMaxAnswerHeader reports failure. The host may destroy
// the client while it reports.
class HttpProxyClientImpl : public NetProxyClient,
                            public base::StateHolder<HttpProxyStatus, std::mutex> {
 public:
  // Bounds what a proxy that never ends its header block makes us hold.
  static constexpr size_t kMaxAnswerHeader = 16 * 1024;

  HttpProxyClientImpl(ProxyInfo info, Host* host);
  ~HttpProxyClientImpl() override;

  void Connect() override;
  void OnData(const char* data, int size) override;

  // The request Connect sends.
  std::string BuildRequest() const;

 private:
  static int OnHeadersComplete(http_parser* parser);
  void OnParseStatus(unsigned int code, std::string tunnel_bytes);
  void Fail();

  std::string response_;
  http_parser parser_;
  http_parser_settings settings_;
  unsigned int status_code_ = 0;  // of the parsed answer, 0 before
  bool reported_ = false;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_NET_ROUTER_HTTP_PROXY_CLIENT_IMPL_H_
