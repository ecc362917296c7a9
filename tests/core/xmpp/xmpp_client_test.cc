#include "xqt/xmpp/xmpp_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/xmpp/xmpp_client_impl.h"
#include "tests/core/xmpp/scripted_xmpp_peer.h"
#include "tests/core/xmpp/xmpp_client_recorder.h"
#include "tests/support/analytics_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "xqt/net/connection_types.h"

namespace {

using base::xmpp::Stanza;
using xqt::testing::RecordingXmppDelegate;
using xqt::testing::ScriptedServer;
using xqt::testing::XmppPeerScript;

const char kDigestOnly[] =
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
    "</mechanisms>";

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
    static_cast<base::xmpp::XmppChannelClientImpl*>(client_.get())
        ->SetAuthorizeTimeoutForTesting(kLimitMs);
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
