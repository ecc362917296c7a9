// The client against a real prosody on loopback: STARTTLS with a
// certificate for the JID's domain, SASL PLAIN, bind, session, messages and
// keep-alive pings.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/xmpp/xmpp_client_wrapper.h"
#include "tests/core/xmpp/keep_alive_counter.h"
#include "tests/core/xmpp/loopback_tls_client.h"
#include "tests/core/xmpp/xmpp_client_recorder.h"
#include "tests/support/analytics_recorder.h"
#include "tests/support/eventually.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/test_ca.h"
#include "tests/support/net/xmpp_peers.h"
#include "tests/support/require_program.h"
#include "xqt/net/connection_types.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/xmpp/xmpp_client.h"

namespace {

using base::future::FutureBase;
using base::future::PromiseBase;
using base::xmpp::Stanza;

// Passes login traffic through (recording its tags), drops stanzas whose
// body says so and rewrites "change-out" on the way out and "changed-out" on
// the way in.
class EditingInterceptor : public base::xmpp::XmppStanzaInterceptor {
 public:
  explicit EditingInterceptor(std::vector<std::string>* tags) : tags_(tags) {}
  FutureBase<std::string> InterceptSendAuthData(const std::string& xml,
                                                const std::string& tag) override {
    tags_->push_back(tag);
    PromiseBase<std::string> promise;
    promise.SetValue(xml);
    return promise.GetFuture();
  }
  FutureBase<std::shared_ptr<Stanza>> InterceptReceiveAuthStanza(
      std::shared_ptr<Stanza> stanza) override {
    return Resolved(stanza);
  }
  FutureBase<std::shared_ptr<Stanza>> InterceptSendStanza(std::shared_ptr<Stanza> stanza) override {
    return Resolved(Edit(stanza, "drop-out", "change-out", "changed-out"));
  }
  FutureBase<std::shared_ptr<Stanza>> InterceptReceiveStanza(
      std::shared_ptr<Stanza> stanza) override {
    return Resolved(Edit(stanza, "drop-in", "changed-out", "changed-in"));
  }

 private:
  static FutureBase<std::shared_ptr<Stanza>> Resolved(std::shared_ptr<Stanza> stanza) {
    PromiseBase<std::shared_ptr<Stanza>> promise;
    promise.SetValue(std::move(stanza));
    return promise.GetFuture();
  }
  // Null (dropped) for the drop body; a copy with `to` for the from body.
  static std::shared_ptr<Stanza> Edit(std::shared_ptr<Stanza> stanza,
                                      const std::string& drop,
                                      const std::string& from,
                                      const std::string& to) {
    auto body = stanza->FindChild("body");
    if (!body)
      return stanza;
    if (body->CData() == drop)
      return nullptr;
    if (body->CData() == from)
      body->SetCData(to);
    return stanza;
  }
  std::vector<std::string>* tags_;
};
using xqt::testing::RecordingXmppDelegate;

class XmppProsodyTest : public xqt::testing::LooperFixture {
 protected:
  void SetUp() override {
    LooperFixture::SetUp();
    XQT_REQUIRE_PROGRAM(prosody, "prosody");
    ASSERT_TRUE(ca_.ok());
    ASSERT_GT(base::net::AddSSLRootCertificates(ca_.ca_pem()), 0);
    // The certificate names the domain only: connecting to 127.0.0.1 must
    // still check the JID's domain.
    auto leaf = ca_.Issue("xmpp", CertificateName(), "DNS:" + CertificateName());
    ASSERT_TRUE(prosody_.Start(ca_, leaf, "example.org", "alice", "s3cret")) << prosody_.Log();
    analytics_ = xqt::testing::AnalyticsRecorder::Install();
  }
  virtual std::string CertificateName() const { return "example.org"; }
  void TearDown() override {
    RunOnIo([&] { client_.reset(); });
    xqt::testing::AnalyticsRecorder::Uninstall();
    LooperFixture::TearDown();
  }
  // keep_alive_divisor > 1 runs the keep-alive that many times faster.
  void Connect(const std::string& jid,
               const std::string& password,
               std::unique_ptr<base::xmpp::XmppStanzaInterceptor> interceptor = nullptr,
               int64_t keep_alive_divisor = 1) {
    RunOnIo([&] {
      xqt::testing::ConnectLoopbackTlsClient(client_, prosody_.port(), &delegate_, jid, password,
                                             std::move(interceptor), keep_alive_divisor);
    });
  }

  xqt::testing::TempDir ca_dir_;
  xqt::testing::TestCa ca_{ca_dir_};
  xqt::testing::ProsodyPeer prosody_;
  std::shared_ptr<xqt::testing::AnalyticsRecorder> analytics_;
  RecordingXmppDelegate delegate_;
  std::unique_ptr<base::xmpp::XmppChannelClient> client_;
};

TEST_F(XmppProsodyTest, LogsInExchangesAMessageAndIsPonged) {
  Connect("alice@example.org/phone", "s3cret");
  ASSERT_TRUE(delegate_.connected.Wait()) << prosody_.Log();
  std::string bound;
  RunOnIo([&] {
    bound = client_->GetBoundJid().Full();
    EXPECT_EQ(client_->GetBoundJid().Name(), "alice");
    EXPECT_EQ(client_->GetBoundJid().Server(), "example.org");
    EXPECT_EQ(client_->GetBoundJid().Resource(), "phone");
    EXPECT_STREQ(client_->GetServerIp(), "127.0.0.1");
    auto message = std::make_shared<Stanza>("message", "");
    message->SetTo(bound);
    message->SetType("chat");
    message->SetId("m1");
    message->AddNewChild("body", "round trip");
    EXPECT_TRUE(client_->Send(message));
  });
  ASSERT_TRUE(delegate_.message.Wait());
  auto stanzas = delegate_.stanzas();
  ASSERT_FALSE(stanzas.empty());
  EXPECT_NE(stanzas.back().find("<body>round trip</body>"), std::string::npos);
  auto good = analytics_->Named("event_xmpp_good_connection");
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].Get("port"), std::to_string(prosody_.port()));

  // The first ping goes out after 8 s; prosody answers with an empty result.
  uint64_t pong = 0;
  EXPECT_TRUE(xqt::testing::Eventually(
      [&] {
        RunOnIo([&] { pong = client_->GetLastPongTimestamp(); });
        return pong != 0;
      },
      std::chrono::seconds(40)));
  EXPECT_EQ(delegate_.states(), std::vector<int>{1});
}

TEST_F(XmppProsodyTest, WrongPasswordIsNotAuthorized) {
  Connect("alice@example.org/phone", "wrong");
  ASSERT_TRUE(delegate_.disconnected.Wait()) << prosody_.Log();
  RunOnIo([&] {
    EXPECT_EQ(client_->GetLastErrorCode(), base::xmpp::kXmppErrSaslNotAuthorized);
    EXPECT_EQ(client_->GetState(), base::xmpp::kXmppDisconnected);
  });
  EXPECT_EQ(delegate_.states(), std::vector<int>{-1});
}

TEST_F(XmppProsodyTest, UnknownDomainIsAStreamError) {
  Connect("alice@nowhere.test/phone", "s3cret");
  ASSERT_TRUE(delegate_.disconnected.Wait()) << prosody_.Log();
  RunOnIo([&] { EXPECT_EQ(client_->GetLastErrorCode(), 107); });  // host-unknown
}

TEST_F(XmppProsodyTest, InterceptorSeesChangesAndDropsBothWays) {
  std::vector<std::string> tags;  // written on the io looper only
  Connect("alice@example.org/phone", "s3cret", std::make_unique<EditingInterceptor>(&tags));
  ASSERT_TRUE(delegate_.connected.Wait()) << prosody_.Log();
  RunOnIo([&] {
    EXPECT_EQ(tags,
              (std::vector<std::string>{"auth.stream", "auth.stream", "auth.stream", "auth.sals",
                                        "auth.stream", "auth.bind", "auth.session"}));
    for (const char* body : {"drop-out", "change-out", "drop-in", "last"}) {
      auto message = std::make_shared<Stanza>("message", "");
      message->SetTo(client_->GetBoundJid().Full());
      message->SetType("chat");
      message->AddNewChild("body", body);
      EXPECT_TRUE(client_->Send(message));
    }
  });
  ASSERT_TRUE(xqt::testing::Eventually([&] {
    auto stanzas = delegate_.stanzas();
    return !stanzas.empty() && stanzas.back().find("<body>last</body>") != std::string::npos;
  }));
  std::vector<std::string> bodies;
  for (const auto& xml : delegate_.stanzas()) {
    size_t at = xml.find("<body>");
    if (at != std::string::npos)
      bodies.push_back(xml.substr(at + 6, xml.find("</body>") - at - 6));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"changed-in", "last"}));
}

TEST_F(XmppProsodyTest, MessagesRoundTripThroughAnIndependentClient) {
  ASSERT_TRUE(prosody_.Register("bob", "b0b"));
  xqt::testing::SlixmppEchoPeer echo;
  ASSERT_TRUE(echo.Start("bob@example.org/echo", "b0b", prosody_.port(), ca_.ca_file()));
  ASSERT_TRUE(xqt::testing::Eventually([&] { return echo.ready(); }, std::chrono::seconds(60)))
      << echo.Log() << prosody_.Log();
  Connect("alice@example.org/phone", "s3cret");
  ASSERT_TRUE(delegate_.connected.Wait()) << prosody_.Log();
  const int kMessages = 5;
  RunOnIo([&] {
    for (int i = 0; i < kMessages; ++i) {
      auto message = std::make_shared<Stanza>("message", "");
      message->SetTo("bob@example.org/echo");
      message->SetType("chat");
      message->AddNewChild("body", "echo " + std::to_string(i));
      EXPECT_TRUE(client_->Send(message));
    }
  });
  ASSERT_TRUE(xqt::testing::Eventually([&] {
    int echoed = 0;
    for (const auto& xml : delegate_.stanzas())
      echoed += xml.find("from='bob@example.org/echo'") != std::string::npos &&
                xml.find("<body>echo ") != std::string::npos;
    return echoed == kMessages;
  })) << echo.Log();
}

// A server whose certificate is for another domain than the JID's fails
// the TLS step (400 + the verification error), although the host connected
// to is the same.
class XmppProsodyOtherCertificateTest : public XmppProsodyTest {
 protected:
  std::string CertificateName() const override { return "other.org"; }
};

TEST_F(XmppProsodyOtherCertificateTest, CertificateForAnotherDomainIsRefused) {
  Connect("alice@example.org/phone", "s3cret");
  ASSERT_TRUE(delegate_.disconnected.Wait()) << prosody_.Log();
  int code = 0;
  RunOnIo([&] { code = client_->GetLastErrorCode(); });
  EXPECT_GT(code, base::xmpp::kXmppErrTlsFailed);  // a refused verification error is added
  EXPECT_LT(code, 500);
}

// A frozen server answers nothing: the ping interval shrinks to 0 and the
// client reports the connection dead (203).
TEST_F(XmppProsodyTest, FrozenServerIsReportedDead) {
  Connect("alice@example.org/phone", "s3cret");
  ASSERT_TRUE(delegate_.connected.Wait()) << prosody_.Log();
  uint64_t pong = 0;
  ASSERT_TRUE(xqt::testing::Eventually(
      [&] {
        RunOnIo([&] { pong = client_->GetLastPongTimestamp(); });
        return pong != 0;
      },
      std::chrono::seconds(40)));
  ASSERT_EQ(::kill(prosody_.process().pid(), SIGSTOP), 0);
  const bool dead = delegate_.disconnected.Wait(std::chrono::seconds(90));
  ::kill(prosody_.process().pid(), SIGCONT);
  ASSERT_TRUE(dead);
  RunOnIo([&] { EXPECT_EQ(client_->GetLastErrorCode(), base::xmpp::kXmppErrPingTimeout); });
  EXPECT_EQ(delegate_.states(), (std::vector<int>{1, -1}));
  // The transport never failed: the dead keep-alive is the one bad
  // connection reported.
  auto bad = analytics_->Named("event_xmpp_bad_connection");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].Get("error_code"), "203");
  EXPECT_EQ(bad[0].Get("ip"), "127.0.0.1");
}

// The keep-alive against prosody over many rounds, 200 times faster than
// the ladder says: 30 pongs with the interval near the top of the ladder
// stand for about half an hour of pings at their real pace. Every ping is
// answered and the session never drops.
TEST_F(XmppProsodyTest, ManyKeepAliveRoundsAreAnsweredWithoutADisconnect) {
  constexpr int kRounds = 30;
  auto counts = std::make_shared<xqt::testing::KeepAliveCounter::Counts>();
  Connect("alice@example.org/phone", "s3cret",
          std::make_unique<xqt::testing::KeepAliveCounter>(counts), 200);
  ASSERT_TRUE(delegate_.connected.Wait()) << prosody_.Log();
  EXPECT_TRUE(xqt::testing::Eventually([&] { return counts->pongs.load() >= kRounds; },
                                       std::chrono::seconds(45)))
      << counts->pongs.load() << " pongs for " << counts->pings.load() << " pings";
  uint64_t pong = 0;
  base::xmpp::XmppState state = base::xmpp::kXmppDisconnected;
  RunOnIo([&] {
    pong = client_->GetLastPongTimestamp();
    state = client_->GetState();
  });
  EXPECT_NE(pong, 0u);
  EXPECT_EQ(state, base::xmpp::kXmppConnected);
  // A ping may be on its way (two, when a slow pong let the next one
  // leave first); every earlier one was answered.
  EXPECT_LE(counts->pings.load() - counts->pongs.load(), 2);
  EXPECT_EQ(delegate_.states(), std::vector<int>{1});
  EXPECT_TRUE(analytics_->Named("event_xmpp_bad_connection").empty());
}

}  // namespace
