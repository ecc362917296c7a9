#ifndef XQT_CORE_XMPP_XMPP_AUTH_HANDLER_IMPL_H_
#define XQT_CORE_XMPP_XMPP_AUTH_HANDLER_IMPL_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/xmpp/xmpp_auth_handler.h"
#include "core/xmpp/xmpp_bind_handler.h"
#include "core/xmpp/xmpp_compression_handler.h"
#include "core/xmpp/xmpp_sasl_handler.h"
#include "core/xmpp/xmpp_stream_handler.h"
#include "xqt/base/state_holder.h"
#include "xqt/xmpp/jabber_id.h"

namespace base::xmpp {

// The login as a state machine over the five step handlers: stream,
// STARTTLS when offered, TLS, restart, zlib when offered on a plain stream,
// restart, SASL, restart, bind, session when offered. The stream header is
// addressed to the JID's domain. PLAIN is used only once TLS is up; a plain
// stream falls back to DIGEST-MD5 or fails with kXmppErrTlsRequired.
// Compression is not negotiated over TLS. Answers move the state by
// compare-and-set, so a late or repeated one moves nothing; the state mutex
// is never held while a step or a client call runs. Done and Error are
// final. Every call on the client's looper.
class XmppAuthHandlerImpl : public XmppAuthHandler,
                            public base::StateHolder<XmppAuthHandler::State, std::mutex>,
                            public XmppStreamHandler,
                            public XmppCompressionHandler,
                            public XmppSaslHandler,
                            public XmppBindHandler,
                            public XmppSessionHandler {
 public:
  XmppAuthHandlerImpl(const std::string& jid_text,
                      const std::string& password,
                      XmppAuthHandler::Client* client);
  ~XmppAuthHandlerImpl() override;

  // XmppAuthHandler:
  void Start() override;
  bool HandleStanza(std::shared_ptr<Stanza> stanza) override;
  void OnTlsHandshakeDone() override;

 protected:
  // XmppStreamHandler:
  int SendStreamData(const std::string& text) override;
  void OnStreamError(int code) override;
  void HandleStreamFeatures(int feature_bits, std::shared_ptr<Stanza> features) override;
  void HandleTlsStreamHandshake() override;
  bool HandleCompressionStream(std::shared_ptr<Stanza> stanza) override;
  bool HandleSaslStream(std::shared_ptr<Stanza> stanza) override;
  bool HandleBindStream(std::shared_ptr<Stanza> stanza) override;
  bool HandleSessionStream(std::shared_ptr<Stanza> stanza) override;
  // XmppCompressionHandler:
  int SendCompressionData(std::shared_ptr<Stanza> stanza) override;
  void OnCompressionError(int code) override;
  void OnCompressionDone(int method) override;
  // XmppSaslHandler:
  int SendSaslData(std::shared_ptr<Stanza> stanza) override;
  void OnSaslError(int code, const char* text) override;
  void OnSaslSuccess() override;
  // XmppBindHandler:
  void OnBindResult(const std::string& jid, std::map<std::string, std::string> result) override;
  void OnBindError(int code) override;
  int SendBindData(std::shared_ptr<Stanza> stanza) override;
  // XmppSessionHandler:
  void OnSessionEstablished() override;
  void OnSessionError(int code) override;
  int SendSessionData(std::shared_ptr<Stanza> stanza) override;

 private:
  void SetAuthState(State state);
  // Moves from `from` to `to` when the state is `from`.
  bool Move(State from, State to);
  // Moves as Move and runs the driver when that took.
  bool Advance(State from, State to);
  void Fail(int code, const char* text);
  void RunDriver();
  // Runs the step of `state`.
  void RunStep(State state);
  int Send(const std::string& xml, const char* tag);

  JabberId jid_;
  std::string password_;
  int feature_bits_ = 0;
  int mechanism_bits_ = 0;
  int zlib_offered_ = 0;
  std::map<std::string, std::string> bind_result_;
  bool tls_done_ = false;
  XmppAuthHandler::Client* const client_;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_AUTH_HANDLER_IMPL_H_
