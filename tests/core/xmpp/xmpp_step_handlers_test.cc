/*
 * Tests the login steps for compression, resource binding and session through one class that
 * implements the callbacks of all three handlers. Outgoing stanzas are kept as XML text and
 * outcomes as short event strings, which the tests compare with whole expected values. A test
 * either starts a step to see its request or feeds a reply straight to the matching process
 * method, whose return value tells whether the stanza was taken.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/xmpp/xmpp_bind_handler.h"
#include "core/xmpp/xmpp_compression_handler.h"
#include "tests/core/xmpp/xmpp_test_stanzas.h"
#include "tests/support/log_capture.h"

namespace {

using base::xmpp::Stanza;
using xqt::testing::StreamChild;

// All outcomes share one list, so comparing the whole list also proves that no other event was
// reported.
class RecordingSteps : public base::xmpp::XmppCompressionHandler,
                       public base::xmpp::XmppBindHandler,
                       public base::xmpp::XmppSessionHandler {
 public:
  int SendCompressionData(std::shared_ptr<Stanza> s) override { return Sent(s); }
  int SendBindData(std::shared_ptr<Stanza> s) override { return Sent(s); }
  int SendSessionData(std::shared_ptr<Stanza> s) override { return Sent(s); }
  void OnCompressionError(int code) override { Event("compression-error", code); }
  void OnCompressionDone(int method) override { Event("compressed", method); }
  void OnBindResult(const std::string& jid, std::map<std::string, std::string> result) override {
    bound_jid = jid;
    bind_result = std::move(result);
    events.push_back("bound");
  }
  void OnBindError(int code) override { Event("bind-error", code); }
  void OnSessionEstablished() override { events.push_back("session"); }
  void OnSessionError(int code) override { Event("session-error", code); }

  int Sent(std::shared_ptr<Stanza> s) {
    // Turned into text at once, so the tests can compare the exact XML, attribute order included.
    sent.push_back(s->ToXml());
    return 0;
  }
  void Event(const char* name, int value) {
    // Gives, for example, "bind-error:340".
    events.push_back(std::string(name) + ":" + std::to_string(value));
  }
  std::vector<std::string> sent;
  std::vector<std::string> events;
  std::string bound_jid;
  std::map<std::string, std::string> bind_result;
};

TEST(XmppCompressionHandlerTest, NegotiatesZlib) {
  // The zlib method is found although another one comes before it; a list without it gives false.
  EXPECT_TRUE(base::xmpp::ZlibOffered(
      *StreamChild("<compression xmlns='http://jabber.org/features/compress'><method>lzw</method>"
                   "<method>zlib</method></compression>")));
  EXPECT_FALSE(base::xmpp::ZlibOffered(
      *StreamChild("<compression xmlns='http://jabber.org/features/compress'><method>lzw</method>"
                   "</compression>")));

  // The reply does not carry the method; the handler reports the one given to StartCompression.
  // With no start before it that is 0, and after StartCompression(1) below it is 1.
  RecordingSteps early;
  early.ProcessCompressionStream(StreamChild("<compressed/>"));
  EXPECT_EQ(early.events, std::vector<std::string>{"compressed:0"});

  RecordingSteps steps;
  ASSERT_EQ(steps.StartCompression(1), 0);
  EXPECT_EQ(
      steps.sent[0],
      "<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>");
  EXPECT_TRUE(steps.ProcessCompressionStream(StreamChild("<compressed/>")));
  // An unknown element is left to others and adds no event, as the single entry checked next
  // shows.
  EXPECT_FALSE(steps.ProcessCompressionStream(StreamChild("<other/>")));
  EXPECT_EQ(steps.events, std::vector<std::string>{"compressed:1"});

  const struct {
    const char* child;
    int code;
  } failures[] = {{"<unsupported-method/>", 251},
                  {"<setup-failed/>", 252},
                  {"<processing-failed/>", 253},
                  {"", 259}};
  // The child of the failure selects the code, and a failure with no child gives 259.
  for (const auto& f : failures) {
    RecordingSteps s;
    s.ProcessCompressionStream(StreamChild(std::string("<failure>") + f.child + "</failure>"));
    EXPECT_EQ(s.events, std::vector<std::string>{"compression-error:" + std::to_string(f.code)});
  }
}

TEST(XmppBindHandlerTest, RequestCarriesResourceAndId) {
  RecordingSteps steps;
  steps.StartBind("phone");
  // An empty resource does not drop the element: it is sent empty, under the same id as the first
  // request.
  steps.StartBind("");
  EXPECT_EQ(
      steps.sent[0],
      "<iq type='set' id='xmpp-internal-bind-resource-id'>"
      "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>phone</resource></bind></iq>");
  EXPECT_EQ(steps.sent[1],
            "<iq type='set' id='xmpp-internal-bind-resource-id'>"
            "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource/></bind></iq>");
}

TEST(XmppBindHandlerTest, Results) {
  {
    RecordingSteps steps;
    // The children of the bind element all go into the result map by name, including ones with no
    // special meaning such as "extra".
    EXPECT_TRUE(steps.ProcessBindStream(
        StreamChild("<iq type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                    "<jid>a@b/r</jid><extra>x</extra></bind></iq>")));
    EXPECT_EQ(steps.bound_jid, "a@b/r");
    EXPECT_EQ(steps.bind_result,
              (std::map<std::string, std::string>{{"jid", "a@b/r"}, {"extra", "x"}}));
  }
  {
    RecordingSteps steps;
    steps.ProcessBindStream(
        StreamChild("<iq type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                    "<resource>r1</resource></bind></iq>"));
    // With no jid in the reply, the resource stands in for it.
    EXPECT_EQ(steps.bound_jid, "r1");
  }
  xqt::testing::LogCapture log;
  RecordingSteps steps;
  // A result without a bind element is taken but counts as an error, 340. A get is not taken and
  // adds neither an event nor a log record.
  EXPECT_TRUE(steps.ProcessBindStream(StreamChild("<iq type='result'/>")));
  EXPECT_FALSE(steps.ProcessBindStream(StreamChild("<iq type='get'/>")));
  EXPECT_EQ(steps.events, std::vector<std::string>{"bind-error:340"});
  EXPECT_EQ(log.Count(2, "bind error:"), 1);
}

TEST(XmppStepHandlersTest, ErrorConditions) {
  // An error reply with no error element gives 340 for bind and 353 for session; an unknown
  // condition gives 349 and 359. With both forbidden and conflict present, conflict wins with 351
  // although it comes second in the XML, so the order of the checks decides, not the order of the
  // elements.
  const struct {
    bool bind;
    const char* error;
    int code;
  } cases[] = {
      {true, "", 340},
      {true, "<error><not-allowed/></error>", 341},
      {true, "<error><conflict/></error>", 342},
      {true, "<error><bad-request/></error>", 343},
      {true, "<error><temporary-auth-failure/></error>", 309},
      {true, "<error><other/></error>", 349},
      {false, "<error><internal-server-error/></error>", 350},
      {false, "<error><forbidden/><conflict/></error>", 351},
      {false, "<error><forbidden/></error>", 352},
      {false, "", 353},
      {false, "<error><other/></error>", 359},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    RecordingSteps steps;
    auto iq = StreamChild(std::string("<iq type='error'>") + c.error + "</iq>");
    // The flag picks the handler, as the same reply has different codes in the two steps. Both
    // return true, since an error reply is still a handled one.
    if (c.bind) {
      EXPECT_TRUE(steps.ProcessBindStream(iq));
      EXPECT_EQ(steps.events, std::vector<std::string>{"bind-error:" + std::to_string(c.code)});
    } else {
      EXPECT_TRUE(steps.ProcessSessionStream(iq));
      EXPECT_EQ(steps.events, std::vector<std::string>{"session-error:" + std::to_string(c.code)});
    }
  }
}

TEST(XmppSessionHandlerTest, RequestAndResult) {
  RecordingSteps steps;
  steps.StartSession();
  EXPECT_EQ(steps.sent[0],
            "<iq type='set' id='xmpp-internal-establish-session-id'>"
            "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>");
  // Unlike bind, a session result needs no content: an empty one is enough to establish the
  // session.
  EXPECT_TRUE(steps.ProcessSessionStream(StreamChild("<iq type='result'/>")));
  // Only replies are taken, so a set returns false and the list keeps its one event.
  EXPECT_FALSE(steps.ProcessSessionStream(StreamChild("<iq type='set'/>")));
  EXPECT_EQ(steps.events, std::vector<std::string>{"session"});
}

}  // namespace
