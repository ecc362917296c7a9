// The client the real-server tests log in with: TLS to a server on loopback.
#ifndef XQT_TESTS_CORE_XMPP_LOOPBACK_TLS_CLIENT_H_
#define XQT_TESTS_CORE_XMPP_LOOPBACK_TLS_CLIENT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/xmpp/xmpp_client_impl.h"
#include "core/xmpp/xmpp_client_wrapper.h"
#include "xqt/xmpp/xmpp_client.h"

namespace xqt::testing {

// On the io looper: makes a client over TLS to 127.0.0.1:`port`, its
// keep-alive `keep_alive_divisor` times faster (1: real pace), into
// `client`, and asks it to log in as `jid`. Fails the test when it cannot.
inline void ConnectLoopbackTlsClient(std::unique_ptr<base::xmpp::XmppChannelClient>& client,
                                     int port,
                                     base::xmpp::XmppChannelClient::Delegate* delegate,
                                     const std::string& jid,
                                     const std::string& password,
                                     std::unique_ptr<base::xmpp::XmppStanzaInterceptor> interceptor,
                                     int64_t keep_alive_divisor) {
  client = base::xmpp::CreateXmppClient("127.0.0.1", port, delegate, std::move(interceptor),
                                        nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
  ASSERT_NE(client, nullptr);
  static_cast<base::xmpp::XmppChannelClientWrapper*>(client.get())
      ->impl()
      ->SetKeepAliveDivisorForTesting(keep_alive_divisor);
  EXPECT_TRUE(client->Connect(jid, password));
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_XMPP_LOOPBACK_TLS_CLIENT_H_
