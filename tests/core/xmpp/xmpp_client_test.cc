#include "xqt/xmpp/xmpp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/xmpp/xmpp_client_impl.h"
#include "core/xmpp/xmpp_client_wrapper.h"
#include "tests/core/xmpp/keep_alive_counter.h"
#include "tests/core/xmpp/scripted_xmpp_peer.h"
#include "tests/core/xmpp/xmpp_client_recorder.h"
#include "tests/support/analytics_recorder.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/connection_recorders.h"
#include "tests/support/net/scripted_dns_resolver.h"
#include "xqt/net/connection_types.h"

namespace {

using base::xmpp::Stanza;
using xqt::testing::RecordingXmppDelegate;
using xqt::testing::ScriptedServer;
using xqt::testing::XmppPeerScript;

const char kDigestOnly[] =
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
    "</mechanisms>";

// Plays the server of a plain stream up to a bound session: header,
// DIGEST-MD5, restart, bind and session.
bool ServeLogin(XmppPeerScript& xmpp) {
  if (xmpp.ReadUntil("version='1.0'>").empty())
    return false;
  xmpp.Write(XmppPeerScript::Header() + XmppPeerScript::Features(kDigestOnly));
  return xmpp.ServeDigestMd5() && xmpp.ServeBindAndSession("alice@example.org/srv");
}

// Answers each ping of the client, followed by `extra`, until it closes;
// counts the answers in `answered`.
void ServePongs(XmppPeerScript& xmpp, std::atomic<int>* answered, const std::string& extra) {
  for (;;) {
    std::string iq = xmpp.ReadUntil("</iq>");
    if (iq.empty())
      return;
    if (iq.find("urn:xmpp:ping") == std::string::npos)
      continue;
    xmpp.Write("<iq type='result' id='" + XmppPeerScript::IdOf(iq) + "'/>" + extra);
    ++*answered;
  }
}

class XmppClientTest : public xqt::testing::LooperFixture {
 protected:
  void TearDown() override {
    RunOnIo([&] { client_.reset(); });
    LooperFixture::TearDown();
  }
  void Connect(int port, const std::string& jid = "alice@example.org/phone") {
    RunOnIo([&] {
      client_ = base::xmpp::CreateXmppClient("127.0.0.1", port, &delegate_, nullptr, nullptr,
                                             base::net::kConnectionTypeTlsTcp, nullptr);
      ASSERT_NE(client_, nullptr);
      EXPECT_TRUE(client_->Connect(jid, "s3cret"));
    });
  }
  // The implementation behind the client, for its testing seams.
  std::shared_ptr<base::xmpp::XmppChannelClientImpl> Impl() {
    return static_cast<base::xmpp::XmppChannelClientWrapper*>(client_.get())->impl();
  }
  int LastError() {
    int code = 0;
    RunOnIo([&] { code = client_->GetLastErrorCode(); });
    return code;
  }

  RecordingXmppDelegate delegate_;
  std::unique_ptr<base::xmpp::XmppChannelClient> client_;
};

// A plain stream with zlib: header, compression, restart under zlib,
// DIGEST-MD5, restart, bind, session, then a message each way and a server
// ping, all compressed.
TEST_F(XmppClientTest, CompressedLoginAndStanzas) {
  xqt::testing::LogCapture log;
  std::string client_sent;
  xqt::testing::Latch server_done(1);
  bool answered_ping = false;
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    XmppPeerScript xmpp(peer);
    std::string header = xmpp.ReadUntil("version='1.0'>");
    if (header.find("to='example.org'") == std::string::npos)
      return;
    xmpp.Write(XmppPeerScript::Header() +
               XmppPeerScript::Features("<compression xmlns='http://jabber.org/features/compress'>"
                                        "<method>zlib</method></compression>" +
                                        std::string(kDigestOnly)));
    if (xmpp.ReadUntil("</compress>").find("<method>zlib</method>") == std::string::npos)
      return;
    xmpp.Write("<compressed xmlns='http://jabber.org/protocol/compress'/>");
    xmpp.StartZlib();
    if (xmpp.ReadUntil("version='1.0'>").empty())
      return;
    xmpp.Write(XmppPeerScript::Header() + XmppPeerScript::Features(kDigestOnly));
    if (!xmpp.ServeDigestMd5() || !xmpp.ServeBindAndSession("alice@example.org/srv"))
      return;
    if (xmpp.ReadUntil("</message>").empty())
      return;
    xmpp.Write(
        "<iq type='get' id='srv-ping-1' from='example.org'><ping xmlns='urn:xmpp:ping'/></iq>");
    answered_ping = xmpp.ReadUntil("/>").find("id='srv-ping-1'") != std::string::npos;
    xmpp.Write("<message from='bob@example.org' type='chat'><body>back</body></message>");
    client_sent = xmpp.received();
    server_done.CountDown();
    peer.WaitClose();
  });
  Connect(server.port());
  ASSERT_TRUE(delegate_.connected.Wait());
  RunOnIo([&] {
    EXPECT_EQ(client_->GetState(), base::xmpp::kXmppConnected);
    EXPECT_EQ(client_->GetBoundJid().Full(), "alice@example.org/srv");
    EXPECT_EQ(client_->GetBindResult().at("jid"), "alice@example.org/srv");
    EXPECT_GE(client_->GetStatistics().authorize_cost_time, 0);
    auto message = std::make_shared<Stanza>("message", "");
    message->SetTo("bob@example.org");
    message->AddNewChild("body", "top secret words");
    EXPECT_TRUE(client_->Send(message));
  });
  ASSERT_TRUE(server_done.Wait());
  ASSERT_TRUE(delegate_.message.Wait());
  EXPECT_TRUE(answered_ping);
  EXPECT_NE(client_sent.find("<body>top secret words</body>"), std::string::npos);
  auto stanzas = delegate_.stanzas();
  ASSERT_EQ(stanzas.size(), 1u);  // the server ping went to the watchdog
  EXPECT_NE(stanzas[0].find("<body>back</body>"), std::string::npos);
  // Neither the body nor the SASL exchange reached the log.
  for (const auto& m : log.Messages()) {
    EXPECT_EQ(m.find("top secret words"), std::string::npos) << m;
    EXPECT_EQ(m.find("back</body>"), std::string::npos) << m;
    EXPECT_EQ(m.find("<response"), std::string::npos) << m;
  }
  RunOnIo([&] { EXPECT_TRUE(client_->Disconnect()); });
  ASSERT_TRUE(delegate_.disconnected.Wait());
  RunOnIo([&] {
    EXPECT_FALSE(client_->Disconnect());
    EXPECT_EQ(client_->GetLastErrorCode(), base::xmpp::kXmppErrDisconnectedByApp);
  });
  EXPECT_EQ(delegate_.states(), (std::vector<int>{1, -1}));
}

// Hostile or broken server input ends the stream with a clear code.
TEST_F(XmppClientTest, HostileInputEndsTheStream) {
  const std::string big_body(base::xmpp::kXmppMaxStanzaBytes + 1, 'a');
  std::string deep;
  // The root is level 1 and the message level 2: one level past the bound.
  for (int i = 0; i < base::xmpp::kXmppMaxStanzaDepth - 1; ++i)
    deep += "<x>";
  const struct {
    const char* name;
    std::string server_text;
    int code;
  } cases[] = {
      {"doctype", "<!DOCTYPE x [<!ENTITY a 'b'>]>", 118},
      {"processing instruction", "<?evil data?>", 118},
      {"comment", "<!-- hi -->", 118},
      {"stylesheet between stanzas",
       "<message><body>x</body></message><?xml-stylesheet href='a.xsl'?>", 118},
      {"not well formed", "<a></b>", 113},
      {"stanza over the cap", "<message><body>" + big_body + "</body></message>", 115},
      {"nesting one over the cap", "<message>" + deep, 115},
      {"stream error",
       "<stream:error><host-unknown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
       "</stream:error>",
       107},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](ScriptedServer::Peer& peer) {
      XmppPeerScript xmpp(peer);
      if (xmpp.ReadUntil("version='1.0'>").empty())
        return;
      xmpp.Write(XmppPeerScript::Header() + c.server_text);
      peer.WaitClose();
    });
    RecordingXmppDelegate delegate;
    RunOnIo([&] {
      client_ = base::xmpp::CreateXmppClient("127.0.0.1", server.port(), &delegate, nullptr,
                                             nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
      EXPECT_TRUE(client_->Connect("alice@example.org", "s3cret"));
    });
    ASSERT_TRUE(delegate.disconnected.Wait());
    EXPECT_EQ(LastError(), c.code);
    RunOnIo([&] { client_.reset(); });
  }
}

// Without STARTTLS (not offered, or stripped on the way) a PLAIN login ends
// before the password leaves.
TEST_F(XmppClientTest, PlainWithoutTlsNeverSendsThePassword) {
  std::string client_sent;
  xqt::testing::Latch server_done(1);
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    XmppPeerScript xmpp(peer);
    xmpp.ReadUntil("version='1.0'>");
    xmpp.Write(XmppPeerScript::Header() +
               XmppPeerScript::Features("<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                        "<mechanism>PLAIN</mechanism></mechanisms>"));
    peer.WaitClose();
    client_sent = xmpp.received() + peer.ReadSome();
    server_done.CountDown();
  });
  Connect(server.port());
  ASSERT_TRUE(delegate_.disconnected.Wait());
  EXPECT_EQ(LastError(), base::xmpp::kXmppErrTlsRequired);
  RunOnIo([&] {
    EXPECT_EQ(client_->GetLastErrorMessage(), "TLS is required before PLAIN authentication");
    client_.reset();  // closes the transport
  });
  ASSERT_TRUE(server_done.Wait());
  EXPECT_EQ(client_sent.find("<auth"), std::string::npos);
}

// A server that opens its stream and then offers nothing stalls the login;
// the authorise watch ends it once, with its own code, and the stream closes.
TEST_F(XmppClientTest, AuthorizeWatchEndsAStalledLoginOnce) {
  constexpr int64_t kLimitMs = 50;
  xqt::testing::Latch server_saw_close(1);
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    XmppPeerScript xmpp(peer);
    if (xmpp.ReadUntil("version='1.0'>").empty())
      return;
    xmpp.Write(XmppPeerScript::Header());  // and never the features
    peer.WaitClose();
    server_saw_close.CountDown();
  });
  RunOnIo([&] {
    client_ = base::xmpp::CreateXmppClient("127.0.0.1", server.port(), &delegate_, nullptr, nullptr,
                                           base::net::kConnectionTypeTlsTcp, nullptr);
    ASSERT_NE(client_, nullptr);
    Impl()->SetAuthorizeTimeoutForTesting(kLimitMs);
    EXPECT_TRUE(client_->Connect("alice@example.org/phone", "s3cret"));
  });
  ASSERT_TRUE(delegate_.disconnected.Wait());
  ASSERT_TRUE(server_saw_close.Wait());
  EXPECT_EQ(LastError(), base::xmpp::kXmppErrAuthorizeTimeout);
  // Several more limits pass: a watch that fired again would report again.
  xqt::testing::Latch never(1);
  EXPECT_FALSE(never.Wait(std::chrono::milliseconds(kLimitMs * 5)));
  RunOnIo([&] {
    EXPECT_EQ(client_->GetState(), base::xmpp::kXmppDisconnected);
    EXPECT_EQ(client_->GetLastErrorCode(), base::xmpp::kXmppErrAuthorizeTimeout);
  });
  EXPECT_EQ(delegate_.states(), (std::vector<int>{-1}));
}

// A transport failure (here a refused connect) reaches analytics as a bad
// connection, with the transport's code, before the client gives up.
TEST_F(XmppClientTest, RefusedConnectIsReportedAsABadConnection) {
  auto analytics = xqt::testing::AnalyticsRecorder::Install();
  Connect(xqt::testing::RefusingPort());
  ASSERT_TRUE(delegate_.disconnected.Wait());
  auto bad = analytics->Named("event_xmpp_bad_connection");
  auto good = analytics->Named("event_xmpp_good_connection");
  xqt::testing::AnalyticsRecorder::Uninstall();
  ASSERT_FALSE(bad.empty());
  EXPECT_TRUE(good.empty());
  for (const auto& event : bad) {
    EXPECT_EQ(event.Get("host"), "127.0.0.1");
    const int code = std::stoi(event.Get("error_code"));
    EXPECT_LE(code, -101);
    EXPECT_GE(code, -498);
    EXPECT_FALSE(event.Get("detail_error_code").empty());
  }
  EXPECT_NE(LastError(), 0);
  EXPECT_EQ(delegate_.states(), (std::vector<int>{-1}));
}

}  // namespace

namespace {

using base::future::FutureBase;
using base::future::PromiseBase;

// A client made on the io looper for tests that need its seams.
class XmppClientSeamTest : public XmppClientTest {
 protected:
  void Make(int port,
            std::unique_ptr<base::xmpp::XmppStanzaInterceptor> interceptor = nullptr,
            std::shared_ptr<base::net::DnsResolver> resolver = nullptr,
            const std::string& host = "127.0.0.1",
            std::shared_ptr<base::net::ConnectionBuilder> builder = nullptr) {
    RunOnIo([&] {
      client_ = base::xmpp::CreateXmppClient(host, port, &delegate_, std::move(interceptor),
                                             std::move(resolver), base::net::kConnectionTypeTlsTcp,
                                             std::move(builder));
      ASSERT_NE(client_, nullptr);
    });
  }
};

// Keep-alive pings that go unanswered: the interval runs down the ladder to
// 0 and the dead connection is reported to the delegate (203) and to
// analytics as a bad connection, since no transport failure tells of it.
TEST_F(XmppClientSeamTest, UnansweredPingsAreABadConnection) {
  auto analytics = xqt::testing::AnalyticsRecorder::Install();
  std::atomic<int> pings{0};
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    XmppPeerScript xmpp(peer);
    if (!ServeLogin(xmpp))
      return;
    while (xmpp.ReadUntil("urn:xmpp:ping'/></iq>").size())
      ++pings;  // and never a pong
  });
  Make(server.port());
  RunOnIo([&] {
    Impl()->SetKeepAliveDivisorForTesting(100);
    EXPECT_TRUE(client_->Connect("alice@example.org/phone", "s3cret"));
  });
  ASSERT_TRUE(delegate_.connected.Wait());
  ASSERT_TRUE(delegate_.disconnected.Wait());
  EXPECT_EQ(LastError(), base::xmpp::kXmppErrPingTimeout);
  EXPECT_EQ(delegate_.states(), (std::vector<int>{1, -1}));
  auto bad = analytics->Named("event_xmpp_bad_connection");
  auto good = analytics->Named("event_xmpp_good_connection");
  xqt::testing::AnalyticsRecorder::Uninstall();
  // 8000 sent, then 7000 and 3000 after no pong, then 0: broken.
  EXPECT_TRUE(xqt::testing::Eventually([&] { return pings.load() == 3; })) << pings.load();
  ASSERT_EQ(good.size(), 1u);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].Get("error_code"), "203");
  EXPECT_EQ(bad[0].Get("detail_error_code"), "0");
  EXPECT_EQ(bad[0].Get("host"), "127.0.0.1");
  EXPECT_EQ(bad[0].Get("ip"), "127.0.0.1");
}

// The bound JID, a second Connect, a connect after Disconnect and the
// statistics of a login.
TEST_F(XmppClientSeamTest, ConnectTwiceReconnectBoundJidAndStatistics) {
  constexpr int kDnsHoldMs = 40;
  constexpr int kServerPauseMs = 30;
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    XmppPeerScript xmpp(peer);
    if (xmpp.ReadUntil("version='1.0'>").empty())
      return;
    // A login that takes a while, so its cost is seen.
    xqt::testing::Latch never(1);
    never.Wait(std::chrono::milliseconds(kServerPauseMs));
    xmpp.Write(XmppPeerScript::Header() + XmppPeerScript::Features(kDigestOnly));
    if (xmpp.ServeDigestMd5() && xmpp.ServeBindAndSession("alice@example.org/srv"))
      peer.WaitClose();
  });
  // The first lookup is held a while, the second answered at once.
  auto resolver = std::make_shared<xqt::testing::ScriptedDnsResolver>();
  resolver->Script("xmpp.test", xqt::testing::ScriptedDnsResolver::Hold());
  resolver->Script("xmpp.test", xqt::testing::ScriptedDnsResolver::Ok({"127.0.0.1"}));
  auto builder = std::make_shared<xqt::testing::CountingBuilder>();
  xqt::testing::LogCapture log;
  Make(server.port(), nullptr, resolver, "xmpp.test", builder);
  RunOnIo([&] {
    const base::xmpp::JabberId& none = client_->GetBoundJid();
    EXPECT_EQ(none.Full(), "");
    EXPECT_EQ(none.Name(), "");
    EXPECT_EQ(none.Server(), "");
    EXPECT_EQ(none.Resource(), "");
    EXPECT_TRUE(client_->Connect("alice@example.org/phone", "s3cret"));
    EXPECT_FALSE(client_->Connect("alice@example.org/phone", "s3cret"));  // still connecting
  });
  xqt::testing::Latch never(1);
  never.Wait(std::chrono::milliseconds(kDnsHoldMs));
  resolver->Release(0, xqt::testing::ScriptedDnsResolver::Ok({"127.0.0.1"}));
  ASSERT_TRUE(delegate_.connected.Wait());
  RunOnIo([&] {
    EXPECT_FALSE(client_->Connect("alice@example.org/phone", "s3cret"));  // connected
    EXPECT_EQ(client_->GetBoundJid().Full(), "alice@example.org/srv");
    const auto& stats = client_->GetStatistics();
    EXPECT_GE(stats.dns_cost_time, kDnsHoldMs);
    EXPECT_GE(stats.authorize_cost_time, kServerPauseMs);
    EXPECT_LT(stats.authorize_cost_time, 30000);
    // The address is in GetServerIp and the analytics event, not here.
    EXPECT_EQ(stats.host, "");
    EXPECT_EQ(stats.ip, "");
    EXPECT_EQ(stats.port, 0);
    EXPECT_EQ(stats.retry_count, 0);
    EXPECT_STREQ(client_->GetServerIp(), "127.0.0.1");
  });
  EXPECT_EQ(log.Count(1, "Already connected!"), 2);

  RunOnIo([&] { EXPECT_TRUE(client_->Disconnect()); });
  ASSERT_TRUE(delegate_.disconnected.Wait());
  // A new login and transport; the factory's builder went to the first one.
  RunOnIo([&] { EXPECT_TRUE(client_->Connect("alice@example.org/tablet", "s3cret")); });
  ASSERT_TRUE(xqt::testing::Eventually([&] {
    int state = 0;
    RunOnIo([&] { state = client_->GetState(); });
    return state == base::xmpp::kXmppConnected;
  }));
  EXPECT_EQ(server.accepted(), 2);
  EXPECT_EQ(builder->made.load(), 1);
  EXPECT_EQ(delegate_.states(), (std::vector<int>{1, -1, 1}));
}

// Markup lookalikes in a CDATA section and an attribute value are text; a
// DOCTYPE after them still ends the stream.
TEST_F(XmppClientSeamTest, MarkupLookalikesInCDataAndAttributesPass) {
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    XmppPeerScript xmpp(peer);
    if (!ServeLogin(xmpp))
      return;
    xmpp.Write("<message from='bob@example.org' id='a?>b'><body><![CDATA[ <");
    xmpp.Write("?x <!DOCTYPE y> ]]></body></message>");
    xmpp.Write("<!DOCTYPE z>");
    peer.WaitClose();
  });
  Make(server.port());
  RunOnIo([&] { EXPECT_TRUE(client_->Connect("alice@example.org/phone", "s3cret")); });
  ASSERT_TRUE(delegate_.disconnected.Wait());
  ASSERT_TRUE(delegate_.message.Done()) << LastError();
  EXPECT_EQ(LastError(), 118);
  auto stanzas = delegate_.stanzas();
  ASSERT_EQ(stanzas.size(), 1u);
  EXPECT_NE(stanzas[0].find("<body> &lt;?x &lt;!DOCTYPE y&gt; </body>"), std::string::npos)
      << stanzas[0];
}

// An interceptor's future that never completes, times out or is cancelled
// holds its text or stanza back for good: nothing of it reaches the server,
// the login or the delegate. A login held so ends with the authorise watch.
class HoldingInterceptor : public base::xmpp::XmppStanzaInterceptor {
 public:
  enum class Hold { kNever, kTimeout, kCancel };
  // What is held: the login's texts out, its stanzas in, or after the
  // login the stanzas either way whose body is "held".
  enum class Where { kSendAuth, kReceiveAuth, kSession };
  HoldingInterceptor(Hold hold, Where where) : hold_(hold), where_(where) {}

  FutureBase<std::string> InterceptSendAuthData(const std::string& xml,
                                                const std::string&) override {
    PromiseBase<std::string> promise;
    if (where_ == Where::kSendAuth)
      return Held(promise, &held_texts_);
    promise.SetValue(xml);
    return promise.GetFuture();
  }
  FutureBase<std::shared_ptr<Stanza>> InterceptReceiveAuthStanza(
      std::shared_ptr<Stanza> stanza) override {
    return Maybe(std::move(stanza), where_ == Where::kReceiveAuth);
  }
  FutureBase<std::shared_ptr<Stanza>> InterceptSendStanza(std::shared_ptr<Stanza> stanza) override {
    return Maybe(stanza, IsHeld(stanza));
  }
  FutureBase<std::shared_ptr<Stanza>> InterceptReceiveStanza(
      std::shared_ptr<Stanza> stanza) override {
    return Maybe(stanza, IsHeld(stanza));
  }

 private:
  bool IsHeld(const std::shared_ptr<Stanza>& stanza) const {
    auto body = stanza->FindChild("body");
    return where_ == Where::kSession && body && body->CData() == "held";
  }
  FutureBase<std::shared_ptr<Stanza>> Maybe(std::shared_ptr<Stanza> stanza, bool hold) {
    PromiseBase<std::shared_ptr<Stanza>> promise;
    if (hold)
      return Held(promise, &held_stanzas_);
    promise.SetValue(std::move(stanza));
    return promise.GetFuture();
  }
  template <typename T>
  FutureBase<T> Held(PromiseBase<T>& promise, std::vector<PromiseBase<T>>* kept) {
    FutureBase<T> future = promise.GetFuture();
    if (hold_ == Hold::kTimeout)
      promise.client()->SetTimeout(20);
    if (hold_ == Hold::kCancel)
      promise.Cancel();
    kept->push_back(promise);  // a kept promise never completes by itself
    return future;
  }

  const Hold hold_;
  const Where where_;
  std::vector<PromiseBase<std::string>> held_texts_;
  std::vector<PromiseBase<std::shared_ptr<Stanza>>> held_stanzas_;
};

TEST_F(XmppClientSeamTest, HeldLoginFuturesEndWithTheAuthorizeWatch) {
  using Hold = HoldingInterceptor::Hold;
  using Where = HoldingInterceptor::Where;
  const struct {
    const char* name;
    Hold hold;
    Where where;
  } cases[] = {
      {"login text never sent", Hold::kNever, Where::kSendAuth},
      {"login text timed out", Hold::kTimeout, Where::kSendAuth},
      {"login text cancelled", Hold::kCancel, Where::kSendAuth},
      {"login stanza never given", Hold::kNever, Where::kReceiveAuth},
      {"login stanza timed out", Hold::kTimeout, Where::kReceiveAuth},
      {"login stanza cancelled", Hold::kCancel, Where::kReceiveAuth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> got_header{false};
    std::atomic<bool> got_auth{false};
    ScriptedServer server([&](ScriptedServer::Peer& peer) {
      XmppPeerScript xmpp(peer);
      if (xmpp.ReadUntil("version='1.0'>").empty())
        return;
      got_header = true;
      xmpp.Write(XmppPeerScript::Header() + XmppPeerScript::Features(kDigestOnly));
      got_auth = !xmpp.ReadUntil("mechanism=").empty();
    });
    RecordingXmppDelegate delegate;
    RunOnIo([&] {
      client_ = base::xmpp::CreateXmppClient("127.0.0.1", server.port(), &delegate,
                                             std::make_unique<HoldingInterceptor>(c.hold, c.where),
                                             nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
      Impl()->SetAuthorizeTimeoutForTesting(300);
      EXPECT_TRUE(client_->Connect("alice@example.org/phone", "s3cret"));
    });
    ASSERT_TRUE(delegate.disconnected.Wait());
    EXPECT_EQ(LastError(), base::xmpp::kXmppErrAuthorizeTimeout);
    EXPECT_EQ(delegate.states(), std::vector<int>{-1});
    EXPECT_TRUE(delegate.stanzas().empty());
    EXPECT_EQ(got_header.load(), c.where != Where::kSendAuth);
    EXPECT_FALSE(got_auth.load());  // the features never reached the login
    RunOnIo([&] { client_.reset(); });
  }
}

TEST_F(XmppClientSeamTest, HeldSessionStanzasGoNowhere) {
  using Hold = HoldingInterceptor::Hold;
  for (Hold hold : {Hold::kNever, Hold::kTimeout, Hold::kCancel}) {
    SCOPED_TRACE(static_cast<int>(hold));
    std::string server_got;
    xqt::testing::Latch server_done(1);
    ScriptedServer server([&](ScriptedServer::Peer& peer) {
      XmppPeerScript xmpp(peer);
      if (!ServeLogin(xmpp))
        return;
      xmpp.Write(
          "<message from='bob@example.org'><body>held</body></message>"
          "<message from='bob@example.org'><body>passed</body></message>");
      server_got = xmpp.ReadUntil("<body>passed</body></message>");
      server_done.CountDown();
      peer.WaitClose();
    });
    RecordingXmppDelegate delegate;
    RunOnIo([&] {
      client_ = base::xmpp::CreateXmppClient(
          "127.0.0.1", server.port(), &delegate,
          std::make_unique<HoldingInterceptor>(hold, HoldingInterceptor::Where::kSession), nullptr,
          base::net::kConnectionTypeTlsTcp, nullptr);
      EXPECT_TRUE(client_->Connect("alice@example.org/phone", "s3cret"));
    });
    ASSERT_TRUE(delegate.connected.Wait());
    RunOnIo([&] {
      for (const char* body : {"held", "passed"}) {
        auto message = std::make_shared<Stanza>("message", "");
        message->SetTo("bob@example.org");
        message->AddNewChild("body", body);
        EXPECT_TRUE(client_->Send(message));  // with an interceptor, true at once
      }
    });
    ASSERT_TRUE(server_done.Wait());
    ASSERT_TRUE(delegate.message.Wait());
    // Past the time-out: a held stanza that came late would be seen now.
    DrainIo(100);
    EXPECT_EQ(server_got.find("held"), std::string::npos) << server_got;
    auto stanzas = delegate.stanzas();
    ASSERT_EQ(stanzas.size(), 1u);
    EXPECT_NE(stanzas[0].find("<body>passed</body>"), std::string::npos);
    EXPECT_EQ(delegate.states(), std::vector<int>{1});
    RunOnIo([&] { client_.reset(); });
  }
}

// Destroying the client on a plain thread while its timers tick, pongs and
// stanzas arrive and the delegate is being called: the teardown happens on
// the client's looper, and no delegate call runs once the destructor has
// returned.
class CountingDelegate : public RecordingXmppDelegate {
 public:
  void OnReceiveStanza(std::shared_ptr<Stanza> stanza) override {
    if (destroyed.load())
      ++late;
    RecordingXmppDelegate::OnReceiveStanza(std::move(stanza));
  }
  void OnStateChanged(base::xmpp::XmppState state) override {
    if (destroyed.load())
      ++late;
    RecordingXmppDelegate::OnStateChanged(state);
  }
  std::atomic<bool> destroyed{false};
  std::atomic<int> late{0};
};

TEST_F(XmppClientTest, DestroyedOnAPlainThreadWhileBusy) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    xqt::testing::Latch server_saw_close(1);
    std::atomic<int> pongs{0};
    ScriptedServer server([&](ScriptedServer::Peer& peer) {
      XmppPeerScript xmpp(peer);
      if (!ServeLogin(xmpp))
        return;
      // Each ping answered, with messages after each pong.
      std::string messages;
      for (int i = 0; i < 5; ++i)
        messages += "<message from='bob@example.org'><body>m</body></message>";
      xmpp.Write(messages);
      ServePongs(xmpp, &pongs, messages);
      server_saw_close.CountDown();
    });
    CountingDelegate delegate;
    RunOnIo([&] {
      client_ = base::xmpp::CreateXmppClient("127.0.0.1", server.port(), &delegate, nullptr,
                                             nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
      Impl()->SetKeepAliveDivisorForTesting(2000);  // a ping every few ms
      EXPECT_TRUE(client_->Connect("alice@example.org/phone", "s3cret"));
    });
    ASSERT_TRUE(delegate.connected.Wait());
    ASSERT_TRUE(delegate.message.Wait());
    // The keep-alive is running: pongs have come back.
    ASSERT_TRUE(xqt::testing::Eventually([&] { return pongs.load() >= 3; }));
    std::thread([&] {
      client_.reset();
      delegate.destroyed = true;
    }).join();
    ASSERT_TRUE(server_saw_close.Wait());
    DrainIo(50);
    EXPECT_EQ(delegate.late.load(), 0);
  }
}

}  // namespace

namespace {

// Where a keep-alive tick is held inside the client, and what the
// destroying thread has done meanwhile. Outlives the client.
struct TickGate {
  xqt::testing::Latch in_tick{1};
  xqt::testing::Latch destroying{1};
  xqt::testing::Latch destroyed{1};
  std::atomic<bool> armed{true};
  std::atomic<bool> destroyed_during_tick{false};
};

// Holds the first ping's tick (on the client's looper, inside the
// watchdog's timer task) until the client's destruction has begun on
// another thread, and then a little longer to see whether it finishes.
class TickHoldingInterceptor : public xqt::testing::KeepAliveCounter {
 public:
  TickHoldingInterceptor(std::shared_ptr<Counts> counts, TickGate* gate)
      : KeepAliveCounter(std::move(counts)), gate_(gate) {}
  FutureBase<std::shared_ptr<Stanza>> InterceptSendStanza(std::shared_ptr<Stanza> stanza) override {
    if (stanza->FindChild("ping") && gate_->armed.exchange(false)) {
      gate_->in_tick.CountDown();
      gate_->destroying.Wait();
      // The destructor must wait for this tick: it may not finish first.
      gate_->destroyed_during_tick = gate_->destroyed.Wait(std::chrono::milliseconds(300));
    }
    return KeepAliveCounter::InterceptSendStanza(std::move(stanza));
  }

 private:
  TickGate* gate_;
};

TEST_F(XmppClientTest, DestructionOnAnotherThreadWaitsForARunningTick) {
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    XmppPeerScript xmpp(peer);
    if (!ServeLogin(xmpp))
      return;
    std::atomic<int> pongs{0};
    ServePongs(xmpp, &pongs, "");
  });
  TickGate gate;
  RunOnIo([&] {
    client_ = base::xmpp::CreateXmppClient(
        "127.0.0.1", server.port(), &delegate_,
        std::make_unique<TickHoldingInterceptor>(
            std::make_shared<xqt::testing::KeepAliveCounter::Counts>(), &gate),
        nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
    Impl()->SetKeepAliveDivisorForTesting(100);
    EXPECT_TRUE(client_->Connect("alice@example.org/phone", "s3cret"));
  });
  ASSERT_TRUE(delegate_.connected.Wait());
  ASSERT_TRUE(gate.in_tick.Wait());
  std::thread([&] {
    gate.destroying.CountDown();
    client_.reset();
    gate.destroyed.CountDown();
  }).join();
  EXPECT_FALSE(gate.destroyed_during_tick.load());
  DrainIo();
}

}  // namespace
