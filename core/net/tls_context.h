// The process-wide TLS client context.
#ifndef XQT_CORE_NET_TLS_CONTEXT_H_
#define XQT_CORE_NET_TLS_CONTEXT_H_

#include <openssl/ssl.h>

#include <ctime>

namespace base::net {

// TLS 1.2 to 1.3, client-side session cache, the default verification paths,
// the built-in roots and the application's roots. Made once on first use
// (any thread) and never replaced; null when OpenSSL could not make it.
SSL_CTX* GetSharedTlsContext();

// The certificate's notAfter time with the full year and months 1..12;
// every field 0 without a certificate or a time.
std::tm CertificateNotAfter(const X509* certificate);

}  // namespace base::net

#endif  // XQT_CORE_NET_TLS_CONTEXT_H_
