#ifndef XQT_CORE_XMPP_XMPP_CONNECTION_IMPL_H_
#define XQT_CORE_XMPP_XMPP_CONNECTION_IMPL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/xmpp/xmpp_connection.h"
#include "xqt/net/connection.h"
#include "xqt/net/dns_resolver.h"

namespace base::xmpp {

// The one XmppConnection: a base::net::Connection whose delegate it is. It
// holds the only strong reference to that connection, so Disconnect
// destroys it at once and no event follows. Runs on the looper current at
// Connect, which must be an event-loop looper.
class XmppConnectionImpl : public XmppConnection, public base::net::ConnectionDelegate {
 public:
  // Milliseconds after the last Send past which a write report counts as a
  // stall.
  static constexpr uint64_t kSendStallMsec = 10000;

  XmppConnectionImpl(const std::string& host,
                     int port,
                     DataHandler* handler,
                     std::shared_ptr<base::net::DnsResolver> resolver,
                     int connection_type,
                     std::shared_ptr<base::net::ConnectionBuilder> builder);
  ~XmppConnectionImpl() override;

  // XmppConnection:
  int Connect() override;
  bool TlsHandshake() override;
  void Disconnect() override;
  bool Send(const std::string& text) override;

  // base::net::ConnectionDelegate:
  void OnConnected(base::net::Connection* connection) override;
  void OnDataSent(base::net::Connection* connection, unsigned int size) override;
  void OnTlsHandshakeDone(base::net::Connection* connection) override;
  void OnDataReceived(base::net::Connection* connection,
                      unsigned char* data,
                      unsigned int size) override;
  void OnDisconnected(base::net::Connection* connection,
                      base::net::ConnectionErrCode code) override;
  void OnBadConnectionHint(const std::string& host,
                           const std::string& ip,
                           base::net::ConnectionErrCode code,
                           int detail) override;
  void OnDnsResolved(unsigned long long cost_ms, const std::string& ip) override;
  int HandleSSLVerify(int verify_error,
                      const std::string& subject,
                      const std::string& issuer,
                      const std::tm& not_after) override;

  // The client error code for a networking code.
  int MapError(int code) const;

  // The TLS identity to check after STARTTLS: the JID's domain, which need
  // not be the host connected to. Before Connect.
  void SetTlsServerName(const std::string& name) { tls_server_name_ = name; }

  // The wall clock in ms; tests set their own.
  void SetClockForTesting(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
  uint64_t total_to_send_bytes() const { return total_to_send_bytes_; }
  uint64_t total_sent_bytes() const { return total_sent_bytes_; }
  base::net::Connection* connection_for_testing() const { return connection_.get(); }
  // The type the last Connect handed to CreateConnection: the requested
  // one capped at 5 (the settings keep the requested one); 0 before.
  int transport_type() const { return transport_type_; }

 private:
  const int port_;
  const std::string host_;
  const int connection_type_;
  int last_verify_error_ = 0;
  DataHandler* const handler_;
  std::shared_ptr<base::net::Connection> connection_;
  const std::shared_ptr<base::net::DnsResolver> dns_resolver_;
  uint64_t last_to_send_timestamp_ = 0;
  uint64_t total_to_send_bytes_ = 0;
  uint64_t total_sent_bytes_ = 0;
  const std::shared_ptr<base::net::ConnectionBuilder> connection_builder_;
  std::function<uint64_t()> clock_;
  std::string tls_server_name_;
  int transport_type_ = 0;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_CONNECTION_IMPL_H_
