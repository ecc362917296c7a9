#ifndef XQT_CORE_NET_DEFAULT_CONNECTION_BUILDER_H_
#define XQT_CORE_NET_DEFAULT_CONNECTION_BUILDER_H_

#include <memory>

#include "xqt/net/connection.h"

namespace base::net {

// Type 1: the TCP transport (tls_after_connect cleared); type 3: the TLS
// transport; anything else: none, with a fault logged.
class DefaultConnectionBuilder : public ConnectionBuilder {
 public:
  std::shared_ptr<NetConnection> CreateConnection(
      std::shared_ptr<NetConnectionProperties> properties,
      std::weak_ptr<NetConnection::Delegate> delegate) override;
};

// The TLS-over-TCP transport, or null while the library has none.
std::shared_ptr<NetConnection> CreateTlsTcpTransport(
    std::shared_ptr<NetConnectionProperties> properties,
    std::weak_ptr<NetConnection::Delegate> delegate);

}  // namespace base::net

#endif  // XQT_CORE_NET_DEFAULT_CONNECTION_BUILDER_H_
