/*
 * Tests the SASL login by feeding stanzas parsed from literal XML to a handler whose sends and
 * results are recorded. StartSasl takes the mechanism as a number, 1 for PLAIN and 2 for
 * DIGEST-MD5, and ProcessSaslStream then moves the exchange on with each server stanza. The
 * expected digest values are computed here from the same inputs and a fixed client nonce. The last
 * test checks the MD5 class by itself against known digests.
 */
#include "core/xmpp/xmpp_sasl_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/xmpp/md5.h"
#include "tests/core/xmpp/xmpp_test_stanzas.h"
#include "tests/support/log_capture.h"
#include "xqt/utils/crypto.h"

namespace {

using base::xmpp::Stanza;
using base::xmpp::XmppSaslHandler;
using util::crypto::Decode64;
using util::crypto::Encode64;
using xqt::testing::StreamChild;

// Stands in for the owner of the exchange: stanzas to send, errors and successes end up in its
// fields. Errors are kept as code, colon and text, so code 300 with empty text reads "300:".
class RecordingSasl : public XmppSaslHandler {
 public:
  RecordingSasl() : XmppSaslHandler("alice@example.org/phone", "s3cret") {}
  int SendSaslData(std::shared_ptr<Stanza> stanza) override {
    // The stanza is recorded even when send_result makes the send fail.
    sent.push_back(stanza);
    return send_result;
  }
  void OnSaslError(int code, const char* text) override {
    errors.push_back(std::to_string(code) + ":" + text);
  }
  void OnSaslSuccess() override { ++successes; }
  // A fixed nonce makes the response predictable; Ha1 and the expected hashes below repeat this
  // same text.
  std::string MakeClientNonce() override { return "c0ffee"; }

  std::vector<std::shared_ptr<Stanza>> sent;
  std::vector<std::string> errors;
  int successes = 0;
  int send_result = 0;
};

std::string Challenge(const std::string& text) {
  return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Encode64(text) + "</challenge>";
}

std::string Hex(const std::string& s) {
  return util::crypto::Md5(s.data(), static_cast<unsigned>(s.size()));
}

// The RFC 2831 values, worked out apart from the handler.
std::string Ha1(const std::string& realm, const std::string& nonce) {
  const std::string secret_hex = Hex("alice:" + realm + ":s3cret");
  // The next hash takes the 16 raw bytes of the first digest, not its text, so the 32 hex digits
  // are decoded first.
  const std::string secret =
      util::crypto::DecodeHex(reinterpret_cast<const unsigned char*>(secret_hex.data()), 32);
  return Hex(secret + ":" + nonce + ":c0ffee");
}

// Splits a list of name=value pairs at the commas and keeps the quotes in the values, so a value
// must not contain a comma itself. In "nc=00000001,qop=auth" the first '=' is at 2 and the comma
// at 11, so "nc" maps to "00000001" and the next name starts at 12.
std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < text.size()) {
    size_t eq = text.find('=', at);
    size_t comma = text.find(',', eq);
    // The last pair has no comma after it; taking the end of the text instead puts the next start
    // past the end and stops the loop.
    if (comma == std::string::npos)
      comma = text.size();
    fields[text.substr(at, eq - at)] = text.substr(eq + 1, comma - eq - 1);
    at = comma + 1;
  }
  return fields;
}

TEST(XmppSaslHandlerTest, ChoosesPlainFirstThenDigest) {
  RecordingSasl sasl;
  auto offered = [](const std::string& mechanisms) {
    return XmppSaslHandler::MechanismBitsOf(*StreamChild(
        "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + mechanisms + "</mechanisms>"));
  };
  // The bits add up, 1 for PLAIN and 2 for DIGEST-MD5. The order in the offer does not matter:
  // DIGEST-MD5 is listed first, yet PLAIN is chosen.
  const int both = offered("<mechanism>DIGEST-MD5</mechanism><mechanism>PLAIN</mechanism>");
  EXPECT_EQ(both, 3);
  EXPECT_EQ(sasl.ChooseMechanism(both, true), 1);
  EXPECT_EQ(sasl.ChooseMechanism(offered("<mechanism>SCRAM-SHA-1</mechanism>"
                                         "<mechanism>DIGEST-MD5</mechanism>"),
                                 false),
            2);
  // SCRAM-SHA-1 has its own bit but is not chosen, so an offer of it alone gives 0. Starting with
  // 0 returns 301 and sends nothing.
  const int scram = offered("<mechanism>SCRAM-SHA-1</mechanism>");
  EXPECT_EQ(scram, 4);
  EXPECT_EQ(sasl.ChooseMechanism(scram, true), 0);
  EXPECT_EQ(sasl.StartSasl(0), 301);
  EXPECT_TRUE(sasl.sent.empty());
}

TEST(XmppSaslHandlerTest, PlainCarriesNodeAndPasswordOnly) {
  RecordingSasl sasl;
  ASSERT_EQ(sasl.StartSasl(1), 0);
  ASSERT_EQ(sasl.sent.size(), 1u);
  EXPECT_EQ(sasl.sent[0]->FindAttribute("mechanism"), "PLAIN");
  EXPECT_EQ(sasl.sent[0]->FindAttribute("xmlns"), "urn:ietf:params:xml:ns:xmpp-sasl");
  // The length is given because the text starts with a NUL, at which a plain C string would end.
  // It is 1 + 5 + 1 + 6 = 13 bytes.
  EXPECT_EQ(Decode64(sasl.sent[0]->CData()), std::string("\0alice\0s3cret", 13));
  sasl.ProcessSaslStream(StreamChild("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"));
  EXPECT_EQ(sasl.successes, 1);
}

TEST(XmppSaslHandlerTest, DigestMd5ExchangeWithServerProof) {
  xqt::testing::LogCapture log;
  RecordingSasl sasl;
  ASSERT_EQ(sasl.StartSasl(2), 0);
  EXPECT_EQ(sasl.sent[0]->FindAttribute("mechanism"), "DIGEST-MD5");
  // The opening stanza carries no data, as the server speaks first in this mechanism.
  EXPECT_EQ(sasl.sent[0]->CData(), "");
  // No realm: the JID's server stands in; the escaped quote stays in the nonce.
  const std::string nonce = "ab\\\"cd";
  ASSERT_TRUE(sasl.ProcessSaslStream(StreamChild(
      Challenge("nonce=\"" + nonce + "\",qop=\"auth\",charset=utf-8,algorithm=md5-sess"))));
  ASSERT_EQ(sasl.sent.size(), 2u);
  auto fields = Fields(Decode64(sasl.sent[1]->CData()));
  EXPECT_EQ(fields["username"], "\"alice\"");
  EXPECT_EQ(fields["realm"], "\"example.org\"");
  EXPECT_EQ(fields["nonce"], "\"" + nonce + "\"");
  EXPECT_EQ(fields["cnonce"], "\"c0ffee\"");
  EXPECT_EQ(fields["nc"], "00000001");
  EXPECT_EQ(fields["qop"], "auth");
  EXPECT_EQ(fields["digest-uri"], "\"xmpp/example.org\"");
  EXPECT_EQ(fields["charset"], "utf-8");
  const std::string ha1 = Ha1("example.org", nonce);
  // The part shared by both hashes: nonce, count, client nonce and qop. The nonce goes in with its
  // backslash, just as it was received.
  const std::string tail = ":" + nonce + ":00000001:c0ffee:auth:";
  EXPECT_EQ(fields["response"], Hex(ha1 + tail + Hex("AUTHENTICATE:xmpp/example.org")));

  // The server's proof differs from the client's response only in the last hash, where nothing
  // stands before the colon instead of AUTHENTICATE.
  const std::string rspauth = Hex(ha1 + tail + Hex(":xmpp/example.org"));
  sasl.ProcessSaslStream(StreamChild(Challenge("rspauth=" + rspauth)));
  ASSERT_EQ(sasl.sent.size(), 3u);
  // A correct proof is answered with an empty stanza; success is reported only after the server's
  // own success element.
  EXPECT_EQ(sasl.sent[2]->CData(), "");
  sasl.ProcessSaslStream(StreamChild("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"));
  EXPECT_EQ(sasl.successes, 1);
  EXPECT_TRUE(sasl.errors.empty());
  // The password and the exchange never reach the log.
  for (const auto& message : log.Messages()) {
    EXPECT_EQ(message.find("s3cret"), std::string::npos);
    EXPECT_EQ(message.find(fields["response"]), std::string::npos);
  }
}

TEST(XmppSaslHandlerTest, DigestMd5RejectsWrongOrMissingProof) {
  const std::string realm_challenge = "realm=\"other\",nonce=\"n1\",qop=\"auth\"";
  {
    RecordingSasl sasl;
    sasl.StartSasl(2);
    sasl.ProcessSaslStream(StreamChild(Challenge(realm_challenge)));
    // A realm named by the server takes precedence over the JID's server.
    EXPECT_EQ(Fields(Decode64(sasl.sent[1]->CData()))["realm"], "\"other\"");
    sasl.ProcessSaslStream(StreamChild(Challenge("rspauth=00")));
    // Still the opening stanza and the response: a wrong proof is not answered, only reported as
    // 300.
    EXPECT_EQ(sasl.sent.size(), 2u);
    EXPECT_EQ(sasl.errors, std::vector<std::string>{"300:"});
  }
  {
    // Success without data and without the proof challenge.
    RecordingSasl sasl;
    sasl.StartSasl(2);
    sasl.ProcessSaslStream(StreamChild(Challenge(realm_challenge)));
    sasl.ProcessSaslStream(StreamChild("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"));
    // The second success does carry data, but a wrong proof, so each of the two stanzas adds a 300
    // and neither counts as success.
    sasl.ProcessSaslStream(StreamChild("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                       Encode64("rspauth=ff") + "</success>"));
    EXPECT_EQ(sasl.successes, 0);
    EXPECT_EQ(sasl.errors, (std::vector<std::string>{"300:", "300:"}));
  }
  {
    // The proof may come as the success data.
    RecordingSasl sasl;
    sasl.StartSasl(2);
    sasl.ProcessSaslStream(StreamChild(Challenge(realm_challenge)));
    const std::string ha1 = Ha1("other", "n1");
    // The realm comes from the challenge, but the URI still names the JID's server.
    const std::string rspauth = Hex(ha1 + ":n1:00000001:c0ffee:auth:" + Hex(":xmpp/example.org"));
    sasl.ProcessSaslStream(StreamChild("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
                                       Encode64("rspauth=" + rspauth) + "</success>"));
    EXPECT_EQ(sasl.successes, 1);
  }
  {
    // A first challenge without a nonce is left unanswered.
    RecordingSasl sasl;
    sasl.StartSasl(2);
    sasl.ProcessSaslStream(StreamChild(Challenge("realm=\"x\"")));
    EXPECT_EQ(sasl.sent.size(), 1u);
    EXPECT_TRUE(sasl.errors.empty());
  }
  {
    // PLAIN cannot answer a challenge; a refused send is reported.
    RecordingSasl sasl;
    sasl.StartSasl(1);
    sasl.ProcessSaslStream(StreamChild(Challenge("nonce=\"n\"")));
    EXPECT_EQ(sasl.errors, std::vector<std::string>{"301:"});
    RecordingSasl refused;
    refused.StartSasl(2);
    // Set after StartSasl, so the opening stanza goes out and only the response is refused. The
    // code from SendSaslData is then passed on to OnSaslError as it is.
    refused.send_result = 249;
    refused.ProcessSaslStream(StreamChild(Challenge("nonce=\"n\"")));
    EXPECT_EQ(refused.errors, std::vector<std::string>{"249:"});
  }
}

TEST(XmppSaslHandlerTest, FailureConditions) {
  // The child of the failure selects the code, and its content, decoded from Base64, becomes the
  // error text. An unknown child and no child at all both give 399.
  const struct {
    std::string xml;
    const char* error;
  } cases[] = {
      {"<not-authorized>" + Encode64("bad password") + "</not-authorized>", "308:bad password"},
      {"<temporary-auth-failure/>", "309:"},
      {"<not-allowed/>", "341:"},
      {"<kickout-preconfirm/>", "313:"},
      {"<something-new/>", "399:"},
      {"", "399:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    RecordingSasl sasl;
    sasl.StartSasl(1);
    EXPECT_TRUE(sasl.ProcessSaslStream(
        StreamChild("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + c.xml + "</failure>")));
    EXPECT_EQ(sasl.errors, std::vector<std::string>{c.error});
  }
  RecordingSasl sasl;
  // An element that is not part of the exchange returns false, while a failure returns true
  // because it was handled.
  EXPECT_FALSE(
      sasl.ProcessSaslStream(StreamChild("<abort xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")));
}

TEST(Md5Test, MeetsTheReferenceSuite) {
  // The longer inputs cover the 64-byte blocks of MD5. With 62 bytes, the marker byte and the 8
  // length bytes no longer fit (71), so padding needs a second block; with 80 bytes, the second
  // piece crosses the block boundary.
  const struct {
    const char* input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    base::xmpp::MD5 md5;
    const std::string input = c.input;
    // In two pieces, to cover incremental updates.
    md5.Update(input.substr(0, input.size() / 2));
    // For an odd length the second piece is the longer one: "abc" goes in as 1 and then 2 bytes.
    md5.Update(input.data() + input.size() / 2, static_cast<int>(input.size() - input.size() / 2));
    // A length of zero must add nothing, even though the pointer leads to text.
    md5.Update("ignored", 0);
    EXPECT_EQ(md5.HexDigest(), c.hex) << c.input;
    // Asking again must return the same value and not finish the digest a second time.
    EXPECT_EQ(md5.HexDigest(), c.hex);
    EXPECT_EQ(
        util::crypto::EncodeHex(reinterpret_cast<const unsigned char*>(md5.Digest().data()), 16),
        c.hex);
  }
  base::xmpp::MD5 md5;
  md5.Update("abc");
  md5.Finalize();
  // Init after Finalize must drop all earlier input: the result is the digest of "a" alone, with
  // nothing left of "abc".
  md5.Init();
  md5.Update("a");
  EXPECT_EQ(md5.HexDigest(), "0cc175b9c0f1b6a831c399e269772661");
}

}  // namespace
