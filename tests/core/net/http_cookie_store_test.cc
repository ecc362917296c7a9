/*
 * Checks cookie handling from the text a server sends to the header sent back. ParseCookie and
 * ParseCookieDate are tried alone on tables of strings; the fixture then sets cookies in the
 * shared store for one URL and compares the header it gives for another, often as a whole, which
 * also pins the order of the pairs. SetUp empties the store and installs a fake wall clock, so
 * expiry is tested by moving g_now_ms. That clock is not set back between tests, so ages count
 * from its current value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/net/cookie_date.h"
#include "platform/clock.h"
#include "xqt/net/http_cookie_store.h"
#include "xqt/net/url.h"

namespace {

using base::net::HttpCookie;
using base::net::HttpCookieStore;
using base::net::URL;

std::atomic<int64_t> g_now_ms{1700000000000};
int64_t FakeNow() {
  return g_now_ms.load();
}

class HttpCookieStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xqt::platform::SetWallClockForTesting(&FakeNow);
    store_->Clear();
  }
  void TearDown() override { xqt::platform::SetWallClockForTesting(nullptr); }

  void Set(const std::string& url, const std::string& value) {
    store_->SetCookie(*URL::From(url), value);
  }
  std::string Get(const std::string& url) { return store_->GetCookieHeader(*URL::From(url)); }

  HttpCookieStore* store_ = HttpCookieStore::GetInstance();
};

// Parsing splits and trims but does not interpret: the domain keeps its dot and capitals, and
// Max-Age stays text. The name ends at the first equals sign, so a=b=c has the value b=c. Expected
// fields stand in the order name, value, domain, path, expires, max_age, secure, http_only.
TEST(HttpCookieParseTest, SegmentsAndAttributes) {
  struct Case {
    const char* text;
    HttpCookie expected;
  } cases[] = {
      {"SID=abc", {"SID", "abc", "", "", "", "", false, false}},
      {"SID=abc; Path=/; HttpOnly", {"SID", "abc", "", "/", "", "", false, true}},
      {"a=b=c", {"a", "b=c", "", "", "", "", false, false}},
      {" k = v ;  Secure ; domain=.Example.com; max-age=60; EXPIRES=Wed, 21 Oct 2015 07:28:00 GMT",
       {"k", "v", ".Example.com", "", "Wed, 21 Oct 2015 07:28:00 GMT", "60", true, false}},
      {"secure", {"secure", "", "", "", "", "", false, false}},
      {"n=v;;path=/p;Unknown=1", {"n", "v", "", "/p", "", "", false, false}},
      {"", {}},
      {"=v; Path=/", {"", "v", "", "/", "", "", false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HttpCookie cookie = HttpCookieStore::ParseCookie(c.text);
    EXPECT_EQ(cookie.name, c.expected.name);
    EXPECT_EQ(cookie.value, c.expected.value);
    EXPECT_EQ(cookie.domain, c.expected.domain);
    EXPECT_EQ(cookie.path, c.expected.path);
    EXPECT_EQ(cookie.expires, c.expected.expires);
    EXPECT_EQ(cookie.max_age, c.expected.max_age);
    EXPECT_EQ(cookie.secure, c.expected.secure);
    EXPECT_EQ(cookie.http_only, c.expected.http_only);
  }
}

// Four spellings of one moment give 1445412480 seconds since 1970, with the two-digit year 15 read
// as 2015. Dates are held against the calendar: 29 February 2020 passes, while 30 February, hour
// 24 and the year 1600 do not.
TEST(HttpCookieDateTest, Formats) {
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", true, 1445412480},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", true, 1445412480},
      {"Wed Oct 21 07:28:00 2015", true, 1445412480},
      {"21 oct 2015 7:28:0", true, 1445412480},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Sat, 29 Feb 2020 12:00:00 GMT", true, 1582977600},
      {"Sun, 30 Feb 2020 12:00:00 GMT", false, 0},
      {"Wed, 21 Oct 2015 24:00:00 GMT", false, 0},
      {"Wed, 21 Foo 2015 07:28:00 GMT", false, 0},
      {"Wed, 21 Oct 1600 07:28:00 GMT", false, 0},
      {"yesterday", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at -1 so that the valid result 0 for 1 January 1970 differs from a value that was not
    // written.
    int64_t seconds = -1;
    EXPECT_EQ(base::net::ParseCookieDate(c.text, &seconds), c.ok);
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

TEST_F(HttpCookieStoreTest, StoresAndReplacesByNameDomainAndPath) {
  Set("http://h/", "SID=abc");
  EXPECT_EQ(Get("http://h/"), "SID=abc");
  Set("http://h/", "SID=def");
  Set("http://h/", "A=1");
  EXPECT_EQ(Get("http://h/"), "A=1; SID=def");
  // The same name under another path is another cookie; longer paths first.
  Set("http://h/", "SID=deep; Path=/app");
  EXPECT_EQ(Get("http://h/app/x"), "SID=deep; A=1; SID=def");
  // Host names ignore case.
  EXPECT_EQ(Get("http://H/"), "A=1; SID=def");
  // The host-only string forms: "http://host/".
  store_->SetCookie("other", "o=1");
  EXPECT_EQ(store_->GetCookieHeader("other"), "o=1");
  EXPECT_EQ(store_->GetCookieHeader("h"), "A=1; SID=def");
}

// Without a Domain attribute a cookie goes back to the exact host alone, neither to a subdomain
// nor to a name that merely begins with the host.
TEST_F(HttpCookieStoreTest, HostCookiesStayWithTheirHost) {
  Set("http://example.com/", "a=1");
  EXPECT_EQ(Get("http://www.example.com/"), "");
  EXPECT_EQ(Get("http://other.com/"), "");
  EXPECT_EQ(Get("http://example.com.evil/"), "");
  EXPECT_EQ(Get("http://example.com:8080/"), "a=1");  // ports do not separate cookies
}

TEST_F(HttpCookieStoreTest, DomainAttributeMustCoverTheHost) {
  // The leading dot and the case of Domain do not matter. Matching goes by whole labels:
  // a.b.example.com ends in .example.com, notexample.com does not.
  Set("http://www.example.com/", "wide=1; Domain=.Example.COM");
  EXPECT_EQ(Get("http://example.com/"), "wide=1");
  EXPECT_EQ(Get("http://a.b.example.com/"), "wide=1");
  EXPECT_EQ(Get("http://notexample.com/"), "");

  struct Case {
    const char* url;
    const char* value;
  } refused[] = {
      {"http://www.example.com/", "x=1; Domain=other.com"},
      {"http://www.example.com/", "x=1; Domain=www.example.com.evil"},
      {"http://example.com/", "x=1; Domain=sub.example.com"},
      {"http://www.example.com/", "x=1; Domain=com"},
      {"http://10.0.0.1/", "x=1; Domain=0.0.1"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.value);
    Set(c.url, c.value);
    EXPECT_EQ(Get(c.url).find("x=1"), std::string::npos);
  }
  // A single-label host may name itself.
  Set("http://localhost/", "l=1; Domain=localhost");
  EXPECT_EQ(Get("http://localhost/"), "l=1");
  Set("http://10.0.0.1/", "ip=1; Domain=10.0.0.1");
  EXPECT_EQ(Get("http://10.0.0.1/"), "ip=1");
}

TEST_F(HttpCookieStoreTest, PublicSuffixesTakeNoCookies) {
  struct Case {
    const char* setter;
    const char* domain;
    const char* other_site;  // another registrant under the same suffix
  } refused[] = {
      {"http://a.example.co.uk/", "co.uk", "http://evil.co.uk/"},
      {"http://shop.example.com.cn/", ".com.cn", "http://evil.com.cn/"},
      {"http://alice.github.io/", "github.io", "http://mallory.github.io/"},  // a private suffix
      {"http://a.example.com/", "COM", "http://evil.com/"},
  };
  // Here the Domain does cover the setting host, so it is the public suffix that gets it refused.
  // The setter receives nothing either, which shows that the cookie was not kept as a host cookie.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.domain);
    Set(c.setter, std::string("x=1; Domain=") + c.domain);
    EXPECT_EQ(Get(c.other_site), "");
    EXPECT_EQ(Get(c.setter), "");
  }
  // Below a suffix a site may widen a cookie to its own domain.
  Set("http://a.example.co.uk/", "site=1; Domain=example.co.uk");
  EXPECT_EQ(Get("http://b.example.co.uk/"), "site=1");
  EXPECT_EQ(Get("http://evil.co.uk/"), "");
  // The suffix's own host keeps the cookie, as its alone.
  Set("http://co.uk/", "own=1; Domain=co.uk");
  EXPECT_EQ(Get("http://co.uk/"), "own=1");
  EXPECT_EQ(Get("http://evil.co.uk/"), "");
}

TEST_F(HttpCookieStoreTest, PathsAreHonoured) {
  Set("http://h/shop/cart/view", "dflt=1");  // default path /shop/cart
  Set("http://h/", "p=1; Path=/shop");
  Set("http://h/", "bad=1; Path=relative");  // ignored attribute: default path /
  struct Case {
    const char* url;
    const char* header;
  } cases[] = {
      {"http://h/", "bad=1"},
      {"http://h/shop", "p=1; bad=1"},
      {"http://h/shop/", "p=1; bad=1"},
      {"http://h/shopping", "bad=1"},
      {"http://h/shop/cart", "dflt=1; p=1; bad=1"},
      {"http://h/shop/cart/x", "dflt=1; p=1; bad=1"},
      {"http://h/shop/carts", "p=1; bad=1"},
  };
  // A cookie path must equal the request path or end at a slash in it: /shop matches /shop/ and
  // /shop/cart but not /shopping. Longer cookie paths come first, so /shop/cart/x gives dflt, p,
  // bad.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Get(c.url), c.header);
  }
}

TEST_F(HttpCookieStoreTest, SecureCookiesNeverGoOverHttp) {
  // Set over http, a Secure cookie is still stored; the attribute limits where it is sent. The
  // host-only string form counts as http and leaves it out.
  Set("http://h/", "s=1; Secure");
  Set("https://h/", "plain=1");
  EXPECT_EQ(Get("https://h/"), "plain=1; s=1");
  EXPECT_EQ(Get("http://h/"), "plain=1");
  EXPECT_EQ(store_->GetCookieHeader("h"), "plain=1");
}

TEST_F(HttpCookieStoreTest, ExpiryAndDeletion) {
  Set("http://h/", "m=1; Max-Age=10");
  Set("http://h/", "e=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT");
  // Max-Age wins over Expires: this cookie is gone after 6 seconds despite its date in 2037.
  Set("http://h/", "both=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=5");
  Set("http://h/", "past=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
  Set("http://h/", "badage=1; Max-Age=ten");  // ignored attribute: a session cookie
  EXPECT_EQ(Get("http://h/"), "badage=1; both=1; e=1; m=1");
  g_now_ms += 6000;
  EXPECT_EQ(Get("http://h/"), "badage=1; e=1; m=1");
  // Now 11 seconds after the start, past the 10 of m; e and the session cookie remain.
  g_now_ms += 5000;
  EXPECT_EQ(Get("http://h/"), "badage=1; e=1");
  // Max-Age=0, a negative one or a past date deletes an existing cookie.
  Set("http://h/", "e=gone; Max-Age=0");
  Set("http://h/", "badage=x; Max-Age=-1");
  EXPECT_EQ(Get("http://h/"), "");
  Set("http://h/", "k=1");
  Set("http://h/", "k=2; Expires=Thu, 01 Jan 1970 00:00:01 GMT");
  EXPECT_EQ(Get("http://h/"), "");
}

TEST_F(HttpCookieStoreTest, OddCookiesAreIgnored) {
  Set("http://h/", "=nameless");
  Set("http://h/", "");
  Set("http://h/", "ctl=a\x01b");
  // The value alone has kMaxCookieBytes characters, so together with its name the cookie is over
  // the limit. It is dropped whole, not cut.
  Set("http://h/", "big=" + std::string(HttpCookieStore::kMaxCookieBytes, 'x'));
  EXPECT_EQ(Get("http://h/"), "");
  // An empty host takes the Domain; with neither nothing is stored.
  store_->SetCookie("", "d=1; Domain=dom.example");
  store_->SetCookie("", "n=1");
  EXPECT_EQ(Get("http://dom.example/"), "d=1");
  EXPECT_EQ(Get("http://sub.dom.example/"), "d=1");
  // Small-letter "secure" first is the cookie's name.
  Set("http://h/", "secure");
  EXPECT_EQ(Get("http://h/"), "secure=");
}

TEST_F(HttpCookieStoreTest, LimitsDropTheOldest) {
  // Two more than the limit of 50: c1000 to c1051 are set, and the two oldest make room.
  for (size_t i = 0; i < HttpCookieStore::kMaxCookiesPerDomain + 2; ++i)
    Set("http://h/", "c" + std::to_string(1000 + i) + "=v");
  std::string header = Get("http://h/");
  EXPECT_EQ(header.find("c1000="), std::string::npos);
  EXPECT_EQ(header.find("c1001="), std::string::npos);
  EXPECT_NE(header.find("c1002="), std::string::npos);
  EXPECT_NE(header.find("c1051="), std::string::npos);

  store_->Clear();
  // One cookie per host keeps the limit per domain out of play. Hosts h0 to h3000 make 3001
  // cookies against a limit of 3000, so the first one goes.
  for (size_t i = 0; i < HttpCookieStore::kMaxCookies + 1; ++i)
    Set("http://h" + std::to_string(i) + ".example/", "c=" + std::to_string(i));
  EXPECT_EQ(Get("http://h0.example/"), "");
  EXPECT_EQ(Get("http://h1.example/"), "c=1");
  EXPECT_EQ(Get("http://h3000.example/"), "c=3000");
}

TEST_F(HttpCookieStoreTest, ConcurrentUseIsSafe) {
  // Each thread writes to its own host and reads its neighbour's, so reads and writes of one
  // domain can overlap. The 60 names per host against a limit of 50 keep eviction running as well.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 300; ++i) {
        Set("http://h" + std::to_string(t) + ".example/", "k" + std::to_string(i % 60) + "=v");
        Get("http://h" + std::to_string((t + 1) % 4) + ".example/");
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  for (int t = 0; t < 4; ++t) {
    std::string header = Get("http://h" + std::to_string(t) + ".example/");
    // Semicolons stand between pairs, so there is one pair more than semicolons. Four hosts with
    // 50 cookies make 200, far below the overall limit of 3000.
    size_t pairs = header.empty() ? 0 : 1 + std::count(header.begin(), header.end(), ';');
    EXPECT_EQ(pairs, HttpCookieStore::kMaxCookiesPerDomain);
  }
}

}  // namespace
