// The client against a real ejabberd on loopback: STARTTLS, PLAIN or
// DIGEST-MD5, bind, session. ejabberd offers compression only after SASL,
// where the login no longer looks for it, so the login completes without.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/xmpp/xmpp_client_wrapper.h"
#include "tests/core/xmpp/keep_alive_counter.h"
#include "tests/core/xmpp/loopback_tls_client.h"
#include "tests/core/xmpp/xmpp_client_recorder.h"
#include "tests/support/eventually.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/test_ca.h"
#include "tests/support/net/xmpp_peers.h"
#include "tests/support/require_program.h"
#include "xqt/net/connection_types.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/xmpp/xmpp_client.h"

namespace {

using base::xmpp::Stanza;
using xqt::testing::RecordingXmppDelegate;

class XmppEjabberdFixture : public xqt::testing::LooperFixture {
 protected:
  void SetUp() override {
    LooperFixture::SetUp();
    XQT_REQUIRE_PROGRAM(ejabberdctl, "ejabberdctl");
    ASSERT_TRUE(ca_.ok());
    ASSERT_GT(base::net::AddSSLRootCertificates(ca_.ca_pem()), 0);
    auto leaf = ca_.Issue("xmpp", "example.org", "DNS:example.org");
    ASSERT_TRUE(ejabberd_.Start(leaf, "example.org", "alice", "s3cret", DigestOnly()))
        << ejabberd_.Log();
  }
  void TearDown() override {
    RunOnIo([&] { client_.reset(); });
    LooperFixture::TearDown();
  }
  virtual bool DigestOnly() const { return false; }
  // keep_alive_divisor > 1 runs the keep-alive that many times faster.
  void Connect(const std::string& jid,
               const std::string& password,
               std::unique_ptr<base::xmpp::XmppStanzaInterceptor> interceptor = nullptr,
               int64_t keep_alive_divisor = 1) {
    RunOnIo([&] {
      xqt::testing::ConnectLoopbackTlsClient(client_, ejabberd_.port(), &delegate_, jid, password,
                                             std::move(interceptor), keep_alive_divisor);
    });
  }

  xqt::testing::TempDir ca_dir_;
  xqt::testing::TestCa ca_{ca_dir_};
  xqt::testing::EjabberdPeer ejabberd_;
  RecordingXmppDelegate delegate_;
  std::unique_ptr<base::xmpp::XmppChannelClient> client_;
};

// Each test for both mechanisms: PLAIN and DIGEST-MD5 only.
class XmppEjabberdTest : public XmppEjabberdFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool DigestOnly() const override { return GetParam(); }
};

// Tests that the mechanism does not change: the default offer.
using XmppEjabberdPlainTest = XmppEjabberdFixture;

TEST_P(XmppEjabberdTest, LogsInAndExchangesAMessage) {
  Connect("alice@example.org/desk", "s3cret");
  ASSERT_TRUE(delegate_.connected.Wait()) << ejabberd_.Log();
  RunOnIo([&] {
    EXPECT_EQ(client_->GetBoundJid().Name(), "alice");
    EXPECT_EQ(client_->GetBoundJid().Server(), "example.org");
    auto message = std::make_shared<Stanza>("message", "");
    message->SetTo(client_->GetBoundJid().Full());
    message->SetType("chat");
    message->AddNewChild("body", "through ejabberd");
    EXPECT_TRUE(client_->Send(message));
  });
  ASSERT_TRUE(delegate_.message.Wait());
  auto stanzas = delegate_.stanzas();
  ASSERT_FALSE(stanzas.empty());
  EXPECT_NE(stanzas.back().find("<body>through ejabberd</body>"), std::string::npos);
  EXPECT_EQ(delegate_.states(), std::vector<int>{1});
}

TEST_P(XmppEjabberdTest, WrongPasswordIsNotAuthorized) {
  Connect("alice@example.org/desk", "wrong");
  ASSERT_TRUE(delegate_.disconnected.Wait()) << ejabberd_.Log();
  RunOnIo([&] {
    EXPECT_EQ(client_->GetLastErrorCode(), base::xmpp::kXmppErrSaslNotAuthorized);
    EXPECT_EQ(client_->GetState(), base::xmpp::kXmppDisconnected);
  });
}

INSTANTIATE_TEST_SUITE_P(Mechanisms,
                         XmppEjabberdTest,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "DigestMd5" : "Plain";
                         });

// A stream to a domain ejabberd does not serve ends with its stream error,
// whose condition becomes the last error code.
TEST_F(XmppEjabberdPlainTest, UnknownDomainIsAStreamError) {
  Connect("alice@nowhere.test/desk", "s3cret");
  ASSERT_TRUE(delegate_.disconnected.Wait()) << ejabberd_.Log();
  RunOnIo([&] {
    EXPECT_EQ(client_->GetLastErrorCode(), 107) << client_->GetLastErrorMessage();  // host-unknown
    EXPECT_EQ(client_->GetState(), base::xmpp::kXmppDisconnected);
  });
  EXPECT_EQ(delegate_.states(), std::vector<int>{-1});
}

// The keep-alive against ejabberd over many rounds, 200 times faster than
// the ladder says (see the prosody test of the same name).
TEST_F(XmppEjabberdPlainTest, ManyKeepAliveRoundsAreAnsweredWithoutADisconnect) {
  constexpr int kRounds = 30;
  auto counts = std::make_shared<xqt::testing::KeepAliveCounter::Counts>();
  Connect("alice@example.org/desk", "s3cret",
          std::make_unique<xqt::testing::KeepAliveCounter>(counts), 200);
  ASSERT_TRUE(delegate_.connected.Wait()) << ejabberd_.Log();
  EXPECT_TRUE(xqt::testing::Eventually([&] { return counts->pongs.load() >= kRounds; },
                                       std::chrono::seconds(45)))
      << counts->pongs.load() << " pongs for " << counts->pings.load() << " pings";
  base::xmpp::XmppState state = base::xmpp::kXmppDisconnected;
  uint64_t pong = 0;
  RunOnIo([&] {
    state = client_->GetState();
    pong = client_->GetLastPongTimestamp();
  });
  EXPECT_EQ(state, base::xmpp::kXmppConnected);
  EXPECT_NE(pong, 0u);
  EXPECT_LE(counts->pings.load() - counts->pongs.load(), 2);
  EXPECT_EQ(delegate_.states(), std::vector<int>{1});
}

}  // namespace
