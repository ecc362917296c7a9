#include <utility>

#include "core/net/net_router/net_router_client.h"
#include "xqt/log/logging.h"

namespace base::net {

std::unique_ptr<NetProxyClient> CreateProxyClient(ProxyInfo info, NetRouterClient::Host* host) {
  (void)host;
  // The SOCKS5 and HTTP CONNECT clients are made here once they exist; until
  // then no type can be served and the transport fails its proxy step.
  XQT_LOG(1) << "unsupport proxy:" << info.type;
  return nullptr;
}

}  // namespace base::net
