// The SOCKS5 proxy client (RFC 1928, with RFC 1929 user name and password).
#ifndef XQT_CORE_NET_NET_ROUTER_SOCKS5_CLIENT_IMPL_H_
#define XQT_CORE_NET_NET_ROUTER_SOCKS5_CLIENT_IMPL_H_

#include <string>

#include "core/net/net_router/net_router_client.h"

namespace base::net {

// Opens a tunnel to info.host:info.port through a SOCKS5 proxy. Runs on the
// transport's looper thread only. Steps only move forward; every protocol
// failure is logged at level 3 and reported once as OnProxyHandshakeFailed.
// The host may destroy the client inside OnProxyHandshakeDone or
// OnProxyHandshakeFailed, so the client touches nothing of itself after
// reporting. Bytes after a successful connect reply go to the host with
// the report: they are the tunnel's.
class Socks5ClientImpl : public NetProxyClient {
 public:
  enum Step : int {
    kStepIdle = 0,
    kStepHelloSent = 1,
    kStepSendAuth = 2,
    kStepSendConnect = 3,
    kStepAuthSent = 4,
    kStepConnectSent = 5,
    kStepTunnel = 6,
  };

  // RFC 1929 and the domain form of RFC 1928 carry lengths in one octet.
  static constexpr size_t kMaxFieldLength = 255;

  Socks5ClientImpl(ProxyInfo info, Host* host);
  ~Socks5ClientImpl() override;

  void Connect() override;
  void OnData(const char* data, int size) override;

  int step() const { return step_; }

 private:
  // Runs steps until one waits for the proxy; false once the client has
  // reported (and may be gone).
  void RunSteps();
  bool OffersAuth() const;
  void SendHello();
  // Each returns false after reporting a failure.
  bool HandleHello();
  bool SendAuth();
  bool HandleAuth();
  bool SendConnect();
  // The connect reply: returns -1 to wait, 0 after reporting failure, 1 when
  // done has been reported.
  int HandleConnectReply();
  void Fail();

  int step_ = kStepIdle;
  std::string reply_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_NET_ROUTER_SOCKS5_CLIENT_IMPL_H_
