// The incremental parser: delivery by depth across arbitrary piece
// boundaries, document restarts, the error path and its limits.
#include <gtest/gtest.h>

#include <expat.h>

#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/xml/document_arena.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "xqt/xml/xml_parser.h"
#include "xqt/xml/xml_stanza.h"

namespace {

using base::xml::XmlParser;
using base::xml::XmlStanza;

// Keeps every delivered stanza with its printed form and its parent's name
// at the moment of delivery; `on_stanza` runs first when set.
class Collector : public XmlParser::Handler {
 public:
  void OnStanza(std::shared_ptr<XmlStanza> stanza) override {
    if (on_stanza)
      on_stanza(stanza);
    auto parent = stanza->parent();
    parents.push_back(parent ? parent->Name() : "");
    printed.push_back(stanza->ToXml());
    stanzas.push_back(std::move(stanza));
  }

  std::function<void(const std::shared_ptr<XmlStanza>&)> on_stanza;
  std::vector<std::shared_ptr<XmlStanza>> stanzas;
  std::vector<std::string> printed;
  std::vector<std::string> parents;
};

std::shared_ptr<XmlParser> MakeParser(Collector* collector,
                                      int depth,
                                      size_t max_size = 16 * 1024 * 1024,
                                      int max_depth = 1024) {
  auto request = std::make_unique<XmlParser::Request>();
  request->depth = depth;
  request->max_stanza_size = max_size;
  request->max_depth = max_depth;
  return base::xml::CreateXmlParser(std::move(request), collector);
}

// Feeds `text` in pieces ending at `cuts` (ascending positions); returns the
// first non-zero code, or 0.
int FeedSplit(XmlParser& parser, const std::string& text, const std::vector<size_t>& cuts) {
  size_t start = 0;
  for (size_t cut : cuts) {
    if (int code = parser.Parse(text.data() + start, cut - start, false))
      return code;
    start = cut;
  }
  return parser.Parse(text.data() + start, text.size() - start, false);
}

// A stream as an XMPP peer sends it: an outer element left open while
// stanzas follow, entities, character references, CDATA, comments, line
// breaks, prefixes; then a closed document and a restart with a new one
// (with a processing instruction in its prolog), and a restart that leaves
// the open stream unclosed.
const char kStream[] =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "to='example.com' version='1.0'>\n"
    "  <stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
    "</starttls></stream:features>\n"
    "  <message to=\"a@b/c\" type='chat' xml:lang='en'><body>Hi &amp; bye &lt;3 &#x263A; "
    "&#9731; caf\xC3\xA9</body><x xmlns='urn:x'><![CDATA[<raw> & ]]>stuff</x></message>"
    "<!-- a comment -->"
    "<iq id='1' type='get'><query xmlns='jabber:iq:roster'/></iq>   "
    "<presence><status>line one\nline two\r\nline three</status><empty a=''/></presence>"
    "</stream:stream>\n"
    "<?xml version='1.0'?><?app hint='prolog'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams'>"
    "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>dGVzdA==</success>"
    "<iq type='result' id='bind_1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<jid>a@b/c</jid></bind></iq>"
    // Restarted again without closing the open stream.
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client'><presence/>";

const std::vector<std::string> kStreamStanzas = {
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
    "</starttls></stream:features>",
    "<message to='a@b/c' type='chat' xml:lang='en'><body>Hi &amp; bye &lt;3 \xE2\x98\xBA "
    "\xE2\x98\x83 caf\xC3\xA9</body><x xmlns='urn:x'>&lt;raw&gt; &amp; stuff</x></message>",
    "<iq id='1' type='get'><query xmlns='jabber:iq:roster'/></iq>",
    // expat turns "\r\n" into "\n"; the empty attribute is dropped.
    "<presence><status>line one\nline two\nline three</status><empty/></presence>",
    "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>dGVzdA==</success>",
    "<iq type='result' id='bind_1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
    "<jid>a@b/c</jid></bind></iq>",
    "<presence/>",
};

TEST(XmlParserTest, StreamWholeOneByteAtATimeAndRandomSplitsGiveTheSameStanzas) {
  const std::string text = kStream;

  Collector whole;
  ASSERT_EQ(MakeParser(&whole, 1)->Parse(text, false), 0);
  EXPECT_EQ(whole.printed, kStreamStanzas);

  Collector bytes;
  std::vector<size_t> every_byte;
  for (size_t i = 1; i < text.size(); ++i)
    every_byte.push_back(i);
  ASSERT_EQ(FeedSplit(*MakeParser(&bytes, 1), text, every_byte), 0);
  EXPECT_EQ(bytes.printed, kStreamStanzas);

  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> cuts;
    size_t at = 0;
    while (true) {
      at += 1 + random() % 40;
      if (at >= text.size())
        break;
      cuts.push_back(at);
    }
    Collector split;
    ASSERT_EQ(FeedSplit(*MakeParser(&split, 1), text, cuts), 0) << "round " << round;
    ASSERT_EQ(split.printed, kStreamStanzas) << "round " << round;
  }
}

TEST(XmlParserTest, StanzasKeepNamesPrefixesAndNamespaces) {
  Collector collector;
  ASSERT_EQ(MakeParser(&collector, 1)->Parse(std::string(kStream), false), 0);
  ASSERT_EQ(collector.stanzas.size(), kStreamStanzas.size());

  const auto& features = collector.stanzas[0];
  EXPECT_EQ(features->Name(), "features");
  EXPECT_EQ(features->Prefix(), "stream");
  EXPECT_EQ(collector.parents[0], "stream");  // still linked while delivered
  auto starttls = features->FindChild("starttls");
  ASSERT_NE(starttls, nullptr);
  EXPECT_EQ(starttls->Xmlns(), "urn:ietf:params:xml:ns:xmpp-tls");
  EXPECT_TRUE(starttls->HasChild("required"));

  const auto& message = collector.stanzas[1];
  EXPECT_EQ(message->FindAttribute("type"), "chat");
  EXPECT_EQ(message->FindAttribute("xml:lang"), "en");
  EXPECT_EQ(message->FindChildCData("body"), "Hi & bye <3 \xE2\x98\xBA \xE2\x98\x83 caf\xC3\xA9");
  EXPECT_EQ(message->FindChildCData("x"), "<raw> & stuff");
  // Each text run is one piece, however expat split it.
  EXPECT_EQ(message->FindChild("body")->nodes().size(), 1u);
}

TEST(XmlParserTest, DeliveryRuleAtDepthOne) {
  Collector collector;
  auto parser = MakeParser(&collector, 1);
  ASSERT_EQ(parser->Parse("<s><a/><b><c/></b>tail</s>", false), 0);
  ASSERT_EQ(collector.printed, (std::vector<std::string>{"<a/>", "<b><c/></b>"}));
  // a is delivered while linked to s; the tree is then dropped, so b is a
  // new root of its own.
  EXPECT_EQ(collector.parents, (std::vector<std::string>{"s", ""}));
  EXPECT_EQ(collector.stanzas[1]->FindChild("c")->parent(), collector.stanzas[1]);
  EXPECT_EQ(collector.stanzas[0]->parent(), nullptr);  // s is gone now
}

TEST(XmlParserTest, DeliveryAtDepthZeroAndTwo) {
  Collector root_only;
  auto parser = MakeParser(&root_only, 0);
  ASSERT_EQ(parser->Parse("<a><b/", false), 0);
  EXPECT_TRUE(root_only.printed.empty());
  ASSERT_EQ(parser->Parse("></a>", false), 0);
  EXPECT_EQ(root_only.printed, (std::vector<std::string>{"<a><b/></a>"}));

  Collector grandchildren;
  ASSERT_EQ(MakeParser(&grandchildren, 2)->Parse("<s><x><y>1</y><z/></x><w/></s>", true), 0);
  EXPECT_EQ(grandchildren.printed, (std::vector<std::string>{"<y>1</y>", "<z/>"}));
}

TEST(XmlParserTest, TrailingLessThanIsHeldForTheNextPiece) {
  Collector collector;
  auto parser = MakeParser(&collector, 1);
  ASSERT_EQ(parser->Parse("<a><b/><", false), 0);
  EXPECT_EQ(collector.printed, (std::vector<std::string>{"<b/>"}));
  ASSERT_EQ(parser->Parse("c/></a>", false), 0);
  EXPECT_EQ(collector.printed, (std::vector<std::string>{"<b/>", "<c/>"}));

  ASSERT_EQ(parser->Parse("<", false), 0);
  ASSERT_EQ(parser->Parse("<", false), 0);  // a held one stays held
  EXPECT_EQ(collector.printed.size(), 2u);
}

TEST(XmlParserTest, EmptyPieceChangesNothingEvenWhenFinal) {
  Collector collector;
  auto parser = MakeParser(&collector, 0);
  ASSERT_EQ(parser->Parse("<a>", false), 0);
  EXPECT_EQ(parser->Parse("", true), 0);
  EXPECT_EQ(parser->Parse(nullptr, 0, true), 0);
  ASSERT_EQ(parser->Parse("x</a>", true), 0);
  EXPECT_EQ(collector.printed, (std::vector<std::string>{"<a>x</a>"}));
}

TEST(XmlParserTest, FinalPieceEndingInLessThanIsAnError) {
  Collector collector;
  auto parser = MakeParser(&collector, 0);
  EXPECT_NE(parser->Parse("<a></a><", true), 0);
}

TEST(XmlParserTest, NewDeclarationStartsAFreshDocument) {
  Collector collector;
  auto parser = MakeParser(&collector, 1);
  ASSERT_EQ(parser->Parse("<?xml version='1.0'?><s><a/>", false), 0);
  // The old outer element is never closed: the peer restarts the stream.
  ASSERT_EQ(parser->Parse("<?xml version='1.0'?><t><b/>", false), 0);
  EXPECT_EQ(collector.printed, (std::vector<std::string>{"<a/>", "<b/>"}));
  EXPECT_EQ(collector.parents, (std::vector<std::string>{"s", "t"}));
}

TEST(XmlParserTest, RestartSplitAcrossPiecesIsNotLost) {
  // However "<?" arrives, alone or with a held "<", it resets the document.
  const std::vector<std::vector<std::string>> feeds = {
      {"<s><a/><", "?", "xml version='1.0'?><t><b/>"},
      {"<s><a/><", "?", "x", "ml version='1.0'?>", "<t><b/>"},
      {"<s><a/>", "<?", "xml version='1.0'?><t><b/>"},
      {"<s><a/>", "<", "?", "xml", " version='1.0'?>", "<t><b/>"},
      // A restart piece that itself ends in a held "<".
      {"<s><a/>", "<?xml version='1.0'?><", "t><b/>"},
      {"<s><a/></s>\n<?xml version='1.0'?><", "t><b/>"},
  };
  for (const auto& pieces : feeds) {
    Collector collector;
    auto parser = MakeParser(&collector, 1);
    for (const auto& piece : pieces)
      ASSERT_EQ(parser->Parse(piece, false), 0) << ::testing::PrintToString(pieces);
    EXPECT_EQ(collector.printed, (std::vector<std::string>{"<a/>", "<b/>"}))
        << ::testing::PrintToString(pieces);
  }
}

TEST(XmlParserTest, RestartInsideAPieceDropsTheOpenDocument) {
  // As when the declaration begins a piece: the open stream is never closed.
  Collector restarted;
  ASSERT_EQ(MakeParser(&restarted, 1)->Parse("<s><a/><?xml version='1.0'?><t><b/>", false), 0);
  EXPECT_EQ(restarted.printed, (std::vector<std::string>{"<a/>", "<b/>"}));
  EXPECT_EQ(restarted.parents, (std::vector<std::string>{"s", "t"}));

  // Before any element, "<?" belongs to the prolog.
  auto prolog = base::xml::ParseXmlContent("<?xml version='1.0'?><?pi x?><r><a/></r>", 1);
  ASSERT_NE(prolog, nullptr);
  EXPECT_EQ(prolog->Name(), "a");
}

TEST(XmlParserTest, JunkAfterAClosedDocumentFailsAtTheRestartHoweverCut) {
  const std::string text = "<s><a/></s>X\xC3<?xml version='1.0'?><t><b/>";
  Collector whole;
  EXPECT_NE(MakeParser(&whole, 1)->Parse(text, false), 0);
  Collector bytes;
  std::vector<size_t> every_byte;
  for (size_t i = 1; i < text.size(); ++i)
    every_byte.push_back(i);
  EXPECT_NE(FeedSplit(*MakeParser(&bytes, 1), text, every_byte), 0);
  EXPECT_EQ(whole.printed, (std::vector<std::string>{"<a/>"}));
  EXPECT_EQ(bytes.printed, whole.printed);
}

TEST(XmlParserTest, EncodingIsSettledTheSameHoweverTheFirstBytesArrive) {
  // UTF-16LE without a byte order mark, told by the zero second byte;
  // expat would take a lone first byte for the start of UTF-8.
  std::string text;
  for (char c : std::string(" <r><x>\x01</x></r>")) {
    text += c == '\x01' ? '\xE9' : c;  // U+00E9 in UTF-16LE is E9 00
    text += '\0';
  }
  Collector whole;
  ASSERT_EQ(MakeParser(&whole, 1)->Parse(text, false), 0);
  EXPECT_EQ(whole.printed, (std::vector<std::string>{"<x>\xC3\xA9</x>"}));
  Collector bytes;
  std::vector<size_t> every_byte;
  for (size_t i = 1; i < text.size(); ++i)
    every_byte.push_back(i);
  ASSERT_EQ(FeedSplit(*MakeParser(&bytes, 1), text, every_byte), 0);
  EXPECT_EQ(bytes.printed, whole.printed);
}

TEST(XmlParserTest, ProcessingInstructionInsideAPieceEndsTheDocumentBeforeIt) {
  Collector collector;
  auto parser = MakeParser(&collector, 0);
  ASSERT_EQ(parser->Parse("<a>", false), 0);
  ASSERT_EQ(parser->Parse("</a><?x?><b>", false), 0);
  EXPECT_EQ(collector.printed, (std::vector<std::string>{"<a/>"}));
  ASSERT_EQ(parser->Parse("</b>", true), 0);
  EXPECT_EQ(collector.printed, (std::vector<std::string>{"<a/>", "<b/>"}));
}

// Without the restart rule "<?" inside CDATA is text, cut anywhere; the
// rule itself would have ended the document there.
TEST(XmlParserTest, WithoutRestartsDeclarationLookalikesInCDataAreText) {
  const std::string text =
      "<?xml version='1.0'?><s><m><![CDATA[ <?x a <?xml version='1.0'?> ]]></m><n/></s>";
  const std::vector<std::string> want = {"<m> &lt;?x a &lt;?xml version=&apos;1.0&apos;?&gt; </m>",
                                         "<n/>"};
  for (size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Collector collector;
    auto request = std::make_unique<XmlParser::Request>();
    request->restart_on_declaration = false;
    auto parser = base::xml::CreateXmlParser(std::move(request), &collector);
    ASSERT_EQ(FeedSplit(*parser, text, {cut, text.size()}), 0);
    ASSERT_EQ(collector.printed, want);
  }
  Collector with_rule;
  FeedSplit(*MakeParser(&with_rule, 1), text, {text.size()});
  EXPECT_NE(with_rule.printed, want);
}

TEST(XmlParserTest, ErrorCodeAndLineThenFailedForGood) {
  xqt::testing::LogCapture log;
  Collector collector;
  auto parser = MakeParser(&collector, 1);
  ASSERT_EQ(parser->Parse("<s><a/>", false), 0);
  EXPECT_EQ(parser->Parse("<b></c>", false), XML_ERROR_TAG_MISMATCH);
  auto lines = xqt::testing::LogLinesContaining(log, "#ERROR#");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "3 #ERROR# status->0, error->[7:mismatched tag] at byte index->12");

  log.Clear();
  EXPECT_EQ(parser->Parse("<d/>", false), XML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(parser->Parse("<", false), XML_ERROR_INVALID_ARGUMENT);
  lines = xqt::testing::LogLinesContaining(log, "#ERROR#");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "3 #ERROR# status->0, error->[41:invalid argument] at byte index->-1");
  EXPECT_EQ(collector.printed, (std::vector<std::string>{"<a/>"}));
}

TEST(XmlParserTest, PrefixedRootRoundTrips) {
  auto e = base::xml::ParseXmlContent("<p:e xmlns:p='u'/>", 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Name(), "e");
  EXPECT_EQ(e->Prefix(), "p");
  EXPECT_EQ(e->Xmlns("p"), "u");
  EXPECT_EQ(e->Xmlns(), "u");
  ASSERT_EQ(e->attributes().size(), 1u);
  EXPECT_EQ(e->attributes().front()->name(), "xmlns:p");
  EXPECT_EQ(e->ToXml(), "<p:e xmlns:p='u'/>");
}

TEST(XmlParserTest, ParseXmlContentReturnsTheFirstStanza) {
  const std::string text = "<r><x>1</x><y/></r>";
  auto x = base::xml::ParseXmlContent(text, 1);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Name(), "x");
  EXPECT_EQ(x->CData(), "1");

  auto r = base::xml::ParseXmlContent(text, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->children().size(), 2u);
  EXPECT_EQ(r->ToXml(), text);

  EXPECT_EQ(base::xml::ParseXmlContent("<r><x>", 1), nullptr);
  EXPECT_EQ(base::xml::ParseXmlContent("not xml", 0), nullptr);
  // A stanza delivered before the error is still returned.
  auto early = base::xml::ParseXmlContent("<r><x/><y></r>", 1);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->Name(), "x");
}

TEST(XmlParserTest, ReentrantParseFromTheHandlerIsRefused) {
  xqt::testing::LogCapture log;
  Collector collector;
  auto parser = MakeParser(&collector, 1);
  std::vector<int> inner_codes;
  collector.on_stanza = [&](const std::shared_ptr<XmlStanza>&) {
    inner_codes.push_back(parser->Parse("<z/>", false));
  };
  ASSERT_EQ(parser->Parse("<s><a/><b/>", false), 0);
  EXPECT_EQ(inner_codes, (std::vector<int>{base::xml::kXmlErrorReentrantParse,
                                           base::xml::kXmlErrorReentrantParse}));
  EXPECT_EQ(collector.printed, (std::vector<std::string>{"<a/>", "<b/>"}));
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "#ERROR#").size(), 2u);
  // The parser itself is unharmed.
  collector.on_stanza = nullptr;
  ASSERT_EQ(parser->Parse("<c/>", false), 0);
  EXPECT_EQ(collector.printed.back(), "<c/>");
}

TEST(XmlParserTest, HandlerMayDropTheLastReference) {
  Collector collector;
  auto parser = MakeParser(&collector, 1);
  std::weak_ptr<XmlParser> watch = parser;
  collector.on_stanza = [&parser](const std::shared_ptr<XmlStanza>&) { parser.reset(); };
  XmlParser* raw = parser.get();
  ASSERT_EQ(raw->Parse("<s><a/><b/>", false), 0);
  EXPECT_EQ(collector.printed.size(), 2u);
  EXPECT_TRUE(watch.expired());
}

TEST(XmlParserTest, FactoryReturningNullFailsTheParse) {
  xqt::testing::LogCapture log;
  auto factory = [](const std::string& name, const std::string& text) {
    return name == "bad" ? nullptr : XmlStanza::MakeDefaultStanza(name, text);
  };
  for (const char* text : {"<bad/>", "<s><ok/><bad/><ok/>", "<s><ok><bad/></ok>"}) {
    log.Clear();
    Collector collector;
    auto parser = base::xml::CreateXmlParser(&collector, 1, factory);
    EXPECT_EQ(parser->Parse(text, false), base::xml::kXmlErrorNullStanza) << text;
    EXPECT_EQ(xqt::testing::LogLinesContaining(log, "error->[1003:stanza factory gave no element]")
                  .size(),
              1u)
        << text;
    EXPECT_EQ(collector.stanzas.size(), std::string(text) == "<s><ok/><bad/><ok/>" ? 1u : 0u);
  }
}

class DerivedStanza : public XmlStanza {
 public:
  using XmlStanza::XmlStanza;
};

TEST(XmlParserTest, FactoryTypeFillsWholeTrees) {
  auto factory = [](const std::string& name, const std::string& text) {
    return std::make_shared<DerivedStanza>(name, text);
  };
  auto root = base::xml::ParseXmlContent("<a><b><c/></b>t<d/></a>", 0, factory);
  ASSERT_NE(root, nullptr);
  std::vector<std::shared_ptr<XmlStanza>> all{root};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_NE(dynamic_cast<DerivedStanza*>(all[i].get()), nullptr) << all[i]->Name();
    for (const auto& child : all[i]->children())
      all.push_back(child);
  }
  EXPECT_EQ(all.size(), 4u);
}

TEST(XmlParserTest, ThrowingHandlerFailsTheParse) {
  Collector collector;
  collector.on_stanza = [](const std::shared_ptr<XmlStanza>&) {
    throw std::runtime_error("handler failure");
  };
  auto parser = MakeParser(&collector, 1);
  EXPECT_EQ(parser->Parse("<s><a/><b/>", false), base::xml::kXmlErrorCallbackException);
  EXPECT_EQ(parser->Parse("<c/>", false), XML_ERROR_INVALID_ARGUMENT);
}

TEST(XmlParserTest, DepthLimit) {
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i)
      text += "<n>";
    for (int i = 0; i < levels; ++i)
      text += "</n>";
    return text;
  };
  xqt::testing::LogCapture log;
  Collector limited;
  EXPECT_EQ(MakeParser(&limited, 0, 0, 8)->Parse(nested(8), true), 0);
  EXPECT_EQ(MakeParser(&limited, 0, 0, 8)->Parse(nested(9), true), base::xml::kXmlErrorTooDeep);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "error->[1002:elements nested too deep]").size(),
            1u);
  EXPECT_EQ(limited.printed.size(), 1u);

  // The default limit allows deep documents and refuses absurd ones.
  auto deep = base::xml::ParseXmlContent(nested(1000), 0);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->ToXml().size(), nested(1000).size() - 3);  // the innermost prints as "<n/>"
  Collector unlimited;
  EXPECT_EQ(MakeParser(&unlimited, 0)->Parse(nested(5000), true), base::xml::kXmlErrorTooDeep);
}

TEST(XmlParserTest, StanzaSizeLimit) {
  xqt::testing::LogCapture log;
  const std::string small = "<m><body>" + std::string(40, 'x') + "</body></m>";  // 60 bytes
  Collector collector;
  auto parser = MakeParser(&collector, 1, 100);
  ASSERT_EQ(parser->Parse("<s>", false), 0);
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(parser->Parse(small, false), 0);
  // Keep-alive whitespace between stanzas never adds up to a stanza.
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(parser->Parse(" ", false), 0);
  EXPECT_EQ(collector.printed.size(), 50u);

  const std::string big = "<m><body>" + std::string(90, 'x') + "</body></m>";  // 110 bytes
  EXPECT_EQ(parser->Parse(big, false), base::xml::kXmlErrorStanzaTooLarge);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "error->[1001:stanza too large]").size(), 1u);
  EXPECT_EQ(collector.printed.size(), 50u);

  // A start tag that never ends is caught while expat is still buffering it.
  Collector open_tag;
  auto endless = MakeParser(&open_tag, 1, 100);
  ASSERT_EQ(endless->Parse("<s><m a='", false), 0);
  int code = 0;
  for (int i = 0; i < 20 && code == 0; ++i)
    code = endless->Parse(std::string(10, 'v'), false);
  EXPECT_EQ(code, base::xml::kXmlErrorStanzaTooLarge);
}

// Text the tree keeps outside any stanza (before the first delivery, the
// outer element's own text) counts against the size limit across calls:
// the same input fails, or passes, whole and in any pieces. Text dropped
// between stanzas holds nothing and never counts.
TEST(XmlParserTest, HeldTextOutsideStanzasCountsWhateverTheCuts) {
  xqt::testing::LogCapture log;
  struct Case {
    size_t limit;
    std::string text;
    int code;
    size_t stanzas;
  };
  const std::string stanza = "<m>1</m>";
  const Case cases[] = {
      {1000, "<s>" + std::string(3000, 'x') + stanza, base::xml::kXmlErrorStanzaTooLarge, 0},
      {1000, "<s>" + std::string(3000, 'x'), base::xml::kXmlErrorStanzaTooLarge, 0},
      {1000, "<s>" + std::string(900, 'x') + stanza, 0, 1},
      {1000, "<s><!--c-->" + std::string(600, 'x') + "<!--c-->" + std::string(600, 'y') + stanza,
       base::xml::kXmlErrorStanzaTooLarge, 0},
      // Dropped: after a delivery no element of a tree is open.
      {1000, "<s>" + stanza + std::string(3000, ' ') + stanza, 0, 2},
      // The attack as reported: 4 KiB pieces of text inside the stream root.
      {64 * 1024, "<s>" + std::string(1024 * 1024, 'x'), base::xml::kXmlErrorStanzaTooLarge, 0},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{256}, size_t{4096}}) {
      if (piece == 1 && c.text.size() > 10000)
        continue;
      SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.text.size()) +
                   " bytes, pieces of " + std::to_string(piece));
      std::vector<size_t> cuts;
      for (size_t at = piece; piece != 0 && at < c.text.size(); at += piece)
        cuts.push_back(at);
      Collector collector;
      auto parser = MakeParser(&collector, 1, c.limit);
      EXPECT_EQ(FeedSplit(*parser, c.text, cuts), c.code);
      EXPECT_EQ(collector.printed.size(), c.stanzas);
    }
  }
}

// A parsed tree's memory is one arena: any part of it kept stays whole and
// usable after the tree, the parser and every other part are gone (ASan
// reports any use of memory given back too early).
TEST(XmlParserTest, PartsOfATreeOutliveTheRest) {
  std::shared_ptr<XmlStanza> kept;
  std::shared_ptr<XmlStanza::Attribute> attribute;
  std::shared_ptr<XmlStanza::Node> text;
  {
    Collector collector;
    auto parser = MakeParser(&collector, 0);
    ASSERT_EQ(parser->Parse("<a xmlns='urn:a' xmlns:p='urn:p'><x/><p:b k='v'>one<c d='e'/>two"
                            "</p:b><y>z</y></a>",
                            false),
              0);
    ASSERT_EQ(collector.stanzas.size(), 1u);
    kept = collector.stanzas[0]->FindChild("b");
    ASSERT_NE(kept, nullptr);
    attribute = kept->attributes().front();
    text = kept->nodes().back();
  }
  EXPECT_EQ(kept->parent(), nullptr);
  EXPECT_EQ(kept->Prefix(), "p");
  EXPECT_EQ(kept->ToXml(), "<p:b k='v'>one<c d='e'/>two</p:b>");
  ASSERT_EQ(kept->children().size(), 1u);
  EXPECT_EQ(kept->children().front()->parent(), kept);
  EXPECT_EQ(attribute->value(), "v");
  ASSERT_NE(text->text, nullptr);
  EXPECT_EQ(*text->text, "two");
  // The kept element still takes changes, made outside the arena.
  EXPECT_TRUE(kept->AddCData("three"));
  ASSERT_NE(kept->AddNewChild("n", "t"), nullptr);
  EXPECT_EQ(kept->ToXml(), "<p:b k='v'>one<c d='e'/>twothree<n>t</n></p:b>");
  kept.reset();
  // The last parts end after their element.
  EXPECT_EQ(attribute->name(), "k");
  attribute.reset();
  EXPECT_EQ(*text->text, "two");
}

// Each tree gets an arena of its own, held only by that tree: a long stream
// never piles up memory in the parser, a kept stanza holds only its own
// tree's, and a tree refused by a limit is let go at once.
TEST(XmlParserTest, TreeMemoryIsHeldOnlyByItsTree) {
  using base::xml::internal::DocumentArena;
  const size_t before = DocumentArena::BytesHeldForTesting();
  Collector collector;
  std::shared_ptr<XmlStanza> first;
  collector.on_stanza = [&](const std::shared_ptr<XmlStanza>& stanza) {
    if (!first)
      first = stanza;
  };
  auto parser = MakeParser(&collector, 1, 4096);
  ASSERT_EQ(parser->Parse("<s>", false), 0);
  const std::string stanza = "<m a='1' b='2'><body>" + std::string(100, 't') + "</body><e/></m>";
  ASSERT_EQ(parser->Parse(stanza, false), 0);
  collector.stanzas.clear();
  const size_t with_first = DocumentArena::BytesHeldForTesting();
  EXPECT_GT(with_first, before);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(parser->Parse(stanza, false), 0);
    collector.stanzas.clear();
    ASSERT_EQ(DocumentArena::BytesHeldForTesting(), with_first) << i;
  }
  EXPECT_EQ(first->ToXml(), stanza);
  first.reset();
  EXPECT_EQ(DocumentArena::BytesHeldForTesting(), before);

  // Half a stanza is held while it is open, and dropped with the failure.
  ASSERT_EQ(parser->Parse("<m><body>" + std::string(1000, 'x') + "</body>", false), 0);
  EXPECT_GT(DocumentArena::BytesHeldForTesting(), before);
  int code = 0;
  for (int i = 0; i < 100 && code == 0; ++i)
    code = parser->Parse("<p>" + std::string(100, 'y') + "</p>", false);
  EXPECT_EQ(code, base::xml::kXmlErrorStanzaTooLarge);
  EXPECT_EQ(DocumentArena::BytesHeldForTesting(), before);
}

// Tree memory is recycled per thread: stanzas built on one thread must stay
// whole after that thread has ended, and may be dropped on any other.
TEST(XmlParserTest, StanzasOutliveTheThreadThatBuiltThem) {
  std::string stream = "<s>";
  for (int i = 0; i < 300; ++i) {
    stream += "<m id='" + std::to_string(i) + "' to='someone@example.com/resource'><b>text " +
              std::to_string(i) + " &amp; more</b><e xmlns='urn:x'/></m>";
  }
  Collector collector;
  std::thread builder([&] { ASSERT_EQ(MakeParser(&collector, 1)->Parse(stream, false), 0); });
  builder.join();
  ASSERT_EQ(collector.stanzas.size(), 300u);

  // Half are dropped on other threads (their memory joins those threads'
  // caches, then is released as they end); the rest are checked and
  // dropped here, mixed with new trees built on this thread.
  std::vector<std::shared_ptr<XmlStanza>> first(collector.stanzas.begin(),
                                                collector.stanzas.begin() + 150);
  std::vector<std::shared_ptr<XmlStanza>> second(collector.stanzas.begin() + 150,
                                                 collector.stanzas.end());
  collector.stanzas.clear();
  std::thread dropper([&first] { first.clear(); });
  dropper.join();
  EXPECT_TRUE(first.empty());

  for (size_t i = 0; i < second.size(); ++i) {
    int n = static_cast<int>(i) + 150;
    EXPECT_EQ(second[i]->ToXml(), "<m id='" + std::to_string(n) +
                                      "' to='someone@example.com/resource'><b>text " +
                                      std::to_string(n) + " &amp; more</b><e xmlns='urn:x'/></m>");
    auto copy = base::xml::ParseXmlContent(second[i]->ToXml(), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->FindChildCData("b"), "text " + std::to_string(n) + " & more");
    second[i].reset();
  }
}

}  // namespace
