#include "core/net/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "core/net/root_certificates.h"
#include "xqt/log/logging.h"
#include "xqt/net/ssl_setting.h"

namespace base::net {

namespace {

std::atomic<bool> g_verify_enabled{true};

// Adds every certificate of `pem` to `store`; returns how many went in.
// Certificates already present count as added.
int AddPemToStore(X509_STORE* store, const char* pem, size_t size) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem, static_cast<int>(size)),
                                                &BIO_free);
  if (!bio)
    return 0;
  int added = 0;
  for (;;) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate)
      break;
    if (X509_STORE_add_cert(store, certificate) == 1)
      ++added;
    X509_free(certificate);
  }
  // The read past the last block leaves an error behind; so may a refused
  // add. Neither concerns the caller's next TLS call on this thread.
  ERR_clear_error();
  return added;
}

SSL_CTX* MakeContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) {
    XQT_LOG(3) << "SSL_CTX_new failed";
    ERR_clear_error();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT);
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    XQT_LOG(4) << "no default verify paths";
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  size_t added = 0;
  for (size_t i = 0; i < kRootCertificateCount; ++i) {
    const RootCertificate& root = kRootCertificates[i];
    if (AddPemToStore(store, root.pem, std::strlen(root.pem)) > 0)
      ++added;
    else {
      XQT_LOG(4) << "skipped root certificate: " << root.name;
    }
  }
  XQT_LOG(7) << "built-in root certificates: " << added << " of " << kRootCertificateCount;
  ERR_clear_error();
  return context;
}

}  // namespace

SSL_CTX* GetSharedTlsContext() {
  // Made once, never freed: engines of connections still open at exit keep
  // using it.
  static SSL_CTX* const context = MakeContext();
  return context;
}

std::tm CertificateNotAfter(const X509* certificate) {
  std::tm result{};
  const ASN1_TIME* not_after = certificate ? X509_get0_notAfter(certificate) : nullptr;
  // OpenSSL's own conversion reads both UTCTime (years to 2049) and
  // GeneralizedTime (2050 on), which a fixed two-digit reading would not.
  std::tm converted{};
  if (!not_after || ASN1_TIME_to_tm(not_after, &converted) != 1)
    return result;
  result.tm_year = converted.tm_year + 1900;
  result.tm_mon = converted.tm_mon + 1;
  result.tm_mday = converted.tm_mday;
  result.tm_hour = converted.tm_hour;
  result.tm_min = converted.tm_min;
  result.tm_sec = converted.tm_sec;
  return result;
}

void SetSSLEnableVerify(bool enable) {
  g_verify_enabled.store(enable, std::memory_order_relaxed);
}

bool IsSSLEnableVerify() {
  return g_verify_enabled.load(std::memory_order_relaxed);
}

int AddSSLRootCertificates(const std::string& pem) {
  SSL_CTX* context = GetSharedTlsContext();
  if (!context || pem.empty())
    return 0;
  // The store locks itself, so this may run while other threads verify.
  return AddPemToStore(SSL_CTX_get_cert_store(context), pem.data(), pem.size());
}

}  // namespace base::net
