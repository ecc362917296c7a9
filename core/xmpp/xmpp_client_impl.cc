/*
 * Runs one XMPP channel over a transport connection, from Connect through the login to Disconnect.
 * Received bytes are inflated if compression is on, scanned for forbidden markup, parsed into
 * stanzas, offered to the interceptor and then dispatched to the login, the watchdog or the
 * delegate. Outgoing text takes the reverse path through the interceptor and InternalSend. State
 * changes are made by conditional updates, so of several competing events the first one decides
 * the outcome and reports it. Work that resumes after an interceptor holds a weak reference to
 * alive_ and does nothing once the client is gone.
 */
#include "core/xmpp/xmpp_client_impl.h"

#include <utility>

#include "core/xmpp/xmpp_auth_handler_impl.h"
#include "core/xmpp/xmpp_connection_impl.h"
#include "core/xmpp/xmpp_watchdog_impl.h"
#include "xqt/analyser/analytics.h"
#include "xqt/log/logging.h"
#include "xqt/net/connection_types.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/xmpp/jabber_id.h"

namespace base::future {
// Explicit instantiations for the two value types the interceptor's futures carry: text for
// outgoing login data, stanza pointers for the rest.
template class FutureClient<std::string>;
template class PromiseHandle<std::string>;
template class PromiseBase<std::string>;
template class FutureBase<std::string>;
template class FutureClient<std::shared_ptr<base::xmpp::Stanza>>;
template class PromiseHandle<std::shared_ptr<base::xmpp::Stanza>>;
template class PromiseBase<std::shared_ptr<base::xmpp::Stanza>>;
template class FutureBase<std::shared_ptr<base::xmpp::Stanza>>;
}  // namespace base::future

namespace base::xmpp {

namespace {

// These must match the tags the login handler passes to SendAuthData. If the stream tag differed,
// a new stream header would no longer bring a fresh parser.
const char kSaslTag[] = "auth.sals";
const char kStreamTag[] = "auth.stream";

// The looper of the calling thread, so that the continuation of an interceptor's future runs on
// the thread that asked for it.
std::shared_ptr<base::RunnableExecutor> CurrentExecutor() {
  return base::threading::LooperThread::CurrentLooper();
}

}  // namespace

XmppStanzaInterceptor::~XmppStanzaInterceptor() = default;
XmppChannelClient::~XmppChannelClient() = default;
XmppChannelClient::Delegate::~Delegate() = default;
XmppChannelClient::Statistics::Statistics() = default;
XmppChannelClient::Statistics::Statistics(const Statistics&) = default;
XmppChannelClient::Statistics::Statistics(Statistics&&) noexcept = default;
XmppChannelClient::Statistics& XmppChannelClient::Statistics::operator=(const Statistics&) =
    default;
XmppChannelClient::Statistics& XmppChannelClient::Statistics::operator=(Statistics&&) noexcept =
    default;
XmppChannelClient::Statistics::~Statistics() = default;

// Has to run on the client's looper thread, because looper_ is taken from the current thread. The
// interceptor may be null, in which case stanzas and login data pass straight through. The
// delegate is not owned.
XmppChannelClientImpl::XmppChannelClientImpl(const std::string& host,
                                             int port,
                                             Delegate* delegate,
                                             std::unique_ptr<XmppStanzaInterceptor> interceptor,
                                             std::shared_ptr<base::net::DnsResolver> resolver,
                                             int connection_type,
                                             std::shared_ptr<base::net::ConnectionBuilder> builder)
    : base::StateHolder<XmppState, std::mutex>(kXmppDisconnected),
      looper_(base::threading::LooperThread::CurrentLooper()),
      host_(host),
      port_(port),
      connection_type_(connection_type),
      interceptor_(std::move(interceptor)),
      alive_(std::make_shared<bool>(true)),
      delegate_(delegate),
      dns_resolver_(std::move(resolver)),
      connection_builder_(std::move(builder)) {
  ResetParser();
  watchdog_ = CreateXmppWatchDog(this);
}

XmppChannelClientImpl::~XmppChannelClientImpl() {
  {
    // The delegate is called with this mutex held, so taking it waits for a callback running on
    // another thread, and later ones find null.
    std::lock_guard<std::recursive_mutex> guard(delegate_mutex_);
    delegate_ = nullptr;
  }
  // Expires the weak references held by pending interceptor continuations, which then return
  // without touching the client.
  alive_.reset();
  // The transport first: no event may reach a half-destroyed client.
  connection_.reset();
  watchdog_.reset();
}

void XmppChannelClientImpl::ResetParser() {
  auto request = std::make_unique<base::xml::XmlParser::Request>();
  request->depth = 1;
  request->max_stanza_size = kXmppMaxStanzaBytes;
  request->max_depth = kXmppMaxStanzaDepth;
  // Each stream the client opens gets a parser of its own (SendAuthData),
  // so a "<?" in a message body is text, not a new document.
  request->restart_on_declaration = false;
  parser_ = base::xml::CreateXmlParser(std::move(request), this, &Stanza::MakeXmppStanza);
  // The scanner carries its position from one chunk to the next, so it has to start over together
  // with the parser.
  markup_scanner_.Reset();
}

// Refused unless the state is kXmppDisconnected, so a second call during a running login returns
// false too. True means only that the attempt has begun; how it ends reaches the delegate through
// OnStateChanged.
bool XmppChannelClientImpl::Connect(const std::string& jid, const std::string& password) {
  if (!CompareAndSetState(kXmppDisconnected, kXmppConnecting)) {
    XQT_LOG(1) << "Already connected!";
    return false;
  }
  auth_handler_ = std::make_unique<XmppAuthHandlerImpl>(jid, password, this);
  // A new connection begins uncompressed. A compressor kept from the last one would try to inflate
  // the server's plain first bytes.
  compressor_.reset();
  ResetParser();
  auto connection = std::make_unique<XmppConnectionImpl>(
      host_, port_, this, dns_resolver_, connection_type_, std::move(connection_builder_));
  // The certificate must be the JID domain's, whichever host serves it.
  connection->SetTlsServerName(JabberId(jid).Server());
  connection_ = std::move(connection);
  return connection_->Connect() == 0;
}

bool XmppChannelClientImpl::Disconnect() {
  return Disconnect(kXmppErrDisconnectedByApp);
}

bool XmppChannelClientImpl::Disconnect(int code) {
  // Takes effect only if the state was not yet disconnected, and switches it before the transport
  // is closed. When a ping timeout closes the connection and the transport then reports
  // OnDisconnected, that second call returns false, so the ping timeout stays the last error and
  // the delegate is told once.
  if (!UnequalAndSetState(kXmppDisconnected, kXmppDisconnected))
    return false;
  XQT_LOG(7) << "-------------- Xmpp Disconnect! --------------\n";
  watchdog_->StopAliveWatch();
  if (connection_)
    connection_->Disconnect();
  // The error is set before the delegate is notified, so GetLastErrorCode already gives the reason
  // inside OnStateChanged.
  SetError(static_cast<XmppErrCode>(code), "");
  NotifyStateChanged(kXmppDisconnected);
  return true;
}

XmppErrCode XmppChannelClientImpl::SetError(XmppErrCode code, const char* text) {
  XQT_LOG(2) << "Xmpp channel SetLastError:" << static_cast<int>(code);
  return ErrorHolder<XmppErrCode, std::mutex>::SetError(code, text);
}

bool XmppChannelClientImpl::Send(std::shared_ptr<Stanza> stanza) {
  if (!stanza)
    return false;
  if (!interceptor_)
    return InternalSend(stanza->ToXml(), false) == 0;
  std::weak_ptr<bool> alive = alive_;
  // The interceptor may replace the stanza, or drop it by yielding null. Send has returned true by
  // then, so with an interceptor true means handed over, not sent.
  interceptor_->InterceptSendStanza(stanza).Then(
      [this, alive](std::shared_ptr<Stanza> value) {
        if (alive.lock() && value)
          InternalSend(value->ToXml(), false);
      },
      CurrentExecutor(), 0);
  return true;
}

// Once this returns, the old delegate gets no further calls. The mutex is recursive, so the
// delegate may also call this from inside one of its own callbacks.
void XmppChannelClientImpl::ResetDelegate() {
  std::lock_guard<std::recursive_mutex> guard(delegate_mutex_);
  delegate_ = nullptr;
}

XmppState XmppChannelClientImpl::GetState() {
  return CurrentState();
}

XmppErrCode XmppChannelClientImpl::GetLastErrorCode() {
  return ErrorCode();
}

std::string XmppChannelClientImpl::GetLastErrorMessage() {
  return ErrorMessage();
}

// Before the first successful login this refers to a shared empty JID that is never freed.
// Afterwards the bound JID stays readable even when disconnected, but the next successful login
// replaces the object and ends earlier references.
const JabberId& XmppChannelClientImpl::GetBoundJid() {
  static const JabberId* const kNone = new JabberId(std::string());
  return bound_jid_ ? *bound_jid_ : *kNone;
}

uint64_t XmppChannelClientImpl::GetLastPongTimestamp() {
  return watchdog_->GetLastPongTimestamp();
}

const std::map<std::string, std::string>& XmppChannelClientImpl::GetBindResult() {
  return bind_result_;
}

const XmppChannelClient::Statistics& XmppChannelClientImpl::GetStatistics() {
  return statistics_;
}

// Points into server_ip_, so the text must be copied if it is needed after the next OnDnsResolved.
const char* XmppChannelClientImpl::GetServerIp() {
  return server_ip_.c_str();
}

void XmppChannelClientImpl::ShakeUp() {
  watchdog_->ShakeUp();
}

// Puts a new watchdog in place, so a divisor set earlier through SetKeepAliveDivisorForTesting is
// lost.
void XmppChannelClientImpl::SetAuthorizeTimeoutForTesting(int64_t timeout_ms) {
  watchdog_ = std::make_unique<XmppWatchDogImpl>(this, timeout_ms);
}

void XmppChannelClientImpl::SetKeepAliveDivisorForTesting(int64_t divisor) {
  // The client only ever holds the one watchdog kind.
  static_cast<XmppWatchDogImpl*>(watchdog_.get())->SetIntervalDivisorForTesting(divisor);
}

int XmppChannelClientImpl::SendAuthData(const std::string& xml, const std::string& tag) {
  const bool quiet = tag == kSaslTag;
  // A new stream header opens a new document; the server's answer begins
  // one too.
  if (tag == kStreamTag && xml.compare(0, 2, "<?") == 0)
    ResetParser();
  // Here the caller learns at once whether the send worked, and the login fails on a non-zero
  // code. The path through the interceptor returns 0 before anything is sent.
  if (!interceptor_)
    return InternalSend(xml, quiet);
  std::weak_ptr<bool> alive = alive_;
  interceptor_->InterceptSendAuthData(xml, tag).Then(
      [this, alive, quiet](std::string value) {
        if (alive.lock())
          InternalSend(value, quiet);
      },
      CurrentExecutor(), 0);
  return 0;
}

// Starts the handshake without waiting for it. Completion comes back through OnTlsHandshakeDone,
// which passes it on to the login.
int XmppChannelClientImpl::StartTlsHandshake() {
  if (connection_)
    connection_->TlsHandshake();
  return 0;
}

// From here on InternalSend deflates and HandleReceivedData inflates, both through the one
// compressor_. For a method other than 1 the stream stays as it is.
void XmppChannelClientImpl::EnableCompression(int method) {
  if (method == 1)
    compressor_ = util::stringhelp::CreateStringZlibCompressor();
}

void XmppChannelClientImpl::ReleaseAuthHandler() {
  // The move empties auth_handler_ at once, so stanzas dispatched from now on go to the watchdog
  // and the delegate. The shared pointer captured by the runnable keeps the login object itself
  // alive until the looper gets to it.
  std::shared_ptr<XmppAuthHandler> handler(std::move(auth_handler_));
  // The login reported its end from inside itself: it goes once that call
  // has returned.
  if (auto looper = base::threading::LooperThread::CurrentLooper())
    looper->PostRunnable([handler] {}, 0);
}

void XmppChannelClientImpl::OnAuthDone(std::string jid,
                                       std::map<std::string, std::string> bind_result) {
  ReleaseAuthHandler();
  // Fails when a disconnect, such as the authorize timeout, came first. The late success is then
  // dropped and the delegate hears nothing of it.
  if (!CompareAndSetState(kXmppConnecting, kXmppConnected))
    return;
  bound_jid_ = std::make_unique<JabberId>(jid);
  bind_result_ = std::move(bind_result);
  // OnAuthorizeTimeout disconnects an established channel just as it does a pending login, so its
  // watch has to end here.
  watchdog_->StopAuthorizeWatch();
  watchdog_->StartAliveWatch();
  if (connect_stamp_ns_) {
    statistics_.authorize_cost_time = base::GetElapsedMsec(connect_stamp_ns_);
    XQT_LOG(5) << "AuthorizeWatch stop after:" << statistics_.authorize_cost_time << "ms";
  }
  NotifyStateChanged(kXmppConnected);
}

void XmppChannelClientImpl::OnAuthError(int code, const char* text) {
  ReleaseAuthHandler();
  if (!CompareAndSetState(kXmppConnecting, kXmppDisconnected))
    return;
  watchdog_->StopAuthorizeWatch();
  SetError(static_cast<XmppErrCode>(code), text);
  NotifyStateChanged(kXmppDisconnected);
}

void XmppChannelClientImpl::HandleConnect(XmppConnection*,
                                          const base::net::Connection::Statistics& statistics) {
  if (auth_handler_)
    auth_handler_->Start();
  watchdog_->StartAuthorizeWatch();
  // The authorize time counts from this point, so it leaves out the DNS and connect times, which
  // the transport measures itself.
  connect_stamp_ns_ = base::GetSteadyNowNsec();
  statistics_.dns_cost_time = statistics.dns_cost_time;
  statistics_.connect_cost_time = statistics.connect_cost_time;
  base::analytics::LogEventWithProperties(
      "event_xmpp_good_connection",
      {{"dns_cost_time", std::to_string(statistics.dns_cost_time)},
       {"connect_cost_time", std::to_string(statistics.connect_cost_time)},
       {"host", statistics.host},
       {"ip", statistics.ip},
       {"port", std::to_string(statistics.port)}});
  XQT_LOG(7) << "xmpp connected , host = " << statistics.host << ", ip = " << statistics.ip
             << ", port " << statistics.port;
}

void XmppChannelClientImpl::OnDisconnected(XmppConnection*, int code) {
  Disconnect(code);
}

int XmppChannelClientImpl::HandleSSLVerify(int verify_error,
                                           const std::string& subject,
                                           const std::string& issuer,
                                           const std::tm& not_after) {
  std::lock_guard<std::recursive_mutex> guard(delegate_mutex_);
  return delegate_ ? delegate_->HandleSSLVerify(verify_error, subject, issuer, not_after) : 0;
}

void XmppChannelClientImpl::OnTlsHandshakeDone(XmppConnection*) {
  if (auth_handler_)
    auth_handler_->OnTlsHandshakeDone();
}

// Reports the failed address to analytics and nothing more; the channel state and the last error
// stay as they are.
void XmppChannelClientImpl::OnBadConnectionHint(const std::string& host,
                                                const std::string& ip,
                                                int code,
                                                int detail) {
  XQT_LOG(6) << "host:" << host << ", ip:" << ip;
  ReportBadConnection(host, ip, code, detail);
}

void XmppChannelClientImpl::ReportBadConnection(const std::string& host,
                                                const std::string& ip,
                                                int code,
                                                int detail) {
  base::analytics::LogEventWithProperties("event_xmpp_bad_connection",
                                          {{"detail_error_code", std::to_string(detail)},
                                           {"error_code", std::to_string(code)},
                                           {"host", host},
                                           {"ip", ip}});
}

void XmppChannelClientImpl::OnDnsResolved(unsigned long long cost_ms, const std::string& ip) {
  // Kept for GetServerIp and for the report OnPingpongBroken makes when the keep-alive dies.
  server_ip_ = ip;
  XQT_LOG(6) << "cost_time:" << cost_ms << ", ip:" << ip;
}

void XmppChannelClientImpl::HandleReceivedData(XmppConnection*, const std::string& data) {
  if (!compressor_) {
    InternalOnReceived(data);
    return;
  }
  std::string inflated;
  // Compressed data builds on what came before it, so after a failed chunk the rest could not be
  // read either and the channel is closed.
  if (!compressor_->Decompress(data, &inflated)) {
    XQT_LOG(2) << "Decompress server data failed: " << data.size() << " bytes";
    Disconnect(kXmppErrCompressionProcessingFailed);
    return;
  }
  XQT_LOG(7) << "Decompress client data from size(" << data.size() << ") to size("
             << inflated.size() << ")";
  InternalOnReceived(inflated);
}

void XmppChannelClientImpl::InternalOnReceived(const std::string& text) {
  XQT_LOG(6) << "============= On Xmpp Received =============== " << text.size() << " bytes";
  // Suppose a chunk of 120 bytes has a comment starting at offset 80: clean_size() is 80, those
  // bytes are parsed and their stanzas delivered, and then the channel closes with
  // kErrRestrictedXml. If the clean part itself fails to parse, ParseReceived has already
  // disconnected with its own code and this one is not used.
  if (!markup_scanner_.Feed(text)) {
    // What came before the refused markup is read first: nothing of it is
    // lost.
    const size_t clean = markup_scanner_.clean_size();
    if (clean == 0 || ParseReceived(text.substr(0, clean))) {
      XQT_LOG(3) << "receive error: DOCTYPE, comment or processing instruction in the stream";
      Disconnect(kErrRestrictedXml);
    }
    return;
  }
  ParseReceived(text);
}

bool XmppChannelClientImpl::ParseReceived(const std::string& text) {
  // The handler may disconnect and a later Connect replace the parser.
  std::shared_ptr<base::xml::XmlParser> parser = parser_;
  // Stanzas are delivered from inside Parse. One that ends SASL makes the login send a new stream
  // header, which replaces parser_ while this call is still running; the local reference keeps the
  // old parser alive until it returns.
  const int result = parser->Parse(text, false);
  if (result != 0) {
    XQT_LOG(3) << "receive error:[" << result << "] " << base::xml::XmlParseErrorString(result)
               << " and call disconnect.";
    const bool too_big =
        result == base::xml::kXmlErrorStanzaTooLarge || result == base::xml::kXmlErrorTooDeep;
    Disconnect(too_big ? kErrPolicyViolation : kXmppErrInvalidXml);
    return false;
  }
  return true;
}

void XmppChannelClientImpl::OnStanza(std::shared_ptr<base::xml::XmlStanza> element) {
  auto stanza = std::dynamic_pointer_cast<Stanza>(element);
  if (!stanza)
    return;
  if (!interceptor_) {
    DispatchStanza(std::move(stanza));
    return;
  }
  // While a login is in progress its stanzas go to a separate interceptor method. As elsewhere, a
  // null value drops the stanza.
  auto future = auth_handler_ ? interceptor_->InterceptReceiveAuthStanza(stanza)
                              : interceptor_->InterceptReceiveStanza(stanza);
  std::weak_ptr<bool> alive = alive_;
  future.Then(
      [this, alive](std::shared_ptr<Stanza> value) {
        if (alive.lock() && value)
          DispatchStanza(std::move(value));
      },
      CurrentExecutor(), 0);
}

// As long as a login exists it gets the stanza, and the result of its HandleStanza is not looked
// at. After that the watchdog comes first and keeps what it recognises, and the delegate receives
// the rest. The choice is made on delivery, after the interceptor has finished.
void XmppChannelClientImpl::DispatchStanza(std::shared_ptr<Stanza> stanza) {
  if (auth_handler_) {
    auth_handler_->HandleStanza(std::move(stanza));
    return;
  }
  if (watchdog_->HandleStanza(stanza))
    return;
  std::lock_guard<std::recursive_mutex> guard(delegate_mutex_);
  if (delegate_)
    delegate_->OnReceiveStanza(std::move(stanza));
}

// The last stop for outgoing text, login data and ordinary stanzas alike. Returns 0 or a client
// error code, which SendAuthData hands to the login as the reason for its failure.
int XmppChannelClientImpl::InternalSend(const std::string& text, bool quiet) {
  (void)quiet;  // no text is logged, SASL or not
  XQT_LOG(6) << "-------------- Xmpp Send -------------- " << text.size() << " bytes";
  if (!connection_)
    return kXmppErrSendRefused;
  if (compressor_) {
    std::string deflated;
    if (!compressor_->Compress(text, &deflated)) {
      XQT_LOG(2) << "Compress client data failed: " << text.size() << " bytes";
      return kXmppErrCompressionProcessingFailed;
    }
    XQT_LOG(7) << "Compress client data from size(" << text.size() << ") to size("
               << deflated.size() << ")";
    return connection_->Send(deflated) ? 0 : kXmppErrSendRefused;
  }
  return connection_->Send(text) ? 0 : kXmppErrSendRefused;
}

void XmppChannelClientImpl::NotifyStateChanged(XmppState state) {
  // The lock stays held during the callback, so the delegate can't be reset from another thread
  // halfway through. Being recursive, it still lets the delegate call back into the client.
  std::lock_guard<std::recursive_mutex> guard(delegate_mutex_);
  XQT_LOG(6) << "XmppState:" << static_cast<int>(state)
             << " delegate_:" << static_cast<const void*>(delegate_);
  if (delegate_)
    delegate_->OnStateChanged(state);
}

void XmppChannelClientImpl::OnPingpongBroken() {
  // The transport is still open, so no networking failure reports it: the
  // dead keep-alive is a bad connection of its own, with the client's code.
  if (GetState() == kXmppConnected)
    ReportBadConnection(host_, server_ip_, kXmppErrPingTimeout, 0);
  // Comes after the report, because it moves the state away from the kXmppConnected tested above.
  Disconnect(kXmppErrPingTimeout);
}

void XmppChannelClientImpl::OnAuthorizeTimeout() {
  Disconnect(kXmppErrAuthorizeTimeout);
}

// Pings take the same way as the application's stanzas, so the interceptor sees them too and true
// has the same meaning as for Send.
bool XmppChannelClientImpl::SendPing(std::shared_ptr<Stanza> stanza) {
  return Send(std::move(stanza));
}

}  // namespace base::xmpp
