// The XMPP client's transport: one network connection to the server.
#ifndef XQT_CORE_XMPP_XMPP_CONNECTION_H_
#define XQT_CORE_XMPP_XMPP_CONNECTION_H_

#include <ctime>
#include <string>

#include "xqt/net/connection.h"

namespace base::xmpp {

// Opens a connection to the server, starts TLS on request, sends text and
// reports the connection's events to its DataHandler with networking codes
// turned into client error codes. Everything, events included, runs on the
// looper current at Connect; the object has no lock of its own.
class XmppConnection {
 public:
  class DataHandler {
   public:
    virtual ~DataHandler() = default;
    // Bytes exactly as received.
    virtual void HandleReceivedData(XmppConnection* connection, const std::string& data) = 0;
    // The transport is up, before any TLS.
    virtual void HandleConnect(XmppConnection* connection,
                               const base::net::Connection::Statistics& statistics) = 0;
    // Once per open connection; code is a client error code.
    virtual void OnDisconnected(XmppConnection* connection, int code) = 0;
    // 1 accepts the certificate.
    virtual int HandleSSLVerify(int verify_error,
                                const std::string& subject,
                                const std::string& issuer,
                                const std::tm& not_after) = 0;
    virtual void OnTlsHandshakeDone(XmppConnection* connection) = 0;
    // Networking codes, passed through.
    virtual void OnBadConnectionHint(const std::string& host,
                                     const std::string& ip,
                                     int code,
                                     int detail) = 0;
    virtual void OnDnsResolved(unsigned long long cost_ms, const std::string& ip) = 0;
  };

  virtual ~XmppConnection() = default;
  // 0 when the connection started, 201 when it did not.
  virtual int Connect() = 0;
  virtual bool TlsHandshake() = 0;
  // Drops the connection; no event follows.
  virtual void Disconnect() = 0;
  virtual bool Send(const std::string& text) = 0;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_CONNECTION_H_
