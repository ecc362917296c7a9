// The client against a real ejabberd on loopback: STARTTLS, PLAIN or
// DIGEST-MD5, bind, session. ejabberd offers compression only after SASL,
// where the login no longer looks for it, so the login completes without.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/core/xmpp/xmpp_client_recorder.h"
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

class XmppEjabberdTest : public xqt::testing::LooperFixture,
                         public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    LooperFixture::SetUp();
    XQT_REQUIRE_PROGRAM(ejabberdctl, "ejabberdctl");
    ASSERT_TRUE(ca_.ok());
    ASSERT_GT(base::net::AddSSLRootCertificates(ca_.ca_pem()), 0);
    auto leaf = ca_.Issue("xmpp", "example.org", "DNS:example.org");
    ASSERT_TRUE(ejabberd_.Start(leaf, "example.org", "alice", "s3cret", GetParam()))
        << ejabberd_.Log();
  }
  void TearDown() override {
    RunOnIo([&] { client_.reset(); });
    LooperFixture::TearDown();
  }

  xqt::testing::TempDir ca_dir_;
  xqt::testing::TestCa ca_{ca_dir_};
  xqt::testing::EjabberdPeer ejabberd_;
  RecordingXmppDelegate delegate_;
  std::unique_ptr<base::xmpp::XmppChannelClient> client_;
};

TEST_P(XmppEjabberdTest, LogsInAndExchangesAMessage) {
  RunOnIo([&] {
    client_ = base::xmpp::CreateXmppClient("127.0.0.1", ejabberd_.port(), &delegate_, nullptr,
                                           nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
    ASSERT_NE(client_, nullptr);
    EXPECT_TRUE(client_->Connect("alice@example.org/desk", "s3cret"));
  });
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
  RunOnIo([&] {
    client_ = base::xmpp::CreateXmppClient("127.0.0.1", ejabberd_.port(), &delegate_, nullptr,
                                           nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
    ASSERT_NE(client_, nullptr);
    EXPECT_TRUE(client_->Connect("alice@example.org/desk", "wrong"));
  });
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

}  // namespace
