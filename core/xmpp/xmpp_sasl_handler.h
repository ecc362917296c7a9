#ifndef XQT_CORE_XMPP_XMPP_SASL_HANDLER_H_
#define XQT_CORE_XMPP_XMPP_SASL_HANDLER_H_

#include <memory>
#include <string>

#include "xqt/xmpp/jabber_id.h"
#include "xqt/xmpp/stanza.h"

namespace base::xmpp {

// The authentication step of the login: PLAIN, or DIGEST-MD5 (qop "auth")
// with the server's proof checked. PLAIN is preferred when offered; the
// login decides whether the stream is safe for it. Secrets never reach the
// log. Called on the client's looper only.
class XmppSaslHandler {
 public:
  enum Mechanism : int {
    kMechanismNone = 0,
    kMechanismPlain = 1,
    kMechanismDigestMd5 = 2,
  };

  XmppSaslHandler(const std::string& jid_text, const std::string& password);
  virtual ~XmppSaslHandler();

  virtual bool ProcessSaslStream(std::shared_ptr<Stanza> stanza);
  virtual void HandleChallenge(const std::string& challenge_base64);
  virtual bool VerifySuccess(const std::string& data_base64);
  // Always true; code 399 when no known condition is there.
  virtual bool GetSaslError(std::shared_ptr<Stanza> failure, int* code, std::string* text);
  virtual int StartSasl(int mechanism);
  virtual int ChooseMechanism(int mechanism_bits, bool tls_done);

  virtual int SendSaslData(std::shared_ptr<Stanza> stanza) = 0;
  virtual void OnSaslError(int code, const char* text) = 0;
  virtual void OnSaslSuccess() = 0;

  // The mechanism bits of a mechanisms element.
  static int MechanismBitsOf(const base::xml::XmlStanza& mechanisms);

 protected:
  // The client nonce of the next DIGEST-MD5 answer; tests pin it.
  virtual std::string MakeClientNonce();

 private:
  JabberId sasl_jid_;
  std::string sasl_password_;
  const int allowed_mechanisms_ = kMechanismPlain | kMechanismDigestMd5;
  int mechanism_ = kMechanismNone;
  std::string expected_rspauth_;
  bool server_verified_ = false;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_SASL_HANDLER_H_
