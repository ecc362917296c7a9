/*
 * Drives an XMPP login from the first stream header to the established session by stepping one
 * state value. A step sends its request and parks in the matching wait state; the answer comes in
 * through HandleStanza, passes through the inherited step handlers and returns as a callback that
 * moves the state on and runs the next step. Start must come first, since the callbacks expect a
 * wait state. The client hears of the end once, as OnAuthDone or OnAuthError.
 */
#include "core/xmpp/xmpp_auth_handler_impl.h"

#include <utility>

#include "core/xmpp/xmpp_names.h"
#include "xqt/analyser/analytics.h"
#include "xqt/log/logging.h"
#include "xqt/xmpp/xmpp_err_code.h"

namespace base::xmpp {

namespace {

const char kTagStream[] = "auth.stream";
const char kTagCompression[] = "auth.compression";
const char kTagSasl[] = "auth.sals";
const char kTagBind[] = "auth.bind";
const char kTagSession[] = "auth.session";

// kWait is a single high bit, so kWaitSaslResponse, 0x40000007, tests true and kStartSasl, 7,
// tests false. kError is -1 with its bits all set and tests true as well, so this alone can't tell
// a failed login from a waiting one.
bool IsWaiting(int state) {
  return (state & XmppAuthHandler::kWait) != 0;
}

}  // namespace

const char* XmppAuthHandler::StateName(int state) {
  switch (state) {
    case kNone:
      return "None";
    case kStartStream:
      return "StartStream";
    case kStartTls:
      return "StartTls";
    case kTlsHandshake:
      return "TlsHandshake";
    case kStartStreamAfterTls:
      return "StartStreamAfterTls";
    case kStartCompression:
      return "StartCompression";
    case kStartStreamAfterCompression:
      return "StartStreamAfterCompression";
    case kStartSasl:
      return "StartSasl";
    case kStartStreamAfterSasl:
      return "StartStreamAfterSasl";
    case kBindResource:
      return "BindResource";
    case kEstablishSession:
      return "EstablishSession";
    case kLastMile:
      return "LastMile";
    case kDone:
      return "Done";
    case kWait:
      return "Wait";
    case kWaitStreamResponse:
      return "WaitStreamResponse";
    case kWaitTlsResponse:
      return "WaitTlsResponse";
    case kWaitTlsHandshake:
      return "WaitTlsHandshake";
    case kWaitStreamResponseAfterTls:
      return "WaitStreamResponseAfterTls";
    case kWaitCompressionResponse:
      return "WaitCompressionResponse";
    case kWaitStreamResponseAfterCompression:
      return "WaitStreamResponseAfterCompression";
    case kWaitSaslResponse:
      return "WaitSaslResponse";
    case kWaitStreamResponseAfterSasl:
      return "WaitStreamResponseAfterSasl";
    case kWaitBindResource:
      return "WaitBindResource";
    case kWaitEstablishSession:
      return "WaitEstablishSession";
    case kError:
      return "Error";
    default:
      return "Undefined!";
  }
}

XmppAuthHandlerImpl::XmppAuthHandlerImpl(const std::string& jid_text,
                                         const std::string& password,
                                         XmppAuthHandler::Client* client)
    : base::StateHolder<XmppAuthHandler::State, std::mutex>(kNone),
      XmppStreamHandler(names::kNsClient, "en"),
      XmppSaslHandler(jid_text, password),
      jid_(jid_text),
      password_(password),
      client_(client) {}

XmppAuthHandlerImpl::~XmppAuthHandlerImpl() = default;

void XmppAuthHandlerImpl::Start() {
  Advance(kNone, kStartStream);
}

bool XmppAuthHandlerImpl::HandleStanza(std::shared_ptr<Stanza> stanza) {
  return ProcessStream(std::move(stanza));
}

void XmppAuthHandlerImpl::OnTlsHandshakeDone() {
  tls_done_ = true;
  Advance(kWaitTlsHandshake, kStartStreamAfterTls);
}

void XmppAuthHandlerImpl::SetAuthState(State state) {
  XQT_LOG(7) << "authorize set state = " << static_cast<int>(state);
  const State old = SetState(state);
  if (old != state)
    XQT_LOG(5) << "auth state: switch from " << StateName(old) << " to " << StateName(state);
}

bool XmppAuthHandlerImpl::Move(State from, State to) {
  if (!CompareAndSetState(from, to))
    return false;
  XQT_LOG(5) << "auth state: switch from " << StateName(from) << " to " << StateName(to);
  return true;
}

// The driver runs the new step before this returns, so a caller must already have stored whatever
// that step reads. False means that nothing moved and nothing was sent, which lets
// HandleStreamFeatures try one transition after another.
bool XmppAuthHandlerImpl::Advance(State from, State to) {
  if (!Move(from, to))
    return false;
  RunDriver();
  return true;
}

void XmppAuthHandlerImpl::Fail(int code, const char* text) {
  // Done and Error are final: a late failure reports nothing.
  const State state = CurrentState();
  if (state == kDone || state == kError)
    return;
  SetAuthState(kError);
  client_->OnAuthError(code, text ? text : "");
}

// Runs steps back to back until one leaves the login waiting, done or failed. A skipped step sets
// the next state and sends nothing: without zlib, kStartCompression (5) becomes kStartSasl (7),
// the loop goes round, and the login stops in kWaitSaslResponse once the request is out.
void XmppAuthHandlerImpl::RunDriver() {
  for (;;) {
    RunStep(CurrentState());
    // The state is read again after the step, even when that step ended the login, so the client
    // must not delete this object inside OnAuthDone or OnAuthError.
    const State state = CurrentState();
    if (state == kError || state == kDone || IsWaiting(state))
      return;
  }
}

void XmppAuthHandlerImpl::RunStep(State state) {
  int result = 0;
  switch (state) {
    case kStartStream:
    case kStartStreamAfterTls:
    case kStartStreamAfterCompression:
    case kStartStreamAfterSasl:
      // Standard servers refuse a header without the domain it is for.
      result = StartStream(jid_.Server());
      // Each of the four states waits in its own counterpart: kStartStreamAfterTls, 4, becomes
      // 0x40000004, which is kWaitStreamResponseAfterTls. From it HandleStreamFeatures knows which
      // restart the features answer.
      if (result == 0)
        SetAuthState(static_cast<State>(kWait | state));
      break;
    case kStartTls:
      result = StartTls();
      if (result == 0)
        SetAuthState(kWaitTlsResponse);
      break;
    case kStartCompression:
      // A server may offer compression without zlib. The login then goes on to SASL on the same
      // stream, with the mechanisms HandleStreamFeatures has already stored.
      if (!zlib_offered_) {
        SetAuthState(kStartSasl);
        return;
      }
      result = StartCompression(kMethodZlib);
      if (result == 0)
        SetAuthState(kWaitCompressionResponse);
      break;
    case kStartSasl: {
      // The password never crosses a plain stream.
      const int usable = tls_done_ ? mechanism_bits_ : (mechanism_bits_ & ~kMechanismPlain);
      const int mechanism = ChooseMechanism(usable, tls_done_);
      if (mechanism == kMechanismNone && (mechanism_bits_ & kMechanismPlain)) {
        XQT_LOG(3) << "PLAIN offered on a stream without TLS: refused";
        Fail(kXmppErrTlsRequired, "TLS is required before PLAIN authentication");
        return;
      }
      result = StartSasl(mechanism);
      if (result == 0)
        SetAuthState(kWaitSaslResponse);
      break;
    }
    case kBindResource:
      result = StartBind(jid_.Resource());
      if (result == 0)
        SetAuthState(kWaitBindResource);
      break;
    case kEstablishSession:
      // feature_bits_ comes from the latest feature list, here the one that followed SASL. Without
      // a session offer the driver goes on to kLastMile in the same run.
      if (!(feature_bits_ & kFeatureSession)) {
        SetAuthState(kLastMile);
        return;
      }
      result = StartSession();
      if (result == 0)
        SetAuthState(kWaitEstablishSession);
      break;
    case kLastMile:
      // Done is set first, so a Fail during or after OnAuthDone finds a final state and reports
      // nothing.
      SetAuthState(kDone);
      client_->OnAuthDone(jid_.Full(), bind_result_);
      return;
    default:
      return;
  }
  if (result != 0)
    Fail(result, "");
}

int XmppAuthHandlerImpl::Send(const std::string& xml, const char* tag) {
  return client_->SendAuthData(xml, tag);
}

int XmppAuthHandlerImpl::SendStreamData(const std::string& text) {
  return Send(text, kTagStream);
}

void XmppAuthHandlerImpl::OnStreamError(int code) {
  Fail(code, "");
}

void XmppAuthHandlerImpl::HandleStreamFeatures(int feature_bits, std::shared_ptr<Stanza> features) {
  feature_bits_ = feature_bits;
  if (feature_bits & kFeatureCompression) {
    if (auto compression = features->FindChild("compression"))
      zlib_offered_ = ZlibOffered(*compression) ? 1 : 0;
  }
  // The mechanisms are stored before any transition, because the compression step can fall through
  // to SASL within the same Advance.
  if (feature_bits & kFeatureMechanisms) {
    if (auto mechanisms = features->FindChild("mechanisms"))
      mechanism_bits_ = MechanismBitsOf(*mechanisms);
  }
  const std::string& client_ip = features->FindAttribute("client_ip");
  if (!client_ip.empty()) {
    XQT_LOG(6) << "client_ip = " << client_ip;
    base::analytics::SetClientIP(client_ip);
    base::analytics::SetDefaultParam("client_ip", client_ip);
  }
  if (feature_bits & kFeatureStartTls) {
    // This can succeed on the first stream only. After TLS the state is
    // kWaitStreamResponseAfterTls, so a repeated offer is logged and the rest of the list is still
    // used.
    if (Advance(kWaitStreamResponse, kStartTls))
      return;
    XQT_LOG(2) << "sever should not return startls at this time!";
  }
  // Compression over TLS gains nothing and opens the stream to
  // compression attacks, so it is negotiated on plain streams only.
  if ((feature_bits & kFeatureCompression) && Advance(kWaitStreamResponse, kStartCompression))
    return;
  if (feature_bits & kFeatureMechanisms) {
    // At most one of these matches, depending on the steps already taken. After SASL none does, so
    // mechanisms offered again are passed over and the bind offer below is looked at.
    if (Advance(kWaitStreamResponse, kStartSasl) ||
        Advance(kWaitStreamResponseAfterTls, kStartSasl) ||
        Advance(kWaitStreamResponseAfterCompression, kStartSasl))
      return;
  }
  if (feature_bits & kFeatureBind)
    Advance(kWaitStreamResponseAfterSasl, kBindResource);
}

void XmppAuthHandlerImpl::HandleTlsStreamHandshake() {
  // The state moves before the handshake starts, so that a completion reported from inside
  // StartTlsHandshake would find kWaitTlsHandshake. Move is enough here, as a waiting state has no
  // step to run.
  if (!Move(kWaitTlsResponse, kWaitTlsHandshake)) {
    XQT_LOG(2) << "unexpected:should not enter here!";
    return;
  }
  const int result = client_->StartTlsHandshake();
  if (result != 0)
    Fail(result, "");
}

bool XmppAuthHandlerImpl::HandleCompressionStream(std::shared_ptr<Stanza> stanza) {
  return ProcessCompressionStream(std::move(stanza));
}

bool XmppAuthHandlerImpl::HandleSaslStream(std::shared_ptr<Stanza> stanza) {
  return ProcessSaslStream(std::move(stanza));
}

bool XmppAuthHandlerImpl::HandleBindStream(std::shared_ptr<Stanza> stanza) {
  return ProcessBindStream(std::move(stanza));
}

bool XmppAuthHandlerImpl::HandleSessionStream(std::shared_ptr<Stanza> stanza) {
  return ProcessSessionStream(std::move(stanza));
}

int XmppAuthHandlerImpl::SendCompressionData(std::shared_ptr<Stanza> stanza) {
  return Send(stanza->ToXml(), kTagCompression);
}

void XmppAuthHandlerImpl::OnCompressionError(int code) {
  Fail(code, "");
}

void XmppAuthHandlerImpl::OnCompressionDone(int method) {
  if (CurrentState() != kWaitCompressionResponse)
    return;
  // Compression goes on before Advance, since Advance sends the new stream header and that header
  // already has to be compressed.
  client_->EnableCompression(method);
  Advance(kWaitCompressionResponse, kStartStreamAfterCompression);
}

int XmppAuthHandlerImpl::SendSaslData(std::shared_ptr<Stanza> stanza) {
  return Send(stanza->ToXml(), kTagSasl);
}

void XmppAuthHandlerImpl::OnSaslError(int code, const char* text) {
  Fail(code, text);
}

void XmppAuthHandlerImpl::OnSaslSuccess() {
  Advance(kWaitSaslResponse, kStartStreamAfterSasl);
}

void XmppAuthHandlerImpl::OnBindResult(const std::string& jid,
                                       std::map<std::string, std::string> result) {
  // Move and RunDriver are separate here so that the bound JID and the result are stored in
  // between. When no session is offered, the driver goes from kEstablishSession through kLastMile
  // to OnAuthDone in this one call and hands both over.
  if (!Move(kWaitBindResource, kEstablishSession))
    return;
  jid_ = JabberId(jid);
  bind_result_ = std::move(result);
  RunDriver();
}

void XmppAuthHandlerImpl::OnBindError(int code) {
  Fail(code, "");
}

int XmppAuthHandlerImpl::SendBindData(std::shared_ptr<Stanza> stanza) {
  return Send(stanza->ToXml(), kTagBind);
}

void XmppAuthHandlerImpl::OnSessionEstablished() {
  Advance(kWaitEstablishSession, kLastMile);
}

void XmppAuthHandlerImpl::OnSessionError(int code) {
  Fail(code, "");
}

int XmppAuthHandlerImpl::SendSessionData(std::shared_ptr<Stanza> stanza) {
  return Send(stanza->ToXml(), kTagSession);
}

}  // namespace base::xmpp
