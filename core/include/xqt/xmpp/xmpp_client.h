// The XMPP client stream: login, stanzas both ways, keep-alive.
#ifndef XQT_XMPP_XMPP_CLIENT_H_
#define XQT_XMPP_XMPP_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/future.h"
#include "xqt/xmpp/jabber_id.h"
#include "xqt/xmpp/stanza.h"
#include "xqt/xmpp/xmpp_err_code.h"

namespace base::net {
class DnsResolver;
class ConnectionBuilder;
}  // namespace base::net

namespace base::future {
// The client's and the interceptor's futures, made once inside the library.
extern template class FutureClient<std::string>;
extern template class PromiseHandle<std::string>;
extern template class PromiseBase<std::string>;
extern template class FutureBase<std::string>;
extern template class FutureClient<std::shared_ptr<base::xmpp::Stanza>>;
extern template class PromiseHandle<std::shared_ptr<base::xmpp::Stanza>>;
extern template class PromiseBase<std::shared_ptr<base::xmpp::Stanza>>;
extern template class FutureBase<std::shared_ptr<base::xmpp::Stanza>>;
}  // namespace base::future

namespace base::xmpp {

// Bounds on what a server may send: bytes of one stanza, and nesting levels
// counted from the stream root (level 1). A stream over either ends with
// 115 (policy-violation).
constexpr size_t kXmppMaxStanzaBytes = 1 << 20;
constexpr int kXmppMaxStanzaDepth = 32;

// Sees, and may change or hold back, what the client sends and receives: the
// value of each future is what the client then sends or processes; a future
// that fails or times out drops the text or stanza. Called on the client's
// looper.
class XQT_EXPORT XmppStanzaInterceptor {
 public:
  virtual ~XmppStanzaInterceptor();
  // A login text; tag names its step ("auth.stream", "auth.sals", ...).
  virtual base::future::FutureBase<std::string> InterceptSendAuthData(const std::string& xml,
                                                                      const std::string& tag) = 0;
  virtual base::future::FutureBase<std::shared_ptr<Stanza>> InterceptReceiveAuthStanza(
      std::shared_ptr<Stanza> stanza) = 0;
  virtual base::future::FutureBase<std::shared_ptr<Stanza>> InterceptSendStanza(
      std::shared_ptr<Stanza> stanza) = 0;
  virtual base::future::FutureBase<std::shared_ptr<Stanza>> InterceptReceiveStanza(
      std::shared_ptr<Stanza> stanza) = 0;
};

// An XMPP client stream to one server: Connect logs in (STARTTLS, optional
// zlib on plain streams, SASL, bind, session), then stanzas flow both ways
// and the stream is kept alive by pings. Create, connect and send on one
// event-loop looper thread; the delegate is called there. GetState,
// GetLastErrorCode, GetLastErrorMessage and ResetDelegate may come from any
// thread; once ResetDelegate has returned no delegate call runs or follows.
class XQT_EXPORT XmppChannelClient {
 public:
  struct XQT_EXPORT Statistics {
    Statistics();
    Statistics(const Statistics&);
    Statistics(Statistics&&) noexcept;
    Statistics& operator=(const Statistics&);
    Statistics& operator=(Statistics&&) noexcept;
    ~Statistics();

    int64_t dns_cost_time = 0;
    int64_t connect_cost_time = 0;
    std::string host;
    std::string ip;
    int port = 0;
    int retry_count = 0;
    int64_t authorize_cost_time = 0;
  };

  class XQT_EXPORT Delegate {
   public:
    virtual ~Delegate();
    // Disconnected (-1) and connected (1); the start of a login is not told.
    virtual void OnStateChanged(XmppState state) = 0;
    virtual void OnReceiveStanza(std::shared_ptr<Stanza> stanza) = 0;
    // 1 accepts a certificate that failed verification.
    virtual int HandleSSLVerify(int verify_error,
                                const std::string& subject,
                                const std::string& issuer,
                                const std::tm& not_after) = 0;
  };

  virtual ~XmppChannelClient();
  // False when not disconnected or when the connection cannot start.
  virtual bool Connect(const std::string& jid, const std::string& password) = 0;
  // False when already disconnected.
  virtual bool Disconnect() = 0;
  virtual bool Send(std::shared_ptr<Stanza> stanza) = 0;
  virtual void ResetDelegate() = 0;
  virtual XmppState GetState() = 0;
  virtual XmppErrCode GetLastErrorCode() = 0;
  virtual std::string GetLastErrorMessage() = 0;
  virtual const JabberId& GetBoundJid() = 0;
  virtual uint64_t GetLastPongTimestamp() = 0;
  virtual const std::map<std::string, std::string>& GetBindResult() = 0;
  virtual const Statistics& GetStatistics() = 0;
  virtual const char* GetServerIp() = 0;
  // Shortens the keep-alive interval one step (network congestion).
  virtual void ShakeUp() = 0;
};

// A client of host:port; nothing is sent or resolved before Connect. A null
// delegate hears nothing. connection_type is a base::net::ConnectionType;
// the TLS identity checked after STARTTLS is host. Null for an empty host or
// a port outside 1-65535.
XQT_EXPORT std::unique_ptr<XmppChannelClient> CreateXmppClient(
    const std::string& host,
    int port,
    XmppChannelClient::Delegate* delegate,
    std::unique_ptr<XmppStanzaInterceptor> interceptor,
    std::shared_ptr<base::net::DnsResolver> resolver,
    int connection_type,
    std::shared_ptr<base::net::ConnectionBuilder> builder);

}  // namespace base::xmpp

#endif  // XQT_XMPP_XMPP_CLIENT_H_
