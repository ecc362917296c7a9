#ifndef XQT_CORE_XMPP_XMPP_AUTH_HANDLER_H_
#define XQT_CORE_XMPP_XMPP_AUTH_HANDLER_H_

#include <map>
#include <memory>
#include <string>

#include "xqt/xmpp/stanza.h"

namespace base::xmpp {

// One login of an XMPP client stream, from the stream header to the
// established session. The client makes one per Connect and lets go of it
// once OnAuthDone or OnAuthError has come. Every call arrives on the
// client's looper.
class XmppAuthHandler {
 public:
  // A waiting state is kWait plus the step it waits in.
  enum State : int {
    kError = -1,
    kNone = 0,
    kStartStream = 1,
    kStartTls = 2,
    kTlsHandshake = 3,
    kStartStreamAfterTls = 4,
    kStartCompression = 5,
    kStartStreamAfterCompression = 6,
    kStartSasl = 7,
    kStartStreamAfterSasl = 8,
    kBindResource = 9,
    kEstablishSession = 10,
    kLastMile = 11,
    kDone = 12,
    kWait = 0x40000000,
    kWaitStreamResponse = kWait | kStartStream,
    kWaitTlsResponse = kWait | kStartTls,
    kWaitTlsHandshake = kWait | kTlsHandshake,
    kWaitStreamResponseAfterTls = kWait | kStartStreamAfterTls,
    kWaitCompressionResponse = kWait | kStartCompression,
    kWaitStreamResponseAfterCompression = kWait | kStartStreamAfterCompression,
    kWaitSaslResponse = kWait | kStartSasl,
    kWaitStreamResponseAfterSasl = kWait | kStartStreamAfterSasl,
    kWaitBindResource = kWait | kBindResource,
    kWaitEstablishSession = kWait | kEstablishSession,
  };

  // What the login needs of the channel client.
  class Client {
   public:
    // 0, or the client code of a send that failed. `tag` names the step.
    virtual int SendAuthData(const std::string& xml, const std::string& tag) = 0;
    virtual int StartTlsHandshake() = 0;
    virtual void EnableCompression(int method) = 0;
    virtual void OnAuthDone(std::string jid, std::map<std::string, std::string> bind_result) = 0;
    virtual void OnAuthError(int code, const char* text) = 0;
    virtual ~Client() = default;
  };

  virtual void Start() = 0;
  // True when the stanza belonged to the login.
  virtual bool HandleStanza(std::shared_ptr<Stanza> stanza) = 0;
  virtual void OnTlsHandshakeDone() = 0;
  virtual ~XmppAuthHandler() = default;

  // The name the log prints for a state.
  static const char* StateName(int state);
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_AUTH_HANDLER_H_
