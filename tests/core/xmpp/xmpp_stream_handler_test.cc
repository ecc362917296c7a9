/*
 * Checks which texts the stream step writes and which callback an incoming stream element leads
 * to. A recording subclass takes the place of the transport and the login steps: written texts go
 * to one list, callbacks to another as short strings such as error:104. The first test calls the
 * writers in a fixed order and compares the texts by index. The second hands parsed elements to
 * ProcessStream, with a fresh recorder for each row, and compares the return value and the
 * recorded event.
 */
#include "core/xmpp/xmpp_stream_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/core/xmpp/xmpp_test_stanzas.h"

namespace {

using base::xmpp::Stanza;
using base::xmpp::XmppStreamHandler;
using xqt::testing::StreamChild;

// Records what the stream step reports.
class RecordingStreamHandler : public XmppStreamHandler {
 public:
  // The namespace and language given here come back in the stream header as xmlns='jabber:client'
  // and xml:lang='en'.
  RecordingStreamHandler() : XmppStreamHandler("jabber:client", "en") {}
  int SendStreamData(const std::string& text) override {
    sent.push_back(text);
    return 0;
  }
  void OnStreamError(int code) override { events.push_back("error:" + std::to_string(code)); }
  void HandleStreamFeatures(int bits, std::shared_ptr<Stanza>) override {
    events.push_back("features:" + std::to_string(bits));
  }
  void HandleTlsStreamHandshake() override { events.push_back("proceed"); }
  // Returns false, yet the compressed row below expects ProcessStream to return true, so this
  // result must not decide whether the element counts as consumed.
  bool HandleCompressionStream(std::shared_ptr<Stanza>) override {
    events.push_back("compression");
    return false;
  }
  bool HandleSaslStream(std::shared_ptr<Stanza>) override {
    events.push_back("sasl");
    return true;
  }
  bool HandleBindStream(std::shared_ptr<Stanza>) override {
    events.push_back("bind");
    return true;
  }
  bool HandleSessionStream(std::shared_ptr<Stanza>) override {
    events.push_back("session");
    return true;
  }
  std::vector<std::string> sent;
  std::vector<std::string> events;
};

TEST(XmppStreamHandlerTest, WritesStreamTexts) {
  RecordingStreamHandler handler;
  EXPECT_EQ(handler.StartStream("example.org"), 0);
  EXPECT_EQ(handler.StartTls(), 0);
  EXPECT_EQ(handler.CloseStream(), 0);
  EXPECT_EQ(handler.SendRestrictedXmlError(), 0);
  // Stops the test before the index reads below if a call wrote nothing or wrote twice.
  ASSERT_EQ(handler.sent.size(), 4u);
  EXPECT_EQ(handler.sent[0],
            "<?xml version='1.0' ?><stream:stream to='example.org' xmlns='jabber:client' "
            "xmlns:stream='http://etherx.jabber.org/streams'  xml:lang='en' version='1.0'>");
  EXPECT_EQ(handler.sent[1], "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
  EXPECT_EQ(handler.sent[2], "</stream:stream>");
  EXPECT_EQ(handler.sent[3],
            "<stream:error><restricted-xml xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
            "</stream:error>");
  // A hostile domain cannot break out of the attribute.
  handler.StartStream("a'b");
  EXPECT_NE(handler.sent[4].find("to='a&apos;b'"), std::string::npos);
}

TEST(XmppStreamHandlerTest, SortsLoginElements) {
  // A null event means that no callback may run. Children without an xmlns inherit jabber:client
  // from the root StreamChild adds, so bare starttls and mechanisms set no bits and give
  // features:0. With their own namespaces the two give 40 = 32 + 8, and the five children of the
  // later row give 196629 = 131072 + 65536 + 16 + 4 + 1. A stream error holding just a text child
  // gives 999.
  const struct {
    const char* xml;
    bool consumed;
    const char* event;
  } cases[] = {
      {"<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
       "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/></stream:features>",
       true, "features:40"},
      {"<stream:features><starttls/><mechanisms/></stream:features>", true, "features:0"},
      {"<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
       "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>"
       "<compression xmlns='http://jabber.org/features/compress'/>"
       "<sm xmlns='urn:xmpp:sm:3'/><csi xmlns='urn:xmpp:csi:0'/></stream:features>",
       true, "features:196629"},
      {"<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
       "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>x</text></stream:error>",
       true, "error:104"},
      {"<stream:error><text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>x</text></stream:error>",
       true, "error:999"},
      {"<stream:other/>", false, nullptr},
      {"<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", true, "proceed"},
      {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", true, "error:300"},
      {"<other xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", false, nullptr},
      {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>", true,
       "sasl"},
      {"<compressed xmlns='http://jabber.org/protocol/compress'/>", true, "compression"},
      {"<iq type='result' id='b'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>a@b</jid>"
       "</bind></iq>",
       true, "bind"},
      {"<iq type='error' id='xmpp-internal-establish-session-id'><error type='cancel'/></iq>", true,
       "session"},
      {"<iq type='error' id='other'><error type='cancel'/></iq>", false, nullptr},
      {"<message to='a@b'><body>hi</body></message>", false, nullptr},
      {"<presence/>", false, nullptr},
  };
  for (const auto& c : cases) {
    // Puts the row's XML into a failure message, since the rows share the same checks.
    SCOPED_TRACE(c.xml);
    RecordingStreamHandler handler;
    auto stanza = StreamChild(c.xml);
    ASSERT_NE(stanza, nullptr);
    EXPECT_EQ(handler.ProcessStream(stanza), c.consumed);
    if (c.event) {
      // The size check catches an element reported twice, such as a stream error that reported
      // both conflict and text.
      ASSERT_EQ(handler.events.size(), 1u);
      EXPECT_EQ(handler.events[0], c.event);
    } else {
      EXPECT_TRUE(handler.events.empty());
    }
  }
}

}  // namespace
