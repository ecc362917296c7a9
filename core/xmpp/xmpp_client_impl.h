#ifndef XQT_CORE_XMPP_XMPP_CLIENT_IMPL_H_
#define XQT_CORE_XMPP_XMPP_CLIENT_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/xmpp/restricted_markup_scanner.h"
#include "core/xmpp/xmpp_auth_handler.h"
#include "core/xmpp/xmpp_connection.h"
#include "core/xmpp/xmpp_watchdog.h"
#include "xqt/base/state_holder.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/threading/looper.h"
#include "xqt/utils/string_compressor.h"
#include "xqt/xml/xml_parser.h"
#include "xqt/xmpp/xmpp_client.h"

namespace base::xmpp {

// The last error of the client and its text, under their own mutex.
template <typename E, typename M>
class ErrorHolder {
 public:
  virtual ~ErrorHolder() = default;
  // Returns the code it replaced.
  virtual E SetError(E code, const char* text) {
    std::lock_guard<M> guard(error_mutex_);
    E old = error_code_;
    error_code_ = code;
    error_message_ = text ? text : "";
    return old;
  }
  E ErrorCode() const {
    std::lock_guard<M> guard(error_mutex_);
    return error_code_;
  }
  std::string ErrorMessage() const {
    std::lock_guard<M> guard(error_mutex_);
    return error_message_;
  }

 private:
  E error_code_ = static_cast<E>(0);
  std::string error_message_;
  mutable M error_mutex_;
};

// The one XmppChannelClient. Received bytes go through the inflater (when
// compression is on), a bounded parser at depth 1 and the interceptor to the
// login or, once logged in, the watchdog and the delegate. The stream must
// be restricted XML: a DOCTYPE, comment or processing instruction other than
// the XML declaration ends it (118), as does a stanza over
// kXmppMaxStanzaBytes or nested deeper than kXmppMaxStanzaDepth (115). Stanza bodies
// and SASL data never reach the log; only sizes and element names do.
//
// Made with std::make_shared and held by XmppChannelClientWrapper, which
// lets go of it on the looper it was made on (looper()): its timers, its
// transport events and its continuations all run there, so that is the one
// thread where it may be destroyed.
class XmppChannelClientImpl : public XmppChannelClient,
                              public ErrorHolder<XmppErrCode, std::mutex>,
                              public base::StateHolder<XmppState, std::mutex>,
                              public XmppAuthHandler::Client,
                              public XmppConnection::DataHandler,
                              public base::xml::XmlParser::Handler,
                              public XmppWatchDog::Handler,
                              public base::support_weak_shared_from_this<XmppChannelClientImpl> {
 public:
  static constexpr XmppErrCode kErrRestrictedXml = static_cast<XmppErrCode>(118);
  static constexpr XmppErrCode kErrPolicyViolation = static_cast<XmppErrCode>(115);

  XmppChannelClientImpl(const std::string& host,
                        int port,
                        Delegate* delegate,
                        std::unique_ptr<XmppStanzaInterceptor> interceptor,
                        std::shared_ptr<base::net::DnsResolver> resolver,
                        int connection_type,
                        std::shared_ptr<base::net::ConnectionBuilder> builder);
  ~XmppChannelClientImpl() override;

  // XmppChannelClient:
  bool Connect(const std::string& jid, const std::string& password) override;
  bool Disconnect() override;
  bool Send(std::shared_ptr<Stanza> stanza) override;
  void ResetDelegate() override;
  XmppState GetState() override;
  XmppErrCode GetLastErrorCode() override;
  std::string GetLastErrorMessage() override;
  const JabberId& GetBoundJid() override;
  uint64_t GetLastPongTimestamp() override;
  const std::map<std::string, std::string>& GetBindResult() override;
  const Statistics& GetStatistics() override;
  const char* GetServerIp() override;
  void ShakeUp() override;

  // The looper current at construction (empty without one): the watchdog's
  // timers tick there.
  const std::shared_ptr<base::threading::Looper>& looper() const { return looper_; }

  // The login's time limit (30 s by default); set before Connect, on the
  // looper. Tests shorten it so the watch can be seen firing.
  void SetAuthorizeTimeoutForTesting(int64_t timeout_ms);
  // Pings `divisor` times as often as the keep-alive ladder says; see
  // XmppWatchDogImpl::SetIntervalDivisorForTesting. On the looper.
  void SetKeepAliveDivisorForTesting(int64_t divisor);

  XmppErrCode SetError(XmppErrCode code, const char* text) override;

  // XmppAuthHandler::Client:
  int SendAuthData(const std::string& xml, const std::string& tag) override;
  int StartTlsHandshake() override;
  void EnableCompression(int method) override;
  void OnAuthDone(std::string jid, std::map<std::string, std::string> bind_result) override;
  void OnAuthError(int code, const char* text) override;

  // XmppConnection::DataHandler:
  void HandleReceivedData(XmppConnection* connection, const std::string& data) override;
  void HandleConnect(XmppConnection* connection,
                     const base::net::Connection::Statistics& statistics) override;
  void OnDisconnected(XmppConnection* connection, int code) override;
  int HandleSSLVerify(int verify_error,
                      const std::string& subject,
                      const std::string& issuer,
                      const std::tm& not_after) override;
  void OnTlsHandshakeDone(XmppConnection* connection) override;
  void OnBadConnectionHint(const std::string& host,
                           const std::string& ip,
                           int code,
                           int detail) override;
  void OnDnsResolved(unsigned long long cost_ms, const std::string& ip) override;

  // base::xml::XmlParser::Handler:
  void OnStanza(std::shared_ptr<base::xml::XmlStanza> stanza) override;

  // XmppWatchDog::Handler:
  void OnPingpongBroken() override;
  void OnAuthorizeTimeout() override;
  bool SendPing(std::shared_ptr<Stanza> stanza) override;

 private:
  bool Disconnect(int code);
  void NotifyStateChanged(XmppState state);
  void ReleaseAuthHandler();
  // The analytics event of a connection found bad; codes are the
  // transport's, or the client's own for a dead keep-alive.
  void ReportBadConnection(const std::string& host, const std::string& ip, int code, int detail);
  void InternalOnReceived(const std::string& text);
  // False when the parser refused the text (the stream is then ended).
  bool ParseReceived(const std::string& text);
  void DispatchStanza(std::shared_ptr<Stanza> stanza);
  int InternalSend(const std::string& text, bool quiet);
  // A new parser for a new stream document.
  void ResetParser();

  const std::shared_ptr<base::threading::Looper> looper_;
  const std::string host_;
  const int port_;
  const int connection_type_;
  std::map<std::string, std::string> bind_result_;
  std::unique_ptr<JabberId> bound_jid_;
  std::unique_ptr<XmppConnection> connection_;
  std::unique_ptr<util::stringhelp::StringCompressor> compressor_;
  std::unique_ptr<XmppAuthHandler> auth_handler_;
  std::shared_ptr<base::xml::XmlParser> parser_;
  std::unique_ptr<XmppWatchDog> watchdog_;
  std::unique_ptr<XmppStanzaInterceptor> interceptor_;
  std::shared_ptr<bool> alive_;
  Delegate* delegate_;
  std::recursive_mutex delegate_mutex_;
  Statistics statistics_;
  int64_t connect_stamp_ns_ = 0;
  std::string server_ip_;
  const std::shared_ptr<base::net::DnsResolver> dns_resolver_;
  std::shared_ptr<base::net::ConnectionBuilder> connection_builder_;
  RestrictedMarkupScanner markup_scanner_;
  std::string tls_server_name_;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_XMPP_CLIENT_IMPL_H_
