// An interceptor that counts the keep-alive's pings and pongs as they pass.
#ifndef XQT_TESTS_CORE_XMPP_KEEP_ALIVE_COUNTER_H_
#define XQT_TESTS_CORE_XMPP_KEEP_ALIVE_COUNTER_H_

#include <atomic>
#include <memory>
#include <string>

#include "xqt/future.h"
#include "xqt/xmpp/xmpp_client.h"

namespace xqt::testing {

// Passes everything through unchanged. The counters live apart from the
// interceptor, which the client owns, so a test reads them after the
// client is gone too.
class KeepAliveCounter : public base::xmpp::XmppStanzaInterceptor {
 public:
  struct Counts {
    std::atomic<int> pings{0};
    std::atomic<int> pongs{0};
  };
  explicit KeepAliveCounter(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {}

  base::future::FutureBase<std::string> InterceptSendAuthData(const std::string& xml,
                                                              const std::string&) override {
    base::future::PromiseBase<std::string> promise;
    promise.SetValue(xml);
    return promise.GetFuture();
  }
  base::future::FutureBase<std::shared_ptr<base::xmpp::Stanza>> InterceptReceiveAuthStanza(
      std::shared_ptr<base::xmpp::Stanza> stanza) override {
    return Pass(std::move(stanza));
  }
  base::future::FutureBase<std::shared_ptr<base::xmpp::Stanza>> InterceptSendStanza(
      std::shared_ptr<base::xmpp::Stanza> stanza) override {
    if (stanza->Name() == "iq" && stanza->Type() == "get" && stanza->FindChild("ping"))
      ++counts_->pings;
    return Pass(std::move(stanza));
  }
  base::future::FutureBase<std::shared_ptr<base::xmpp::Stanza>> InterceptReceiveStanza(
      std::shared_ptr<base::xmpp::Stanza> stanza) override {
    // The watchdog's ping ids carry "_ping:".
    if (stanza->Name() == "iq" && stanza->Type() == "result" &&
        stanza->Id().find("_ping:") != std::string::npos)
      ++counts_->pongs;
    return Pass(std::move(stanza));
  }

 private:
  static base::future::FutureBase<std::shared_ptr<base::xmpp::Stanza>> Pass(
      std::shared_ptr<base::xmpp::Stanza> stanza) {
    base::future::PromiseBase<std::shared_ptr<base::xmpp::Stanza>> promise;
    promise.SetValue(std::move(stanza));
    return promise.GetFuture();
  }
  std::shared_ptr<Counts> counts_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_XMPP_KEEP_ALIVE_COUNTER_H_
