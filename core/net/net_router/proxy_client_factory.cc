/*
 * Turns a proxy type into the client that speaks its protocol. The client returned has sent
 * nothing yet: the handshake starts with its Connect.
 */
#include <memory>
#include <utility>

#include "core/net/net_router/http_proxy_client_impl.h"
#include "core/net/net_router/net_router_client.h"
#include "core/net/net_router/socks5_client_impl.h"
#include "xqt/log/logging.h"

namespace base::net {

std::unique_ptr<NetProxyClient> CreateProxyClient(ProxyInfo info, NetRouterClient::Host* host) {
  if (!host) {
    // Every step of a handshake goes through the host.
    XQT_LOG(1) << "proxy client without a host";
    return nullptr;
  }
  switch (info.type) {
    case kProxyTypeSocks5:
      return std::make_unique<Socks5ClientImpl>(std::move(info), host);
    case kProxyTypeHttp:
      return std::make_unique<HttpProxyClientImpl>(std::move(info), host);
    default:
      // The record is still whole here, as only the two cases above move from it.
      XQT_LOG(1) << "unsupport proxy:" << info.type;
      return nullptr;
  }
}

}  // namespace base::net
