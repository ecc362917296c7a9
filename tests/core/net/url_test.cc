/*
 * Checks how URL texts are split into parts, printed, compared and resolved, without any network.
 * Each test parses with URL::From, which gives an object even for text it cannot use, so failure
 * is read from kSchemeNone and empty parts, not from null. Most tests run a table of cases through
 * the same checks and name the case in the trace. Two tests also capture the log, which tells a
 * refused scheme from text that does not parse at all. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/log_capture.h"
#include "xqt/net/url.h"

namespace {

using base::net::URL;

TEST(UrlTest, HttpsWithPathQueryAndFragment) {
  auto url = URL::From("https://h/a/b?x=1&y=2#top");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->GetSchemeType(), URL::kSchemeHttps);
  EXPECT_EQ(url->GetScheme(), "https");
  // The text names no port, so this is the default for https.
  EXPECT_EQ(url->GetPort(), 443);
  EXPECT_EQ(url->GetHost(), "h");
  EXPECT_EQ(url->host(), "h");
  EXPECT_EQ(url->GetPath(), "/a/b");
  // Keeps the fragment, unlike GetRequestTarget, which drops it.
  EXPECT_EQ(url->GetRelativeUrl(), "/a/b?x=1&y=2#top");
  EXPECT_EQ(url->GetQuery(), "x=1&y=2");
  EXPECT_EQ(url->GetQueryValue("x"), "1");
  EXPECT_EQ(url->GetQueryValue("y"), "2");
  // A missing key gives the same empty text as a key with an empty value.
  EXPECT_EQ(url->GetQueryValue("z"), "");
  EXPECT_EQ(url->GetUrl(), "https://h/a/b?x=1&y=2#top");
}

TEST(UrlTest, HttpWithPortAndNothingAfter) {
  auto url = URL::From("http://h:8080");
  EXPECT_EQ(url->GetSchemeType(), URL::kSchemeHttp);
  EXPECT_EQ(url->GetPort(), 8080);
  EXPECT_EQ(url->GetHost(), "h");
  // The path stays empty as written, while the relative form fills in "/".
  EXPECT_EQ(url->GetPath(), "");
  EXPECT_EQ(url->GetRelativeUrl(), "/");
  EXPECT_EQ(URL::From("http://h/")->GetPort(), 80);
}

// Scheme names are compared with case, so "HTTP" is refused. A refused URL still reports its
// scheme and a port written in the text, 8080 here, but gets no default, so ftp gives 0.
TEST(UrlTest, RefusedSchemesAreLoggedAndLeaveThePartsEmpty) {
  xqt::testing::LogCapture log;
  struct Case {
    const char* text;
    const char* scheme;
    int port;
  } cases[] = {
      {"HTTP://h:8080/p?a=1", "HTTP", 8080},
      {"ftp://h/p", "ftp", 0},
      // A scheme that merely begins with "http" is another scheme.
      {"httpx://h/p", "httpx", 0},
      {"httpsfoo://h/p", "httpsfoo", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptied for each case, so the check below finds exactly one message for this URL.
    log.Clear();
    auto url = URL::From(c.text);
    EXPECT_EQ(url->GetSchemeType(), URL::kSchemeNone);
    EXPECT_EQ(url->GetScheme(), c.scheme);
    EXPECT_EQ(url->GetPort(), c.port);
    EXPECT_EQ(url->GetHost(), "");
    EXPECT_EQ(url->GetPath(), "");
    EXPECT_EQ(url->GetQuery(), "");
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"sheme not support!"});
  }
}

TEST(UrlTest, UnparsableTextsAreSilent) {
  xqt::testing::LogCapture log;
  for (const char* text : {"http://h st/p", "", "word", "http://"}) {
    SCOPED_TRACE(text);
    auto url = URL::From(text);
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->GetSchemeType(), URL::kSchemeNone);
    EXPECT_EQ(url->GetPort(), 0);
    EXPECT_EQ(url->GetHost(), "");
    // The text is kept as given even though nothing could be taken from it.
    EXPECT_EQ(url->GetUrl(), text);
  }
  // Checked after the loop, so it covers all four texts.
  EXPECT_TRUE(log.Messages().empty());
}

// A key runs up to the next "=", even across "&". In "a&b=1" that gives "a&b" with 1, then "b"
// with 1 from the segment after the "&", and nothing for "a". A repeated key keeps its last value,
// "%41" and "+" are not decoded, and "x" without "=" adds nothing.
TEST(UrlTest, QueryMapKeepsRawTextAndJoinsKeylessSegments) {
  struct Case {
    const char* query;
    std::vector<std::pair<std::string, std::string>> expected;
    std::vector<std::string> absent;
  } cases[] = {
      {"a&b=1", {{"a&b", "1"}, {"b", "1"}}, {"a"}},
      {"a&b=1&c=2", {{"a&b", "1"}, {"b", "1"}, {"c", "2"}}, {"a"}},
      {"k=1&k=2", {{"k", "2"}}, {}},
      {"e=%41+b&f=", {{"e", "%41+b"}, {"f", ""}}, {}},
      {"x", {}, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto url = URL::From(std::string("http://h/p?") + c.query);
    EXPECT_EQ(url->GetQuery(), c.query);
    for (const auto& [key, value] : c.expected)
      EXPECT_EQ(url->GetQueryValue(key), value) << key;
    for (const auto& key : c.absent)
      EXPECT_EQ(url->GetQueryValue(key), "") << key;
  }
}

TEST(UrlTest, UserInfoIsNotPartOfTheHost) {
  auto url = URL::From("http://u:pw@h.tld:81/p?q=v");
  EXPECT_EQ(url->GetHost(), "h.tld");
  EXPECT_EQ(url->GetPort(), 81);
  EXPECT_EQ(url->GetRelativeUrl(), "/p?q=v");
  EXPECT_EQ(url->GetQueryValue("q"), "v");
}

// The target leaves out the fragment and starts with "/" even when the path is missing. The host
// header names the port only when it is not the scheme's default: 443 is dropped for https but
// written for http. IPv6 brackets stay and user information goes.
TEST(UrlTest, RequestTargetAndHostHeader) {
  struct Case {
    const char* text;
    const char* target;
    const char* host_header;
  } cases[] = {
      {"https://h/a/b?x=1&y=2#top", "/a/b?x=1&y=2", "h"},
      {"http://h:8080", "/", "h:8080"},
      // The query survives a missing path.
      {"http://h?x=1", "/?x=1", "h"},
      {"http://h:80/p", "/p", "h"},
      {"https://h:443/p", "/p", "h"},
      {"http://h:443/p", "/p", "h:443"},
      {"https://h:80/p", "/p", "h:80"},
      {"http://[::1]:8080/p", "/p", "[::1]:8080"},
      {"https://[fe80::1]/", "/", "[fe80::1]"},
      {"http://u:pw@h/p", "/p", "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = URL::From(c.text);
    EXPECT_EQ(url->GetRequestTarget(), c.target);
    EXPECT_EQ(url->GetHostHeader(), c.host_header);
  }
}

TEST(UrlTest, SameOriginComparesSchemeHostAndPort) {
  auto base = URL::From("https://Example.com/a?x=1");
  // Host names match regardless of case, and the written 443 equals the https default.
  EXPECT_TRUE(base->IsSameOrigin(*URL::From("https://example.COM:443/other")));
  EXPECT_FALSE(base->IsSameOrigin(*URL::From("http://example.com/a")));
  EXPECT_FALSE(base->IsSameOrigin(*URL::From("https://example.com:8443/a")));
  EXPECT_FALSE(base->IsSameOrigin(*URL::From("https://www.example.com/a")));
  // Two unusable URLs do not share an origin, even when their texts are the same.
  EXPECT_FALSE(URL::From("word")->IsSameOrigin(*URL::From("word")));
}

TEST(UrlTest, LogFormCarriesNoQueryFragmentOrUserInformation) {
  EXPECT_EQ(URL::From("https://user:secret@h:8443/a/b?token=t#f")->GetUrlForLog(),
            "https://h:8443/a/b");
  EXPECT_EQ(URL::From("http://h?token=t")->GetUrlForLog(), "http://h");
  // A text that does not parse is replaced as a whole, since its query cannot be told apart and
  // must not reach the log.
  EXPECT_EQ(URL::From("http://h st/?token=t")->GetUrlForLog(), "(invalid url)");
}

// The examples of RFC 3986 section 5.4 that apply to http URLs.
TEST(UrlTest, ResolvesReferencesAgainstTheUrl) {
  // The last segment, "d;p", gives way to the reference: "../g" becomes /b/c/../g and then /b/g.
  // Steps above the root are dropped, so "../../../g" ends at /g. An empty reference keeps path
  // and query, "?y" replaces only the query.
  auto base = URL::From("http://a/b/c/d;p?q");
  struct Case {
    const char* reference;
    const char* expected;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other:8443/x?k=v", "https://other:8443/x?k=v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    auto resolved = base->Resolve(c.reference);
    EXPECT_EQ(resolved->GetUrl(), c.expected);
    EXPECT_NE(resolved->GetSchemeType(), URL::kSchemeNone);
  }
  // The port and scheme of the base carry over; user information does not.
  EXPECT_EQ(URL::From("https://u:p@h:8443/a/b")->Resolve("c")->GetUrl(), "https://h:8443/a/c");
  // A base without a path counts as "/", so the result is "/x" and not "hx".
  EXPECT_EQ(URL::From("http://h")->Resolve("x")->GetUrl(), "http://h/x");
  EXPECT_EQ(URL::From("http://[::1]:81/a")->Resolve("/b")->GetUrl(), "http://[::1]:81/b");
}

// Covers an unusable base, a reference with a refused scheme and a reference that does not parse.
// Each still gives an object to ask.
TEST(UrlTest, ResolvingFromOrToUnusableUrlsGivesNoScheme) {
  EXPECT_EQ(URL::From("word")->Resolve("/p")->GetSchemeType(), URL::kSchemeNone);
  EXPECT_EQ(URL::From("http://h/")->Resolve("ftp://h/p")->GetSchemeType(), URL::kSchemeNone);
  EXPECT_EQ(URL::From("http://h/")->Resolve("http://h st/")->GetSchemeType(), URL::kSchemeNone);
}

}  // namespace
