/*
 * Checks that the scanner refuses comments, DOCTYPE and ENTITY declarations and processing
 * instructions in an XMPP stream, yet lets lookalikes pass in text, CDATA and attributes. A table
 * of texts runs behind one stream header, cut in two at each position and then fed byte by byte,
 * so that no verdict depends on how the input is split. The other tests cover what a refusal and a
 * reset leave behind, and how much of a refusing piece came before the refused markup.
 */
#include "core/xmpp/restricted_markup_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using base::xmpp::RestrictedMarkupScanner;

// The header opens with an XML declaration, so each case also proves that this one instruction
// passes, even when the cut falls inside it.
const char kHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";

struct Case {
  const char* name;
  std::string text;  // after the stream header
  bool passes;
};

const Case kCases[] = {
    // What looks like forbidden markup but is text.
    {"pi opener in cdata", "<message><body><![CDATA[ <?x ]]></body></message>", true},
    {"declaration opener in cdata", "<message><body><![CDATA[<!DOCTYPE x>]]></body></message>",
     true},
    {"comment opener in cdata", "<message><body><![CDATA[<!-- x -->]]></body></message>", true},
    {"cdata closed by extra brackets", "<body><![CDATA[a]]]]></body><iq/>", true},
    {"brackets inside cdata", "<body><![CDATA[ ]] ]> ]]></body>", true},
    {"pi closer in an attribute", "<message id='a?>b' to=\"c>d\"><body>x</body></message>", true},
    {"quote of the other kind in an attribute", "<message id=\"it's\"/><iq id='say \"hi\"'/>",
     true},
    {"escaped markup in text", "<body>&lt;?x ?&gt; &lt;!DOCTYPE&gt;</body>", true},
    {"question mark and bang in text", "<body>why? <b/>wow! ?> !></body>", true},
    {"a new stream's declaration", "</stream:stream><?xml version='1.0' encoding='UTF-8'?><a/>",
     true},
    {"declaration with a quoted ?>", "<?xml version='1.0?>'?><a/>", true},
    {"end tags and empty elements", "<a><b/></a><c></c>", true},
    // Refused between stanzas and inside them.
    {"doctype", "<!DOCTYPE x [<!ENTITY a 'b'>]>", false},
    {"entity declaration", "<message><!ENTITY a 'b'></message>", false},
    {"comment", "<!-- hi -->", false},
    {"comment inside a stanza", "<message><!-- hi --></message>", false},
    {"stylesheet instruction", "<?xml-stylesheet href='a.xsl'?>", false},
    {"other instruction", "<message><?evil data?></message>", false},
    {"declaration without a space", "<?xml?>", false},
    {"after a closed cdata", "<body><![CDATA[ok]]></body><!DOCTYPE x>", false},
    {"cdata opener misspelt", "<body><![CDATX[x]]></body>", false},
};

// The header, then the case's text in two pieces cut at `cut`.
bool FeedCut(const std::string& text, size_t cut) {
  RestrictedMarkupScanner scanner;
  const std::string all = kHeader + text;
  const bool first = scanner.Feed(all.substr(0, cut));
  // At a cut of 0 or of the full length one piece is empty. An empty last piece must still report
  // the earlier refusal, since only this second result is returned.
  const bool second = scanner.Feed(all.substr(cut));
  EXPECT_TRUE(first || !second) << "a refusal was lifted";
  return second;
}

TEST(RestrictedMarkupScannerTest, JudgesMarkupWhereverThePiecesAreCut) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string all = kHeader + c.text;
    // The bound is inclusive, so the uncut text is tried as well.
    for (size_t cut = 0; cut <= all.size(); ++cut)
      ASSERT_EQ(FeedCut(c.text, cut), c.passes) << "cut at " << cut;
    RestrictedMarkupScanner bytewise;
    bool passes = true;
    // Each byte overwrites the verdict, so this catches a refusal in mid-text only because a
    // refusal persists through the bytes after it.
    for (char ch : all)
      passes = bytewise.Feed(&ch, 1);
    EXPECT_EQ(passes, c.passes) << "fed byte by byte";
  }
}

TEST(RestrictedMarkupScannerTest, RefusalStaysUntilReset) {
  RestrictedMarkupScanner scanner;
  EXPECT_FALSE(scanner.Feed("<!DOCTYPE x>"));
  EXPECT_FALSE(scanner.Feed("<a/>"));
  scanner.Reset();
  EXPECT_TRUE(scanner.Feed("<a/>"));
  // A reset also forgets an open CDATA section.
  EXPECT_TRUE(scanner.Feed("<b><![CDATA[ "));
  scanner.Reset();
  // Were the CDATA section still open, this instruction would count as text and pass.
  EXPECT_FALSE(scanner.Feed("<?pi?>"));
}

}  // namespace

namespace {

using base::xmpp::RestrictedMarkupScanner;

// What a refusing piece held before the refused markup, so the stanzas
// ahead of it are still read.
TEST(RestrictedMarkupScannerTest, CleanSizeIsWhatCameBeforeTheRefusedMarkup) {
  const struct {
    std::vector<std::string> pieces;  // the last one is refused
    // Counted within the refusing piece alone: "<a/>" then "<b/><!-- c -->" gives 4, not 8. It is
    // 0 when the refused markup began in an earlier piece, as with "<a/><" then "!x>".
    size_t clean;
  } cases[] = {
      {{"<a/><!DOCTYPE x>"}, 4},         {{"<a/>text<?xml-stylesheet?>"}, 8},
      {{"<a/>", "<b/><!-- c -->"}, 4},   {{"<a/><", "!x>"}, 0},
      {{"<a/><?xm", "l-stylesheet"}, 0}, {{"<![CDATA[<!x]]><b/>", "<b/><?pi?>"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces.back());
    RestrictedMarkupScanner scanner;
    for (size_t i = 0; i + 1 < c.pieces.size(); ++i)
      ASSERT_TRUE(scanner.Feed(c.pieces[i]));
    ASSERT_FALSE(scanner.Feed(c.pieces.back()));
    EXPECT_EQ(scanner.clean_size(), c.clean);
    // Even harmless markup is refused now, and none of it counts as clean.
    EXPECT_FALSE(scanner.Feed("<z/>"));
    EXPECT_EQ(scanner.clean_size(), 0u);
  }
}

}  // namespace
