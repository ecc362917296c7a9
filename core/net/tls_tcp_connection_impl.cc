#include "core/net/tls_tcp_connection_impl.h"

#include <uv.h>

#include <utility>

#include "xqt/log/logging.h"

namespace base::net {
namespace {

// The detail of an end of stream (-72).
int EndOfStreamDetail() {
  static const int detail = TranslateUVDetailErr(UV_EOF);
  return detail;
}

}  // namespace

TlsTcpConnectionImpl::TlsTcpConnectionImpl(std::shared_ptr<NetConnectionProperties> properties,
                                           std::weak_ptr<NetConnection::Delegate> delegate)
    : TcpNetConnectionImpl(std::move(properties), std::move(delegate)) {}

TlsTcpConnectionImpl::~TlsTcpConnectionImpl() = default;

void TlsTcpConnectionImpl::DoReset() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  engine_.reset();
  TcpNetConnectionImpl::DoReset();
}

void TlsTcpConnectionImpl::DoTlsHandshake() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (engine_ || !valid())
    return;
  // The identity to check is the host the connection was asked for, also
  // through a proxy, unless the caller names the service's own (an XMPP
  // domain served from another host); the engine sends no server name for
  // address literals.
  std::string host;
  if (properties_)
    host = properties_->tls_server_name.empty() ? properties_->host : properties_->tls_server_name;
  engine_ = std::make_unique<TLSClientImpl>(this, host);
  engine_->Start();
}

void TlsTcpConnectionImpl::DoSend(std::shared_ptr<std::vector<uint8_t>> bytes) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (engine_) {
    if (valid())
      engine_->Write(std::move(bytes));
    return;
  }
  TcpNetConnectionImpl::DoSend(std::move(bytes));
}

bool TlsTcpConnectionImpl::HandleDataReceived(const char* data, int size) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!engine_)
    return TcpNetConnectionImpl::HandleDataReceived(data, size);
  if (!valid())
    return false;
  engine_->Feed(data, size);
  return true;
}

bool TlsTcpConnectionImpl::HandleDisconnect(ConnectionErrCode code, int detail) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (code == kConnOk && detail == EndOfStreamDetail() && engine_ &&
      !engine_->received_close_notify() && valid()) {
    // Without close_notify the end may be an attacker's or a crash, not the
    // peer's orderly close: the data before it may be cut short.
    XQT_LOG(3) << connection_id_ << "TLS stream ended without close_notify";
    code = kConnTlsFailed;
    detail = kConnDetailUnknown;
  }
  return TcpNetConnectionImpl::HandleDisconnect(code, detail);
}

void TlsTcpConnectionImpl::WriteCiphertext(std::shared_ptr<std::vector<uint8_t>> bytes) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  TcpNetConnectionImpl::DoSend(std::move(bytes));
}

void TlsTcpConnectionImpl::OnHandshakeDone() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (valid())
    OnTlsHandshaked();
}

void TlsTcpConnectionImpl::OnPlaintext(std::shared_ptr<std::vector<uint8_t>> bytes) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (valid() && bytes && !bytes->empty())
    OnDataReceived(bytes->data(), static_cast<unsigned int>(bytes->size()));
}

void TlsTcpConnectionImpl::OnFailure() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  HandleDisconnect(kConnTlsFailed, kConnDetailUnknown);
}

void TlsTcpConnectionImpl::OnCloseNotify() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!valid())
    return;
  // The same close as close_notify followed by the socket's end; our own
  // close_notify is queued on the socket and leaves before it closes.
  FlushOnClose();
  HandleDisconnect(kConnOk, EndOfStreamDetail());
}

int TlsTcpConnectionImpl::HandleSSLVerify(int verify_error,
                                          const std::string& subject,
                                          const std::string& issuer,
                                          const std::tm& not_after) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  return NetConnectionImpl::HandleSSLVerify(verify_error, subject, issuer, not_after);
}

}  // namespace base::net
