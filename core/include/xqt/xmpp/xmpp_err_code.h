// The XMPP client's states and error codes.
#ifndef XQT_XMPP_XMPP_ERR_CODE_H_
#define XQT_XMPP_XMPP_ERR_CODE_H_

namespace base::xmpp {

enum XmppState : int {
  kXmppDisconnected = -1,
  kXmppConnecting = 0,
  kXmppConnected = 1,
};

// The client's last-error codes and the login's failure codes. Stream error
// conditions take 102-125 and 999, SASL conditions 302-399, binding 340-349,
// session 350-359; a TLS failure is 400 plus the last refused certificate
// verification error.
enum XmppErrCode : int {
  kXmppErrNone = 0,
  kXmppErrDisconnectedByApp = 1,
  kXmppErrStreamBadFormat = 102,
  kXmppErrInvalidXml = 113,
  kXmppErrStreamUndefined = 999,
  kXmppErrTransportClosed = 200,
  kXmppErrConnectNotStarted = 201,
  kXmppErrPingTimeout = 203,
  kXmppErrConnectTimeout = 204,
  kXmppErrDnsTimeout = 205,
  kXmppErrAuthorizeTimeout = 206,
  kXmppErrConnectReserved = 207,
  kXmppErrSendRefused = 249,
  kXmppErrCompressionUnsupportedMethod = 251,
  kXmppErrCompressionSetupFailed = 252,
  kXmppErrCompressionProcessingFailed = 253,
  kXmppErrCompressionFailed = 259,
  kXmppErrTlsRefused = 300,
  kXmppErrNoSaslMechanism = 301,
  kXmppErrSaslNotAuthorized = 308,
  kXmppErrSaslTemporaryAuthFailure = 309,
  kXmppErrSaslUndefined = 399,
  kXmppErrBindFailed = 340,
  kXmppErrBindNotAllowed = 341,
  kXmppErrBindConflict = 342,
  kXmppErrBindBadRequest = 343,
  kXmppErrBindUndefined = 349,
  kXmppErrSessionInternal = 350,
  kXmppErrSessionConflict = 351,
  kXmppErrSessionForbidden = 352,
  kXmppErrSessionNoError = 353,
  kXmppErrSessionUndefined = 359,
  // A plain-text login was refused because the stream is not encrypted.
  kXmppErrTlsRequired = 360,
  kXmppErrTlsFailed = 400,
};

}  // namespace base::xmpp

#endif  // XQT_XMPP_XMPP_ERR_CODE_H_
