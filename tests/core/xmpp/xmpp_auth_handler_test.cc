/*
 * Drives the login handler through whole and broken logins without a network. Each test feeds it
 * the server's elements one at a time; the handler answers through the client interface, whose
 * scripted version records what was sent and how the login ended. The handler's own log supplies
 * the order of its states. Start comes first, and OnTlsHandshakeDone must follow the server's
 * proceed, because no real handshake is there to report back.
 */
#include "core/xmpp/xmpp_auth_handler_impl.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/xmpp/xmpp_test_stanzas.h"
#include "tests/support/log_capture.h"
#include "xqt/utils/crypto.h"

namespace {

using base::xmpp::XmppAuthHandler;
using base::xmpp::XmppAuthHandlerImpl;
using xqt::testing::StreamChild;

const char kTls[] = "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
// PLAIN is listed first, so a login that picks DIGEST-MD5 from this offer does not merely take the
// first entry.
const char kPlainAndDigest[] =
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
    "<mechanism>DIGEST-MD5</mechanism></mechanisms>";
const char kPlainOnly[] =
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
    "</mechanisms>";
const char kZlib[] =
    "<compression xmlns='http://jabber.org/features/compress'><method>zlib</method></compression>";
const char kBindAndSession[] =
    "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>";
const char kProceed[] = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
const char kSuccess[] = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
// The id has to be the one the handler gives its bind request. The resource srv1 differs from the
// requested phone, which shows that the server's address is the one reported.
const char kBound[] =
    "<iq type='result' id='xmpp-internal-bind-resource-id'>"
    "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@example.org/srv1</jid></bind></iq>";
const char kSessionResult[] = "<iq type='result' id='xmpp-internal-establish-session-id'/>";

std::string Features(const std::string& children) {
  return "<stream:features>" + children + "</stream:features>";
}

// Plays the channel client for one login.
class ScriptedClient : public XmppAuthHandler::Client {
 public:
  int SendAuthData(const std::string& xml, const std::string& tag) override {
    // Recorded even when the send is made to fail. The tag comes first, so tests can check it as a
    // prefix.
    sent.push_back(tag + " " + xml);
    // Sends are counted from 1, so the default fail_send_at of 0 fails none.
    return ++sends == fail_send_at ? 249 : 0;
  }
  int StartTlsHandshake() override {
    ++tls_starts;
    return 0;
  }
  void EnableCompression(int method) override { compression = method; }
  void OnAuthDone(std::string jid, std::map<std::string, std::string> result) override {
    done_jid = jid;
    // The map is kept whole so that a test can look up single entries of the bind answer.
    bind_result = result;
    ++done;
  }
  void OnAuthError(int code, const char* text) override {
    // Code and text are joined, so an error without text reads "249:".
    errors.push_back(std::to_string(code) + ":" + text);
  }

  // How many sent texts contain `part`.
  int SentCount(const std::string& part) const {
    int count = 0;
    for (const auto& s : sent)
      count += s.find(part) != std::string::npos;
    return count;
  }

  std::vector<std::string> sent;
  int sends = 0;
  int fail_send_at = 0;
  int tls_starts = 0;
  int compression = 0;
  int done = 0;
  std::string done_jid;
  std::map<std::string, std::string> bind_result;
  std::vector<std::string> errors;
};

// The order of the members matters: the log must be capturing before the handler exists, and the
// handler keeps a pointer to the client, which must be built before it and destroyed after it.
struct Login {
  explicit Login(const std::string& jid = "alice@example.org/phone")
      : handler(jid, "s3cret", &client) {}
  bool Feed(const std::string& xml) { return handler.HandleStanza(StreamChild(xml)); }
  // The states the log reports, in order.
  std::vector<std::string> States() const {
    std::vector<std::string> states;
    const std::string prefix = "auth state: switch from ";
    for (const auto& m : log.Messages()) {
      if (m.compare(0, prefix.size(), prefix) != 0)
        continue;
      // The first switch gives both its names, later ones just their target. "None to StartStream"
      // and then "StartStream to WaitStreamResponse" become three names, so n switches give n + 1
      // states.
      if (states.empty())
        states.push_back(m.substr(prefix.size(), m.find(" to ") - prefix.size()));
      states.push_back(m.substr(m.find(" to ") + 4));
    }
    return states;
  }
  xqt::testing::LogCapture log;
  ScriptedClient client;
  XmppAuthHandlerImpl handler;
};

TEST(XmppAuthHandlerTest, FullLoginOverTlsSkipsCompressionAndAddressesTheDomain) {
  Login login;
  login.handler.Start();
  ASSERT_EQ(login.client.sent.size(), 1u);
  EXPECT_NE(login.client.sent[0].find("auth.stream <?xml version='1.0' ?><stream:stream "
                                      "to='example.org' xmlns='jabber:client'"),
            std::string::npos);
  EXPECT_TRUE(login.Feed(Features(std::string(kTls) + kPlainAndDigest + kZlib)));
  EXPECT_TRUE(login.Feed(kProceed));
  EXPECT_EQ(login.client.tls_starts, 1);
  login.handler.OnTlsHandshakeDone();
  // The server offers STARTTLS again and compression over TLS: neither is taken.
  EXPECT_TRUE(login.Feed(Features(std::string(kTls) + kPlainAndDigest + kZlib)));
  // The text is matched as the handler spells it.
  EXPECT_EQ(login.log.Count(2, "sever should not return startls at this time!"), 1);
  EXPECT_EQ(login.client.SentCount("compress"), 0);
  EXPECT_TRUE(login.Feed(kSuccess));
  EXPECT_TRUE(login.Feed(Features(kBindAndSession)));
  EXPECT_TRUE(login.Feed(kBound));
  EXPECT_TRUE(login.Feed(kSessionResult));
  EXPECT_EQ(login.client.done, 1);
  EXPECT_EQ(login.client.done_jid, "alice@example.org/srv1");
  EXPECT_EQ(login.client.bind_result.at("jid"), "alice@example.org/srv1");
  EXPECT_TRUE(login.client.errors.empty());
  // No compression state appears in the list, though zlib was offered both before and after the
  // handshake.
  EXPECT_EQ(
      login.States(),
      (std::vector<std::string>{
          "None", "StartStream", "WaitStreamResponse", "StartTls", "WaitTlsResponse",
          "WaitTlsHandshake", "StartStreamAfterTls", "WaitStreamResponseAfterTls", "StartSasl",
          "WaitSaslResponse", "StartStreamAfterSasl", "WaitStreamResponseAfterSasl", "BindResource",
          "WaitBindResource", "EstablishSession", "WaitEstablishSession", "LastMile", "Done"}));
  // The STARTTLS request is the second send and also goes out as auth.stream. The third and fifth
  // are the stream headers sent anew after TLS and after SASL.
  const std::vector<std::string> tags = {"auth.stream", "auth.stream", "auth.stream", "auth.sals",
                                         "auth.stream", "auth.bind",   "auth.session"};
  ASSERT_EQ(login.client.sent.size(), tags.size());
  for (size_t i = 0; i < tags.size(); ++i)
    EXPECT_EQ(login.client.sent[i].substr(0, tags[i].size()), tags[i]);
  // A second bind answer finds the login done and changes nothing.
  EXPECT_TRUE(login.Feed(kBound));
  EXPECT_EQ(login.client.done, 1);
  EXPECT_TRUE(login.client.errors.empty());
}

TEST(XmppAuthHandlerTest, PlainIsNeverSentWithoutTls) {
  const std::string plain_auth = "mechanism='PLAIN'";
  {
    // No STARTTLS and only PLAIN (a stripped feature looks the same).
    Login login;
    login.handler.Start();
    login.Feed(Features(std::string(kPlainOnly) + kBindAndSession));
    EXPECT_EQ(login.client.errors,
              std::vector<std::string>{"360:TLS is required before PLAIN authentication"});
    EXPECT_EQ(login.client.SentCount(plain_auth), 0);
    // Looks for the credentials themselves, whatever element might carry them. The length is given
    // because the text starts with a NUL, which would otherwise end it at once: 1 + 5 + 1 + 6 =
    // 13.
    EXPECT_EQ(login.client.SentCount(util::crypto::Encode64(std::string("\0alice\0s3cret", 13))),
              0);
  }
  {
    // Without TLS, DIGEST-MD5 is the one left.
    Login login;
    login.handler.Start();
    login.Feed(Features(kPlainAndDigest));
    EXPECT_TRUE(login.client.errors.empty());
    EXPECT_EQ(login.client.SentCount(plain_auth), 0);
    // The same offer is refused or taken by mechanism: PLAIN is passed over and the login goes on.
    EXPECT_EQ(login.client.SentCount("mechanism='DIGEST-MD5'"), 1);
  }
}

TEST(XmppAuthHandlerTest, ZlibOnAPlainStream) {
  const std::string digest_only =
      "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>DIGEST-MD5</mechanism>"
      "</mechanisms>";
  {
    Login login;
    login.handler.Start();
    login.Feed(Features(kZlib + digest_only));
    EXPECT_EQ(login.client.SentCount("auth.compression <compress"), 1);
    // The answer has a different namespace from the offer in the features.
    login.Feed("<compressed xmlns='http://jabber.org/protocol/compress'/>");
    EXPECT_EQ(login.client.compression, 1);
    login.Feed(Features(digest_only));
    EXPECT_EQ(login.client.SentCount("mechanism='DIGEST-MD5'"), 1);
    // One header from Start and one after compression was switched on, since the stream begins
    // again then.
    EXPECT_EQ(login.client.SentCount("<stream:stream "), 2);
    // A late second answer neither enables anything nor moves the login.
    login.client.compression = 0;
    login.Feed("<compressed xmlns='http://jabber.org/protocol/compress'/>");
    EXPECT_EQ(login.client.compression, 0);
  }
  {
    // Compression without zlib goes on to SASL at once.
    Login login;
    login.handler.Start();
    login.Feed(
        Features("<compression xmlns='http://jabber.org/features/compress'><method>lzw</method>"
                 "</compression>" +
                 digest_only));
    EXPECT_EQ(login.client.SentCount("<compress"), 0);
    EXPECT_EQ(login.client.SentCount("mechanism='DIGEST-MD5'"), 1);
    auto states = login.States();
    ASSERT_GE(states.size(), 3u);
    // The handler enters the compression state, finds no method it can use and leaves again
    // without sending. The last state in the list is the wait that follows StartSasl, so the two
    // of interest are third and second from the end.
    EXPECT_EQ(states[states.size() - 3], "StartCompression");
    EXPECT_EQ(states[states.size() - 2], "StartSasl");
  }
}

// A login brought to the point after SASL over TLS.
void ToAfterSasl(Login& login) {
  login.handler.Start();
  login.Feed(Features(std::string(kTls) + kPlainOnly));
  login.Feed(kProceed);
  login.handler.OnTlsHandshakeDone();
  login.Feed(Features(kPlainOnly));
  login.Feed(kSuccess);
}

TEST(XmppAuthHandlerTest, WithoutSessionFeatureLoginEndsAfterBind) {
  Login login;
  ToAfterSasl(login);
  EXPECT_EQ(login.client.SentCount("mechanism='PLAIN'"), 1);
  // With no session offered, the bind answer alone must complete the login.
  login.Feed(Features("<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"));
  login.Feed(kBound);
  EXPECT_EQ(login.client.done, 1);
  EXPECT_EQ(login.client.done_jid, "alice@example.org/srv1");
  EXPECT_EQ(login.client.SentCount("xmpp-session"), 0);
}

TEST(XmppAuthHandlerTest, FailuresEndTheLoginOnce) {
  {
    Login login;
    login.handler.Start();
    // A proceed before any features is logged and otherwise ignored: it counts as handled, starts
    // no handshake and raises no error.
    EXPECT_TRUE(login.Feed(kProceed));
    EXPECT_EQ(login.log.Count(2, "unexpected:should not enter here!"), 1);
    EXPECT_EQ(login.client.tls_starts, 0);
    EXPECT_TRUE(login.client.errors.empty());
  }
  {
    // The stream header after TLS cannot be sent.
    Login login;
    // The first send is the opening header and the second the STARTTLS request, so the third is
    // the header after the handshake.
    login.client.fail_send_at = 3;
    login.handler.Start();
    login.Feed(Features(std::string(kTls) + kPlainOnly));
    login.Feed(kProceed);
    login.handler.OnTlsHandshakeDone();
    EXPECT_EQ(login.client.errors, std::vector<std::string>{"249:"});
  }
  {
    Login login;
    ToAfterSasl(login);
    login.Feed(Features(kBindAndSession));
    login.Feed(
        "<iq type='error' id='xmpp-internal-bind-resource-id'>"
        "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><error><conflict/></error></iq>");
    // The bind error has already ended the login. This later stream error must not be reported as
    // well, so the list below still holds one entry.
    login.Feed(
        "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
        "</stream:error>");
    EXPECT_EQ(login.client.errors, std::vector<std::string>{"342:"});
  }
  {
    Login login;
    login.handler.Start();
    login.Feed(Features(std::string(kTls) + kPlainOnly));
    // A refused STARTTLS ends the login; the handler does not carry on unencrypted.
    login.Feed("<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    EXPECT_EQ(login.client.errors, std::vector<std::string>{"300:"});
  }
}

TEST(XmppAuthHandlerTest, StateNames) {
  EXPECT_STREQ(XmppAuthHandler::StateName(XmppAuthHandler::kWait), "Wait");
  EXPECT_STREQ(XmppAuthHandler::StateName(XmppAuthHandler::kWaitEstablishSession),
               "WaitEstablishSession");
  EXPECT_STREQ(XmppAuthHandler::StateName(XmppAuthHandler::kError), "Error");
  // A number outside the known states gets a fixed text, so logging it still works.
  EXPECT_STREQ(XmppAuthHandler::StateName(77), "Undefined!");
}

}  // namespace
