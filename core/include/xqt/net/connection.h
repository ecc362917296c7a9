// A client connection: connect by host name over TCP or TLS, directly or
// through the process-wide proxy, send and receive bytes, reconnect.
#ifndef XQT_NET_CONNECTION_H_
#define XQT_NET_CONNECTION_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"
#include "xqt/net/connection_types.h"
#include "xqt/net/net_connection.h"
#include "xqt/threading/looper.h"

namespace base::net {

class ConnectionDelegate;

// A client connection. Any thread may call IsAlive, Connect, Disconnect,
// TlsHandshake and the Sends: they change the state under the connection's
// mutex and hand the work to its looper, where the delegate is called while
// the connection holds its delegate lock (a recursive mutex), so a delegate
// may call back into the connection. The looper must carry an event loop
// (not the main looper).
class XQT_EXPORT Connection {
 public:
  struct XQT_EXPORT Statistics {
    Statistics();
    Statistics(const Statistics&);
    Statistics(Statistics&&) noexcept;
    Statistics& operator=(const Statistics&);
    Statistics& operator=(Statistics&&) noexcept;
    ~Statistics();

    int64_t dns_cost_time = 0;      // ms
    int64_t connect_cost_time = 0;  // ms, of the attempt that connected
    std::string host;
    std::string ip;
    int port = 0;
    int retry_count = 0;  // automatic reconnects before connecting
  };

  Connection() = default;
  Connection(const Connection&) = default;
  Connection& operator=(const Connection&) = default;
  virtual ~Connection();

  // True when the state is not Idle.
  virtual bool IsAlive() = 0;
  // From Idle only: resolves and connects on the looper.
  virtual bool Connect() = 0;
  // Closes from any state but Idle and stops automatic reconnects (the
  // settings' retry_times becomes 0); no OnDisconnected follows. A waiting
  // reconnect is cancelled even though the state is Idle then (false).
  virtual bool Disconnect() = 0;
  // From Connected only.
  virtual bool TlsHandshake() = 0;
  virtual bool Socks5Handshake() = 0;
  // Accepted only in Connected or TlsConnected; the bytes are copied.
  virtual bool Send(const std::string& data) = 0;
  virtual bool Send(const uint8_t* data, size_t size) = 0;
  virtual bool Send(std::shared_ptr<std::vector<uint8_t>> data) = 0;
  // No callback is made after it returns.
  virtual void RemoveDelegate() = 0;
  // Valid while the connection lives; written on its looper.
  virtual Statistics& GetStatistics() = 0;
  virtual void SetDelegate(ConnectionDelegate* delegate) = 0;
};

// The receiver of a connection's events, on the connection's looper.
class XQT_EXPORT ConnectionDelegate {
 public:
  ConnectionDelegate() = default;
  ConnectionDelegate(const ConnectionDelegate&) = default;
  ConnectionDelegate& operator=(const ConnectionDelegate&) = default;
  virtual ~ConnectionDelegate();

  // The transport is connected (after the proxy handshake), before TLS.
  virtual void OnConnected(Connection* connection) = 0;
  virtual void OnDataSent(Connection* connection, unsigned int size) = 0;
  virtual void OnTlsHandshakeDone(Connection* connection) = 0;
  // The bytes are valid during the call only.
  virtual void OnDataReceived(Connection* connection, unsigned char* data, unsigned int size) = 0;
  // The connection ended and will not reconnect by itself; 0 is an orderly
  // close by the peer.
  virtual void OnDisconnected(Connection* connection, ConnectionErrCode code) = 0;
  // Every failure from -498 to -101, whether or not a reconnect follows.
  virtual void OnBadConnectionHint(const std::string& host,
                                   const std::string& ip,
                                   ConnectionErrCode code,
                                   int detail);
  virtual void OnDnsResolved(unsigned long long cost_ms, const std::string& ip);
  virtual void OnConnectivityCheckd(bool ok, const std::string& text);
  // A certificate of the peer's chain failed verification; nonzero accepts
  // it. The default rejects.
  virtual int HandleSSLVerify(int verify_error,
                              const std::string& subject,
                              const std::string& issuer,
                              const std::tm& not_after);
};

// The maker of a connection's transport, one per connection attempt.
class XQT_EXPORT ConnectionBuilder : public base::support_weak_shared_from_this<ConnectionBuilder> {
 public:
  ConnectionBuilder() = default;
  ConnectionBuilder(const ConnectionBuilder&)
      : base::support_weak_shared_from_this<ConnectionBuilder>() {}
  ConnectionBuilder& operator=(const ConnectionBuilder&) { return *this; }
  virtual ~ConnectionBuilder();

  // The transport for properties->connection_type, or null.
  virtual std::shared_ptr<NetConnection> CreateConnection(
      std::shared_ptr<NetConnectionProperties> properties,
      std::weak_ptr<NetConnection::Delegate> delegate) = 0;
};

// The record's own non-zero connection_type wins over `type`. A null looper
// is the calling thread's; null without properties or without a looper
// (also for the empty looper). A null delegate hears nothing.
XQT_EXPORT std::shared_ptr<Connection> CreateConnection(
    ConnectionType type,
    ConnectionDelegate* delegate,
    std::shared_ptr<NetConnectionProperties> properties,
    std::shared_ptr<base::threading::Looper> looper);
// Type 3 on the calling thread's looper.
XQT_EXPORT std::shared_ptr<Connection> CreateTlsTcpConnection(
    ConnectionDelegate* delegate,
    std::shared_ptr<NetConnectionProperties> properties);
XQT_EXPORT std::shared_ptr<Connection> CreateTlsTcpConnection(
    ConnectionDelegate* delegate,
    std::shared_ptr<NetConnectionProperties> properties,
    std::shared_ptr<base::threading::Looper> looper);

// The process-wide builder: type 1 makes the TCP transport (and clears
// tls_after_connect), type 3 the TLS transport; other types make none.
XQT_EXPORT std::shared_ptr<ConnectionBuilder> GetDefaultConnectionBuilder();

}  // namespace base::net

#endif  // XQT_NET_CONNECTION_H_
