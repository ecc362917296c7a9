/*
 * Carries the XMPP stream over a networking connection and passes its events up to the handler in
 * the client's terms. Connect builds a fresh connection with this object as its delegate;
 * TlsHandshake and Send then act on it, and Disconnect detaches the delegate before dropping it.
 * HandleSSLVerify remembers the error of a refused certificate, so that a later TLS failure can
 * carry it in its disconnect code. The byte totals and the last send time feed the log line for
 * slow writes.
 */
#include "core/xmpp/xmpp_connection_impl.h"

#include <algorithm>

#include "xqt/log/logging.h"
#include "xqt/net/connection_types.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/time_utils.h"
#include "xqt/xmpp/xmpp_err_code.h"

namespace base::xmpp {

namespace {
// The highest connection type the connection client knows of.
constexpr int kMaxConnectionType = 5;
}  // namespace

XmppConnectionImpl::XmppConnectionImpl(const std::string& host,
                                       int port,
                                       DataHandler* handler,
                                       std::shared_ptr<base::net::DnsResolver> resolver,
                                       int connection_type,
                                       std::shared_ptr<base::net::ConnectionBuilder> builder)
    : port_(port),
      host_(host),
      connection_type_(connection_type),
      handler_(handler),
      dns_resolver_(std::move(resolver)),
      connection_builder_(std::move(builder)),
      clock_([] { return util::time::GetTimestampMsec(); }) {}

XmppConnectionImpl::~XmppConnectionImpl() {
  Disconnect();
}

int XmppConnectionImpl::Connect() {
  auto properties = std::make_shared<base::net::NetConnectionProperties>();
  properties->host = host_;
  properties->port = port_;
  // The login starts TLS itself after STARTTLS.
  properties->tls_after_connect = false;
  properties->dns_resolver = dns_resolver_;
  properties->connection_builder = connection_builder_;
  properties->connection_type = connection_type_;
  properties->tls_server_name = tls_server_name_;
  // A verify error left from an earlier attempt would otherwise be added to the code of this one's
  // TLS failure.
  last_verify_error_ = 0;
  // The cap applies to the factory's argument only: a requested 7 gives transport_type_ 5, while
  // the properties above keep 7.
  transport_type_ = std::min(connection_type_, kMaxConnectionType);
  // An earlier connection is detached and dropped first, so a repeated Connect gets no late events
  // from it.
  Disconnect();
  connection_ =
      base::net::CreateConnection(static_cast<base::net::ConnectionType>(transport_type_), this,
                                  properties, base::threading::LooperThread::CurrentLooper());
  // A connection that fails to start stays in connection_ until the next Connect, Disconnect or
  // the destructor drops it.
  if (!connection_ || !connection_->Connect())
    return kXmppErrConnectNotStarted;
  return 0;
}

bool XmppConnectionImpl::TlsHandshake() {
  return connection_ && connection_->TlsHandshake();
}

void XmppConnectionImpl::Disconnect() {
  if (!connection_)
    return;
  // Waits for a delegate call running on the looper, so none reaches this
  // object once it returns, whichever thread lets go of it.
  connection_->RemoveDelegate();
  connection_.reset();
}

bool XmppConnectionImpl::Send(const std::string& text) {
  // Stamped and counted before the hand-over, so the total includes text refused for lack of a
  // connection, and a write report is measured from the latest Send.
  last_to_send_timestamp_ = clock_();
  total_to_send_bytes_ += text.size();
  return connection_ && connection_->Send(text);
}

void XmppConnectionImpl::OnConnected(base::net::Connection* connection) {
  handler_->HandleConnect(this, connection->GetStatistics());
}

void XmppConnectionImpl::OnDataSent(base::net::Connection*, unsigned int size) {
  total_sent_bytes_ += size;
  const uint64_t now = clock_();
  // Adding to the stamp, not subtracting it from now, avoids unsigned wrap-around when the wall
  // clock has stepped back. With a last send at 5000, a report at 15000 passes quietly and one at
  // 15001 is logged.
  if (now > last_to_send_timestamp_ + kSendStallMsec) {
    XQT_LOG(4) << "now:" << now << " last_to_send_timestamp:" << last_to_send_timestamp_
               << " timeout:" << (now - last_to_send_timestamp_)
               << " total_to_send_bytes:" << total_to_send_bytes_
               << " total_sent_bytes:" << total_sent_bytes_;
  }
}

void XmppConnectionImpl::OnTlsHandshakeDone(base::net::Connection*) {
  handler_->OnTlsHandshakeDone(this);
}

void XmppConnectionImpl::OnDataReceived(base::net::Connection*,
                                        unsigned char* data,
                                        unsigned int size) {
  // The explicit size keeps zero bytes, which compressed data can contain.
  handler_->HandleReceivedData(this, std::string(reinterpret_cast<const char*>(data), size));
}

void XmppConnectionImpl::OnDisconnected(base::net::Connection*, base::net::ConnectionErrCode code) {
  handler_->OnDisconnected(this, MapError(code));
}

void XmppConnectionImpl::OnBadConnectionHint(const std::string& host,
                                             const std::string& ip,
                                             base::net::ConnectionErrCode code,
                                             int detail) {
  handler_->OnBadConnectionHint(host, ip, code, detail);
}

void XmppConnectionImpl::OnDnsResolved(unsigned long long cost_ms, const std::string& ip) {
  handler_->OnDnsResolved(cost_ms, ip);
}

int XmppConnectionImpl::HandleSSLVerify(int verify_error,
                                        const std::string& subject,
                                        const std::string& issuer,
                                        const std::tm& not_after) {
  const int answer = handler_->HandleSSLVerify(verify_error, subject, issuer, not_after);
  if (answer != 1)
    last_verify_error_ = verify_error;
  return answer;
}

int XmppConnectionImpl::MapError(int code) const {
  switch (code) {
    case base::net::kConnTlsFailed:
      // A certificate refused with verify error 10 gives kXmppErrTlsFailed + 10; without a refusal
      // since Connect the sum is the plain code.
      return kXmppErrTlsFailed + last_verify_error_;
    case base::net::kConnConnectReserved:
      return kXmppErrConnectReserved;
    case base::net::kConnConnectTimeout:
      return kXmppErrConnectTimeout;
    case base::net::kConnDnsTimeout:
      return kXmppErrDnsTimeout;
    default:
      return kXmppErrTransportClosed;
  }
}

}  // namespace base::xmpp
