/*
 * Checks the building of query strings and the test that admits only URLs on trusted hosts. The
 * query helpers depend on their arguments alone, while IsLegalUrl reads a shared suffix list that
 * the fixture sets again before each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "xqt/utils/url_helpers.h"

namespace {

using namespace util::url;

TEST(UrlHelpersTest, MakeQueryParam) {
  struct Case {
    const char* key;
    const char* value;
    // -1 puts the ampersand in front and 1 puts it behind; 0 and other numbers such as 7 add none.
    // An empty key or value gives an empty result.
    int position;
    const char* expected;
  } cases[] = {
      {"k", "v", -1, "&k=v"},       {"k", "v", 1, "k=v&"}, {"k", "v", 0, "k=v"},
      {"k", "v", 7, "k=v"},         {"k", "", 0, ""},      {"", "v", 1, ""},
      {"a b", "c&d", 0, "a b=c&d"},  // nothing is escaped
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeQueryParam(c.key, c.value, c.position), c.expected)
        << c.key << "|" << c.value << "|" << c.position;
}

// The result is only the piece to add, not the whole URL. It starts with "?" when the URL has
// none, with nothing after a final "?" or "&", and with "&" otherwise.
TEST(UrlHelpersTest, AppendQueryParams) {
  struct Case {
    const char* url;
    const char* query;
    const char* expected;
  } cases[] = {
      {"http://h/p", "a=1", "?a=1"},
      {"http://h/p?x=1", "a=1", "&a=1"},
      {"http://h/p?", "a=1", "a=1"},
      {"http://h/p?x=1&", "a=1", "a=1"},
      {"http://h/p?x=1#f", "a=1", "&a=1"},
      {"", "a=1", ""},
      {"http://h/p", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AppendQueryParams(c.url, c.query), c.expected) << c.url << "|" << c.query;

  EXPECT_EQ(AppendQueryParams("http://h/p", "k", "v"), "?k=v");
  EXPECT_EQ(AppendQueryParams("http://h/p?x=1", "k", "v"), "&k=v");
  EXPECT_EQ(AppendQueryParams("http://h/p", "k", ""), "");
}

class IsLegalUrlTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTrustedHostSuffixes({".d.tld", ".other.test"}); }
};

// Each suffix starts with a dot, so "xd.tld" does not end in ".d.tld", and neither does "d.tld"
// itself. A port is left out of the comparison.
TEST_F(IsLegalUrlTest, OnlyHostsStrictlyBelowATrustedSuffix) {
  struct Case {
    const char* url;
    bool legal;
  } cases[] = {
      {"https://a.d.tld/p", true},
      {"http://x.y.d.tld:8080/p?q=1", true},
      {"https://b.other.test", true},
      {"https://d.tld/p", false},    // the domain itself
      {"https://xd.tld/p", false},   // not below the dot
      {"https://A.D.TLD/p", false},  // compared byte for byte
      {"https://a.d.tld.evil/p", false},
      {"https://evil/?u=https://a.d.tld", false},
      {"https://evil/a.d.tld", false},
      {"https://a.d.tld@evil/p", false},  // user info, not the host
      {"ftp://a.d.tld/p", false},
      {"httpx://a.d.tld/p", false},
      {"a.d.tld", false},
      {"", false},
  };
  xqt::testing::LogCapture log;  // ftp and httpx log their refusal
  for (const Case& c : cases)
    EXPECT_EQ(IsLegalUrl(c.url), c.legal) << c.url;
}

TEST_F(IsLegalUrlTest, SuffixesCanBeReplaced) {
  EXPECT_EQ(GetTrustedHostSuffixes(), (std::vector<std::string>{".d.tld", ".other.test"}));
  // The new list takes the place of the old one, so hosts under the earlier suffixes are refused
  // at once.
  SetTrustedHostSuffixes({".new.tld"});
  EXPECT_FALSE(IsLegalUrl("https://a.d.tld/"));
  EXPECT_TRUE(IsLegalUrl("https://a.new.tld/"));
  // With no suffixes at all, no host is accepted.
  SetTrustedHostSuffixes({});
  EXPECT_FALSE(IsLegalUrl("https://a.new.tld/"));
  // An empty suffix would match every host; it is ignored.
  SetTrustedHostSuffixes({""});
  EXPECT_FALSE(IsLegalUrl("https://a.new.tld/"));
}

}  // namespace
