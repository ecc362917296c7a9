#include "core/net/tls_client_impl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/utils/ip_literal.h"
#include "core/net/tls_context.h"
#include "xqt/log/logging.h"
#include "xqt/net/ssl_setting.h"

namespace base::net {

namespace {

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
  const bool literal = util::ip::IsIpLiteral(name);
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
  BIO_METHOD* method = BufferMethod();
  bio_ = method ? BIO_new(method) : nullptr;
  if (!bio_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
    return;
  }
  BIO_set_data(bio_, this);
  BIO_set_init(bio_, 1);
  // One BIO for both directions: the SSL object holds its one reference.
  SSL_set_bio(ssl_, bio_, bio_);
  ERR_clear_error();
}

TLSClientImpl::~TLSClientImpl() {
  if (ssl_)
    SSL_free(ssl_);  // frees the BIO
}

BIO_METHOD* TLSClientImpl::BufferMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "xqt TLS record buffers");
    if (made &&
        (BIO_meth_set_read(made, &OnBioRead) != 1 || BIO_meth_set_write(made, &OnBioWrite) != 1 ||
         BIO_meth_set_ctrl(made, &OnBioCtrl) != 1)) {
      BIO_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

int TLSClientImpl::OnBioRead(BIO* bio, char* out, int size) {
  auto* self = static_cast<TLSClientImpl*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!self || !out || size <= 0)
    return 0;
  const size_t taken = std::min(self->InputPending(), static_cast<size_t>(size));
  if (taken > 0 && self->feeding_) {
    std::memcpy(out, self->feeding_, taken);
    self->feeding_ += taken;
    self->feeding_size_ -= taken;
  } else if (taken > 0) {
    std::memcpy(out, self->input_.data() + self->input_offset_, taken);
    self->input_offset_ += taken;
  }
  if (taken == 0) {
    // Nothing yet: "retry later", not an end of stream.
    BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(taken);
}

int TLSClientImpl::OnBioWrite(BIO* bio, const char* in, int size) {
  auto* self = static_cast<TLSClientImpl*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!self || !in || size <= 0)
    return 0;
  if (!self->output_) {
    self->output_ = std::make_shared<std::vector<uint8_t>>();
    self->output_->reserve(std::max(static_cast<size_t>(size), self->output_reserve_));
  }
  self->output_->insert(self->output_->end(), in, in + size);
  return size;
}

long TLSClientImpl::OnBioCtrl(BIO* bio, int command, long, void*) {
  auto* self = static_cast<TLSClientImpl*>(BIO_get_data(bio));
  if (!self)
    return 0;
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // records leave at PumpWrite
    case BIO_CTRL_PENDING:
      return static_cast<long>(self->InputPending());
    case BIO_CTRL_WPENDING:
      return self->output_ ? static_cast<long>(self->output_->size()) : 0;
    default:
      return 0;
  }
}

size_t TLSClientImpl::InputPending() const {
  return feeding_ ? feeding_size_ : input_.size() - input_offset_;
}

void TLSClientImpl::KeepUnreadInput() {
  if (feeding_) {
    // The caller's bytes are gone after Feed: keep the tail of a record.
    if (feeding_size_ > 0 && !failed_ && !closed_)
      input_.assign(feeding_, feeding_ + feeding_size_);
    input_offset_ = 0;
    feeding_ = nullptr;
    feeding_size_ = 0;
    return;
  }
  if (input_offset_ == 0)
    return;
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_offset_));
  input_offset_ = 0;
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
  if (input_offset_ < input_.size()) {
    // Older bytes first: the new ones join what is left.
    input_.insert(input_.end(), ciphertext, ciphertext + size);
  } else {
    // OpenSSL reads the caller's bytes in place.
    input_.clear();
    input_offset_ = 0;
    feeding_ = ciphertext;
    feeding_size_ = static_cast<size_t>(size);
  }
  if (done_reported_)
    PumpRead();
  else
    LoopHandShake();
  KeepUnreadInput();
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
  // One record at a time, each handed on as soon as it is sealed: the peer
  // starts on the first record while the next is encrypted, as it would
  // with a socket under OpenSSL.
  size_t offset = 0;
  while (offset < plaintext.size() && !failed_) {
    const size_t slice = std::min(plaintext.size() - offset, static_cast<size_t>(kChunkSize));
    output_reserve_ = slice + kRecordOverheadReserve;
    ERR_clear_error();
    const int written = SSL_write(ssl_, plaintext.data() + offset, static_cast<int>(slice));
    if (written <= 0) {
      XQT_LOG(3) << "SSL_write failed: " << OldestErrorText();
      ERR_clear_error();
      Fail();
      return;
    }
    offset += static_cast<size_t>(written);
    PumpWrite();
  }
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
  // Everything OpenSSL wrote since the last flush leaves as one vector.
  if (failed_ || !output_ || output_->empty())
    return;
  std::shared_ptr<std::vector<uint8_t>> bytes = std::move(output_);
  output_.reset();
  output_reserve_ = kDefaultOutputReserve;
  host_->WriteCiphertext(std::move(bytes));
}

void TLSClientImpl::PumpRead() {
  while (!failed_ && !closed_) {
    // The last vector is reused unless the host kept it.
    if (!plaintext_ || plaintext_.use_count() != 1)
      plaintext_ = std::make_shared<std::vector<uint8_t>>(kChunkSize);
    else
      plaintext_->resize(kChunkSize);
    ERR_clear_error();
    const int read = SSL_read(ssl_, plaintext_->data(), kChunkSize);
    if (read > 0) {
      plaintext_->resize(static_cast<size_t>(read));
      host_->OnPlaintext(plaintext_);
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
