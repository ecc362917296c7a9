#include "core/net/tls_client_impl.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <utility>

#include "core/net/tls_context.h"
#include "xqt/log/logging.h"
#include "xqt/net/ssl_setting.h"

namespace base::net {

namespace {

bool IsAddressLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// "[::1]" names the address ::1.
std::string StripBrackets(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::string OldestErrorText() {
  char text[1024] = {0};
  ERR_error_string_n(ERR_peek_error(), text, sizeof(text));
  return text;
}

}  // namespace

TLSClientImpl::TLSClientImpl(Host* host, const std::string& server_name) : host_(host) {
  SSL_CTX* context = GetSharedTlsContext();
  if (!context)
    return;
  ssl_ = SSL_new(context);
  if (!ssl_) {
    ERR_clear_error();
    return;
  }
  SSL_set_app_data(ssl_, this);
  SSL_set_info_callback(ssl_, &TLSClientImpl::OnSSLInfoCallback);
  const std::string name = StripBrackets(server_name);
  const bool literal = IsAddressLiteral(name);
  if (IsSSLEnableVerify()) {
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, &TLSClientImpl::OnVerifyCallback);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (!name.empty()) {
      const int set = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
      if (set != 1) {
        XQT_LOG(3) << "cannot set the host to verify: " << name;
      }
    }
  } else {
    XQT_LOG(4) << "TLS peer verification is off for host:" << name;
    SSL_set_verify(ssl_, SSL_VERIFY_NONE, &TLSClientImpl::OnVerifyCallback);
  }
  // Server name indication carries host names only (RFC 6066).
  if (!name.empty() && !literal)
    SSL_set_tlsext_host_name(ssl_, name.c_str());
  SSL_set_connect_state(ssl_);
  read_bio_ = BIO_new(BIO_s_mem());
  write_bio_ = BIO_new(BIO_s_mem());
  if (!read_bio_ || !write_bio_) {
    BIO_free(read_bio_);
    BIO_free(write_bio_);
    read_bio_ = write_bio_ = nullptr;
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
    return;
  }
  // An empty memory BIO reads as "retry later", not as end of stream.
  BIO_set_mem_eof_return(read_bio_, -1);
  SSL_set_bio(ssl_, read_bio_, write_bio_);
  ERR_clear_error();
}

TLSClientImpl::~TLSClientImpl() {
  if (ssl_)
    SSL_free(ssl_);  // frees both BIOs
}

void TLSClientImpl::Start() {
  if (failed_ || closed_ || done_reported_)
    return;
  if (!ssl_) {
    XQT_LOG(3) << "no TLS engine could be made";
    Fail();
    return;
  }
  LoopHandShake();
}

void TLSClientImpl::Feed(const char* ciphertext, int size) {
  if (failed_ || closed_ || !ssl_ || size <= 0)
    return;
  BIO_write(read_bio_, ciphertext, size);
  if (done_reported_)
    PumpRead();
  else
    LoopHandShake();
}

void TLSClientImpl::Write(std::shared_ptr<std::vector<uint8_t>> plaintext) {
  if (failed_ || closed_ || !plaintext || plaintext->empty())
    return;
  if (!ssl_) {
    Fail();
    return;
  }
  if (!done_reported_) {
    pending_.push_back(std::move(plaintext));
    return;
  }
  EncryptAndSend(*plaintext);
}

void TLSClientImpl::EncryptAndSend(const std::vector<uint8_t>& plaintext) {
  ERR_clear_error();
  const int written = SSL_write(ssl_, plaintext.data(), static_cast<int>(plaintext.size()));
  if (written <= 0) {
    XQT_LOG(3) << "SSL_write failed: " << OldestErrorText();
    ERR_clear_error();
    Fail();
    return;
  }
  PumpWrite();
}

void TLSClientImpl::LoopHandShake() {
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    OnHandshakeCompleted();
    return;
  }
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    PumpWrite();
    return;
  }
  const unsigned long oldest = ERR_peek_error();
  if (ERR_GET_LIB(oldest) == ERR_LIB_SSL &&
      ERR_GET_REASON(oldest) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
    if (X509* peer = SSL_get1_peer_certificate(ssl_)) {
      char issuer[256] = {0};
      X509_NAME_get_text_by_NID(X509_get_issuer_name(peer), NID_commonName, issuer, sizeof(issuer));
      XQT_LOG(3) << "certificate verify failed, issuer:" << issuer
                 << ", verify error:" << X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
      if (BIO* pem = BIO_new(BIO_s_mem())) {
        PEM_write_bio_X509(pem, peer);
        char* data = nullptr;
        const long size = BIO_get_mem_data(pem, &data);
        if (size > 0) {
          XQT_LOG(6) << std::string(data, static_cast<size_t>(size));
        }
        BIO_free(pem);
      }
      X509_free(peer);
    }
  }
  XQT_LOG(3) << "TLS handshake failed: " << OldestErrorText();
  ERR_clear_error();
  // An alert for the peer may be waiting; it goes out before the close.
  PumpWrite();
  Fail();
}

void TLSClientImpl::OnHandshakeCompleted() {
  // The final flight (the client's Finished in TLS 1.3) leaves now, so a
  // peer that waits for it before speaking is not kept waiting.
  PumpWrite();
  if (failed_ || done_reported_)
    return;
  done_reported_ = true;
  host_->OnHandshakeDone();
  while (!failed_ && !pending_.empty()) {
    std::shared_ptr<std::vector<uint8_t>> plaintext = std::move(pending_.front());
    pending_.pop_front();
    EncryptAndSend(*plaintext);
  }
  // Application data may have come in the same read as the handshake's end.
  if (!failed_)
    PumpRead();
}

void TLSClientImpl::PumpWrite() {
  for (;;) {
    const size_t pending = BIO_ctrl_pending(write_bio_);
    if (pending == 0 || failed_)
      return;
    const size_t chunk = std::min(pending, static_cast<size_t>(kChunkSize));
    auto bytes = std::make_shared<std::vector<uint8_t>>(chunk);
    const int read = BIO_read(write_bio_, bytes->data(), static_cast<int>(chunk));
    if (read <= 0)
      return;
    bytes->resize(static_cast<size_t>(read));
    host_->WriteCiphertext(std::move(bytes));
  }
}

void TLSClientImpl::PumpRead() {
  while (!failed_ && !closed_) {
    const size_t buffered = BIO_ctrl_pending(read_bio_) + static_cast<size_t>(SSL_pending(ssl_));
    const size_t chunk =
        std::clamp(buffered, static_cast<size_t>(1), static_cast<size_t>(kChunkSize));
    auto bytes = std::make_shared<std::vector<uint8_t>>(chunk);
    ERR_clear_error();
    const int read = SSL_read(ssl_, bytes->data(), static_cast<int>(chunk));
    if (read > 0) {
      bytes->resize(static_cast<size_t>(read));
      host_->OnPlaintext(std::move(bytes));
      continue;
    }
    const int error = SSL_get_error(ssl_, read);
    // Reading may have produced output of its own (a key update answer).
    PumpWrite();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
      return;
    if (error == SSL_ERROR_ZERO_RETURN) {
      received_close_notify_ = true;
      AnswerCloseNotify();
      return;
    }
    // A broken record stream cannot carry anything more.
    XQT_LOG(3) << "TLS read failed: " << OldestErrorText();
    ERR_clear_error();
    Fail();
    return;
  }
}

void TLSClientImpl::AnswerCloseNotify() {
  // A peer that closes and then waits for our answer (TLS 1.3 lets it keep
  // the socket open) would otherwise hold the connection up for ever.
  ERR_clear_error();
  const int result = SSL_shutdown(ssl_);
  if (result < 0) {
    XQT_LOG(6) << "SSL_shutdown: " << OldestErrorText();
    ERR_clear_error();
  }
  PumpWrite();
  if (failed_ || closed_)
    return;
  closed_ = true;
  host_->OnCloseNotify();
}

void TLSClientImpl::Fail() {
  if (failed_)
    return;
  failed_ = true;
  host_->OnFailure();
}

void TLSClientImpl::OnSSLInfoCallback(const SSL* ssl, int where, int ret) {
  auto* self = static_cast<TLSClientImpl*>(SSL_get_app_data(ssl));
  if (!self)
    return;
  if (where & SSL_CB_HANDSHAKE_START) {
    if (!self->handshake_done_) {
      XQT_LOG(7) << "Handshake started.";
    }
  }
  if (where & SSL_CB_HANDSHAKE_DONE) {
    // TLS 1.3 raises it again for tickets after the handshake; report once.
    // The host hears of it after OpenSSL returns (OnHandshakeCompleted).
    if (!self->handshake_done_) {
      XQT_LOG(6) << "Handshake done.";
      self->handshake_done_ = true;
    }
  }
}

int TLSClientImpl::OnVerifyCallback(int preverify_ok, X509_STORE_CTX* store) {
  if (preverify_ok == 1)
    return 1;
  const int error = X509_STORE_CTX_get_error(store);
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  char subject[256] = {0};
  char issuer[256] = {0};
  if (certificate) {
    X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
    X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof(issuer));
  }
  const std::tm not_after = CertificateNotAfter(certificate);
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl ? static_cast<TLSClientImpl*>(SSL_get_app_data(ssl)) : nullptr;
  if (!self || !self->host_)
    return 0;
  XQT_LOG(6) << "certificate verify error:" << error << " (" << X509_verify_cert_error_string(error)
             << "), subject:" << subject;
  return self->host_->HandleSSLVerify(error, subject, issuer, not_after) != 0 ? 1 : 0;
}

}  // namespace base::net
