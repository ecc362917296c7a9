// The transport of a connection: one socket, its interface and its events.
#ifndef XQT_NET_NET_CONNECTION_H_
#define XQT_NET_NET_CONNECTION_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"
#include "xqt/net/connection_types.h"

namespace base::net {

// A transport, made by a ConnectionBuilder for one connection attempt. Every
// operation runs on the thread of the looper whose event loop it uses, and
// its delegate hears of it there. A transport reports at most one
// OnDisconnected; nothing after it.
class XQT_EXPORT NetConnection {
 public:
  // The receiver of a transport's events, held by the transport weakly.
  class XQT_EXPORT Delegate : public base::support_weak_shared_from_this<Delegate> {
   public:
    Delegate() = default;
    Delegate(const Delegate&) : base::support_weak_shared_from_this<Delegate>() {}
    Delegate& operator=(const Delegate&) { return *this; }
    virtual ~Delegate();

    virtual void OnConnected() = 0;
    virtual void OnTlsHandshaked() = 0;
    // not_after has the full year and months 1..12. Nonzero accepts the
    // certificate despite verify_error.
    virtual int HandleSSLVerify(int verify_error,
                                const std::string& subject,
                                const std::string& issuer,
                                const std::tm& not_after) = 0;
    // The proxy handshake finished (SOCKS5 or HTTP CONNECT).
    virtual void OnSocks5Handshaked() = 0;
    virtual void OnDataSent(unsigned int size) = 0;
    virtual void OnDataReceived(unsigned char* data, unsigned int size) = 0;
    virtual void OnDisconnected(ConnectionErrCode code, int detail) = 0;
  };

  NetConnection() = default;
  NetConnection(const NetConnection&) = default;
  NetConnection& operator=(const NetConnection&) = default;
  virtual ~NetConnection();

  // Remembers the address text, then DoConnect. socket_address is a
  // sockaddr_in or sockaddr_in6 that needs to live only during the call.
  virtual void Connect(const std::string& address, void* socket_address) = 0;
  virtual void Send(std::shared_ptr<std::vector<uint8_t>> bytes) = 0;
  virtual void Disconnect() = 0;
  // The id at the head of the transport's log lines.
  virtual void SetConnectionId(const std::string& id) = 0;
  virtual void TlsHandshake() = 0;
  // Starts the proxy handshake the process-wide proxy setting asks for.
  virtual void Socks5Handshake() = 0;
  // A hook for transports; the base answers true.
  virtual bool HandleDnsResolved(const std::string& address, void* socket_address) = 0;
};

// The common base of transports: settings, connection id and the delegate.
// Applications may derive their own transports from it.
class XQT_EXPORT NetConnectionImpl : public NetConnection,
                                     public base::support_weak_shared_from_this<NetConnectionImpl> {
 public:
  NetConnectionImpl(std::shared_ptr<NetConnectionProperties> properties,
                    std::weak_ptr<NetConnection::Delegate> delegate);
  NetConnectionImpl(const NetConnectionImpl&);
  NetConnectionImpl& operator=(const NetConnectionImpl&);
  ~NetConnectionImpl() override;

  void Connect(const std::string& address, void* socket_address) override;
  void Send(std::shared_ptr<std::vector<uint8_t>> bytes) override;
  void Disconnect() override;
  void SetConnectionId(const std::string& id) override;
  void TlsHandshake() override;
  void Socks5Handshake() override;
  bool HandleDnsResolved(const std::string& address, void* socket_address) override;

 protected:
  virtual void DoReset() = 0;
  virtual void DoConnect(void* socket_address) = 0;
  virtual void DoDisconnect() = 0;
  // Without TLS support: logs a fault and does nothing.
  virtual void DoTlsHandshake();
  // Without proxy support: logs a fault and does nothing.
  virtual void DoSocks5Handshake();
  virtual void DoSend(std::shared_ptr<std::vector<uint8_t>> bytes) = 0;

  // Synchronous forwards to the delegate; nothing (or 0) once it is gone.
  void OnConnected();
  void OnTlsHandshaked();
  void OnSocks5Handshaked();
  void OnDataSent(unsigned int size);
  void OnDataReceived(unsigned char* data, unsigned int size);
  void OnDisconnected(ConnectionErrCode code, int detail);
  int HandleSSLVerify(int verify_error,
                      const std::string& subject,
                      const std::string& issuer,
                      const std::tm& not_after);
  bool IsEnableTraceLog() const;

  std::string address_;
  std::shared_ptr<NetConnectionProperties> properties_;
  std::string connection_id_;
  int64_t tls_handshake_start_ns_ = 0;
  std::weak_ptr<NetConnection::Delegate> delegate_;
};

}  // namespace base::net

#endif  // XQT_NET_NET_CONNECTION_H_
