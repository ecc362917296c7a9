// Process-wide TLS settings: peer verification and the application's own
// trusted roots.
#ifndef XQT_NET_SSL_SETTING_H_
#define XQT_NET_SSL_SETTING_H_

#include <string>

#include "xqt/export.h"

namespace base::net {

// Peer verification on (the default) or off for TLS engines made afterwards;
// each engine reads it once when it is made. With it off the chain is still
// checked, but no failure stops the handshake, and every engine made so logs
// a warning. Any thread.
XQT_EXPORT void SetSSLEnableVerify(bool enable);
XQT_EXPORT bool IsSSLEnableVerify();

// Adds the certificates of `pem` (one or more PEM blocks) to the trusted
// roots of every TLS connection, beside the built-in roots and the system's
// default paths. Returns how many were added; text that holds no certificate
// adds none. Any thread.
XQT_EXPORT int AddSSLRootCertificates(const std::string& pem);

}  // namespace base::net

#endif  // XQT_NET_SSL_SETTING_H_
