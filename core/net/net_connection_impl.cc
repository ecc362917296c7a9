/*
 * Sits between a transport and its delegate: calls coming in store what they need and go on to a
 * Do method, and events going out pass to the delegate if it still lives. The delegate is held
 * weakly, so an event after its end is dropped, and a client that holds its transport forms no
 * ownership cycle with it. No mutex is taken and no thread is switched, so calls and events run on
 * the thread that makes them.
 */
#include "xqt/log/logging.h"
#include "xqt/net/net_connection.h"

namespace base::net {

NetConnection::~NetConnection() = default;
NetConnection::Delegate::~Delegate() = default;

NetConnectionImpl::NetConnectionImpl(std::shared_ptr<NetConnectionProperties> properties,
                                     std::weak_ptr<NetConnection::Delegate> delegate)
    : properties_(std::move(properties)), delegate_(std::move(delegate)) {
  // Reads the member, not the parameter, which has been moved from by now. The check also covers
  // null properties, so the log line may dereference them.
  if (IsEnableTraceLog()) {
    XQT_LOG(6) << connection_id_ << "created for host:" << properties_->host
               << ", port:" << properties_->port << ".";
  }
}

// The weak-self base is built afresh, not copied: the copy is a separate object and must get an
// owner of its own. Properties and delegate are shared with the source, so both objects report to
// the same delegate.
NetConnectionImpl::NetConnectionImpl(const NetConnectionImpl& other)
    : NetConnection(other),
      base::support_weak_shared_from_this<NetConnectionImpl>(),
      address_(other.address_),
      properties_(other.properties_),
      connection_id_(other.connection_id_),
      tls_handshake_start_ns_(other.tls_handshake_start_ns_),
      delegate_(other.delegate_) {}

// Copies the fields only; the bases are left alone, so this object keeps its own owner.
NetConnectionImpl& NetConnectionImpl::operator=(const NetConnectionImpl& other) {
  address_ = other.address_;
  properties_ = other.properties_;
  connection_id_ = other.connection_id_;
  tls_handshake_start_ns_ = other.tls_handshake_start_ns_;
  delegate_ = other.delegate_;
  return *this;
}

NetConnectionImpl::~NetConnectionImpl() = default;

void NetConnectionImpl::Connect(const std::string& address, void* socket_address) {
  // Stored before DoConnect runs, so the connect step can already read the address.
  address_ = address;
  DoConnect(socket_address);
}

void NetConnectionImpl::Send(std::shared_ptr<std::vector<uint8_t>> bytes) {
  DoSend(std::move(bytes));
}

void NetConnectionImpl::Disconnect() {
  DoDisconnect();
}

void NetConnectionImpl::SetConnectionId(const std::string& id) {
  // A fresh copy is made at the id's size; assigning would double it.
  connection_id_ = std::string(id);
}

void NetConnectionImpl::TlsHandshake() {
  // Taken before the handshake starts and whether or not tracing is on, since OnTlsHandshaked
  // measures its cost from here.
  tls_handshake_start_ns_ = base::GetSteadyNowNsec();
  if (IsEnableTraceLog()) {
    XQT_LOG(6) << connection_id_ << "Start handshake ...";
  }
  DoTlsHandshake();
}

void NetConnectionImpl::Socks5Handshake() {
  DoSocks5Handshake();
}

bool NetConnectionImpl::HandleDnsResolved(const std::string&, void*) {
  return true;
}

void NetConnectionImpl::DoTlsHandshake() {
  // Only logs: no event follows, so a delegate waiting for OnTlsHandshaked hears nothing from this
  // body.
  XQT_LOG(1) << "Current connection Unsupport Tls!!!";
}

void NetConnectionImpl::DoSocks5Handshake() {
  XQT_LOG(1) << "Current connection Unsupport Socks5!!!";
}

void NetConnectionImpl::OnConnected() {
  // The locked pointer keeps the delegate alive until the call returns, even if its last other
  // owner lets go meanwhile. The other events do the same.
  if (auto delegate = delegate_.lock())
    delegate->OnConnected();
}

void NetConnectionImpl::OnTlsHandshaked() {
  if (IsEnableTraceLog()) {
    XQT_LOG(6) << connection_id_ << "Handshake success and cost "
               << base::GetElapsedMsec(tls_handshake_start_ns_) << " ms.";
  }
  if (auto delegate = delegate_.lock())
    delegate->OnTlsHandshaked();
}

void NetConnectionImpl::OnSocks5Handshaked() {
  if (auto delegate = delegate_.lock())
    delegate->OnSocks5Handshaked();
}

void NetConnectionImpl::OnDataSent(unsigned int size) {
  if (auto delegate = delegate_.lock())
    delegate->OnDataSent(size);
}

void NetConnectionImpl::OnDataReceived(unsigned char* data, unsigned int size) {
  // The buffer is passed on without a copy, so it is good only as long as the caller keeps it.
  if (auto delegate = delegate_.lock())
    delegate->OnDataReceived(data, size);
}

void NetConnectionImpl::OnDisconnected(ConnectionErrCode code, int detail) {
  if (auto delegate = delegate_.lock())
    delegate->OnDisconnected(code, detail);
}

int NetConnectionImpl::HandleSSLVerify(int verify_error,
                                       const std::string& subject,
                                       const std::string& issuer,
                                       const std::tm& not_after) {
  if (auto delegate = delegate_.lock())
    return delegate->HandleSSLVerify(verify_error, subject, issuer, not_after);
  return 0;
}

bool NetConnectionImpl::IsEnableTraceLog() const {
  return properties_ && properties_->enable_trace_log;
}

}  // namespace base::net
