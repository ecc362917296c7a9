// The common shape of proxy clients: the handshake that turns a socket
// connected to a proxy into a tunnel to the target.
#ifndef XQT_CORE_NET_NET_ROUTER_NET_ROUTER_CLIENT_H_
#define XQT_CORE_NET_NET_ROUTER_NET_ROUTER_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/threading/looper_checker.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/net/proxy_setting.h"

namespace base::net {

// A proxy client runs one handshake for one transport, on the transport's
// looper thread only. It reports through its host exactly once, done or
// failed, and the host drops it then; nothing reaches the host afterwards.
// Debug builds check that every call after the first comes on its thread.
class NetRouterClient : public base::support_weak_shared_from_this<NetRouterClient> {
 public:
  // The transport that runs the handshake (not owned; outlives the client).
  class Host {
   public:
    virtual ~Host() = default;
    // Writes bytes to the proxy.
    virtual void SendData(std::shared_ptr<std::vector<uint8_t>> bytes) = 0;
    // The transport closes with -501 (detail -999) and drops the client.
    virtual void OnProxyHandshakeFailed() = 0;
    // The tunnel stands: the transport reports it, drops the client, and
    // then takes `tunnel_bytes` as received: what the proxy sent after its
    // reply belongs to the tunnel (the target may speak first).
    virtual void OnProxyHandshakeDone(std::string tunnel_bytes) = 0;
  };

  // `info` carries the proxy's type, user and password with the target's
  // host and port.
  NetRouterClient(ProxyInfo info, Host* host) : host_(host), info_(std::move(info)) {}
  NetRouterClient(const NetRouterClient&) = delete;
  NetRouterClient& operator=(const NetRouterClient&) = delete;
  virtual ~NetRouterClient() = default;

 protected:
  Host* host_;
  ProxyInfo info_;
  base::threading::BoundThreadChecker thread_checker_;
};

class NetProxyClient : public NetRouterClient {
 public:
  using NetRouterClient::NetRouterClient;
  // Starts the handshake.
  virtual void Connect() = 0;
  // Bytes received from the proxy.
  virtual void OnData(const char* data, int size) = 0;
};

// The proxy client for info.type (1 SOCKS5, 2 HTTP CONNECT); null with a
// level-1 log line for any other type or a null host. The client keeps its own copy of
// info.
std::unique_ptr<NetProxyClient> CreateProxyClient(ProxyInfo info, NetRouterClient::Host* host);

}  // namespace base::net

#endif  // XQT_CORE_NET_NET_ROUTER_NET_ROUTER_CLIENT_H_
