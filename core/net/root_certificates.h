// The built-in root certificates, generated at build time from the system's
// CA bundle, so a program that ships without a system store still verifies.
#ifndef XQT_CORE_NET_ROOT_CERTIFICATES_H_
#define XQT_CORE_NET_ROOT_CERTIFICATES_H_

#include <cstddef>

namespace base::net {

struct RootCertificate {
  const char* name;  // display name
  const char* pem;   // one certificate in PEM text
};

extern const RootCertificate kRootCertificates[];
extern const size_t kRootCertificateCount;

}  // namespace base::net

#endif  // XQT_CORE_NET_ROOT_CERTIFICATES_H_
