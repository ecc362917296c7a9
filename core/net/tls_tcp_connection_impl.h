// The TLS transport: the TCP transport with a TLS engine between the socket
// and the connection client.
#ifndef XQT_CORE_NET_TLS_TCP_CONNECTION_IMPL_H_
#define XQT_CORE_NET_TLS_TCP_CONNECTION_IMPL_H_

#include <memory>
#include <string>
#include <vector>

#include "core/net/ssl_client.h"
#include "core/net/tcp_net_connection_impl.h"
#include "core/net/tls_client_impl.h"

namespace base::net {

// Bytes pass in plain form until the first TlsHandshake (after the socket, or
// the proxy tunnel, is connected) makes the engine; from then on every byte
// in either direction goes through it. A handshake failure, a broken record
// stream or a failed encryption closes with -301 (detail -999); so does an
// end of the socket before the peer's close_notify. The peer's close_notify
// is answered with ours and closes at once as orderly (0, -72), whether or
// not the peer then ends the socket; ours leaves before the socket closes.
// Used on its looper's thread only, like its base (checked in debug builds
// from the first call on).
class TlsTcpConnectionImpl : public TcpNetConnectionImpl, public SSLClient::Host {
 public:
  TlsTcpConnectionImpl(std::shared_ptr<NetConnectionProperties> properties,
                       std::weak_ptr<NetConnection::Delegate> delegate);
  ~TlsTcpConnectionImpl() override;

  // SSLClient::Host
  void WriteCiphertext(std::shared_ptr<std::vector<uint8_t>> bytes) override;
  void OnHandshakeDone() override;
  void OnPlaintext(std::shared_ptr<std::vector<uint8_t>> bytes) override;
  void OnFailure() override;
  int HandleSSLVerify(int verify_error,
                      const std::string& subject,
                      const std::string& issuer,
                      const std::tm& not_after) override;
  void OnCloseNotify() override;

 protected:
  void DoReset() override;
  void DoTlsHandshake() override;
  void DoSend(std::shared_ptr<std::vector<uint8_t>> bytes) override;
  bool HandleDataReceived(const char* data, int size) override;
  bool HandleDisconnect(ConnectionErrCode code, int detail) override;

 private:
  std::unique_ptr<TLSClientImpl> engine_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_TLS_TCP_CONNECTION_IMPL_H_
