/*
 * Checks how a request is built, changed and turned into wire bytes, without touching a network. A
 * test makes its requests through Make, changes them with setters, header, body or form calls or a
 * redirect, and then compares getters or the output of Bytes. That output has a fixed order:
 * request line, Host, sorted headers, Content-Length when there is a body, blank line, body. Where
 * a log message matters, a LogCapture is set up before the call that may write it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/net/http_request_impl.h"
#include "tests/support/log_capture.h"
#include "xqt/net/http_request.h"

namespace {

using base::net::CreateHttpRequest;
using base::net::HttpMethod;
using base::net::HttpRequestImpl;

// Whole-output comparisons depend on this exact order, the byte order of the names. Host and the
// closing blank line are left out so that a test can put its Host line before this text and a
// Content-Length after it.
const char kDefaultHeaders[] =
    "Accept: */*\r\n"
    "Accept-Encoding: gzip\r\n"
    "Cache-Control: no-cache\r\n"
    "Content-Type: */*\r\n"
    "Pragma: no-cache\r\n"
    "User-Agent: (XQT/1.0 Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
    "(KHTML, like Gecko) Chrome/70.0.3538.110 Safari/537.36)\r\n";

// The cast relies on CreateHttpRequest making an HttpRequestImpl, whose getters the tests need. A
// null result is reported with its URL but still returned, so callers pass URLs that must be
// accepted.
std::unique_ptr<HttpRequestImpl> Make(const std::string& url,
                                      HttpMethod method = base::net::kHttpGet) {
  std::unique_ptr<base::net::HttpRequest> request = CreateHttpRequest(url, method);
  EXPECT_NE(request, nullptr) << url;
  return std::unique_ptr<HttpRequestImpl>(static_cast<HttpRequestImpl*>(request.release()));
}

// BuildRequestHeader also yields the body, so this is the full message. Copying by iterators keeps
// NUL bytes, at which a C string would end.
std::string Bytes(const HttpRequestImpl& request) {
  auto bytes = request.BuildRequestHeader();
  return std::string(bytes->begin(), bytes->end());
}

TEST(HttpRequestTest, DefaultsOfANewRequest) {
  auto request = Make("https://h");
  EXPECT_EQ(request->connect_timeout_ms(), 30000);
  EXPECT_EQ(request->idle_timeout_ms(), 10000);
  EXPECT_EQ(request->max_follow_ups(), 20u);
  EXPECT_EQ(request->min_pick_body_len(), 0u);
  EXPECT_TRUE(request->https_only());
  EXPECT_FALSE(request->cookie_enabled());
  EXPECT_EQ(request->headers().size(), 6u);
  EXPECT_EQ(Bytes(*request),
            std::string("GET / HTTP/1.1\r\nHost: h\r\n") + kDefaultHeaders + "\r\n");
}

TEST(HttpRequestTest, InvalidUrlsMakeNoRequest) {
  xqt::testing::LogCapture log;
  // An unsupported scheme, an upper-case scheme, a space in the host and an empty text are refused
  // alike, with null and one log line.
  for (const char* url : {"ftp://h/", "HTTP://h/", "http://h st/", ""}) {
    SCOPED_TRACE(url);
    log.Clear();
    EXPECT_EQ(CreateHttpRequest(url, base::net::kHttpGet), nullptr);
    EXPECT_EQ(log.CountStartingWith("Uri is invalid!"), 1u);
  }
}

TEST(HttpRequestTest, CreationLogLeavesOutQueryAndUserInformation) {
  xqt::testing::LogCapture log;
  Make("https://user:secret@h/p?token=abc#frag");
  for (const std::string& message : log.Messages()) {
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("token"), std::string::npos) << message;
  }
  // The comma straight after /p shows that the query and the fragment are both cut off there.
  EXPECT_EQ(log.CountStartingWith("https://h/p, scheme:1, host:h, path:/p"), 1u);
}

// Covers how the URL shapes the first two lines. An empty path becomes a slash even before a
// query, so h?x=1 asks for /?x=1. Host carries the port unless it is the scheme's default: 443 is
// dropped for https, while 8443 and 8080 stay. An IPv6 host keeps its brackets.
TEST(HttpRequestTest, RequestLineCarriesMethodAndTargetButNeverTheFragment) {
  struct Case {
    const char* url;
    int method;
    const char* first_lines;
  } cases[] = {
      {"http://h/a/b?x=1#frag", base::net::kHttpGet, "GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\n"},
      {"http://h?x=1", base::net::kHttpHead, "HEAD /?x=1 HTTP/1.1\r\nHost: h\r\n"},
      {"http://h:8080/p", base::net::kHttpDelete, "DELETE /p HTTP/1.1\r\nHost: h:8080\r\n"},
      {"https://h:443/p", base::net::kHttpPut, "PUT /p HTTP/1.1\r\nHost: h\r\n"},
      {"https://h:8443/p", base::net::kHttpOptions, "OPTIONS /p HTTP/1.1\r\nHost: h:8443\r\n"},
      {"http://[::1]:81/", base::net::kHttpPost, "POST / HTTP/1.1\r\nHost: [::1]:81\r\n"},
      {"http://h/", base::net::kHttpConnect, "CONNECT / HTTP/1.1\r\nHost: h\r\n"},
      {"http://h/", 42, "GET / HTTP/1.1\r\nHost: h\r\n"},
      {"http://h/", -1, "GET / HTTP/1.1\r\nHost: h\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    xqt::testing::LogCapture log;
    auto request = Make(c.url, static_cast<HttpMethod>(c.method));
    EXPECT_EQ(Bytes(*request), std::string(c.first_lines) + kDefaultHeaders + "\r\n");
    // Methods 0 to 6 are known. 42 and -1 fall outside, so they are sent as GET with one warning,
    // and the other cases log none.
    EXPECT_EQ(log.CountStartingWith("Unsupport method!"), c.method < 0 || c.method > 6 ? 1u : 0u);
  }
}

TEST(HttpRequestTest, PlainBodyGetsContentLengthAfterTheHeaders) {
  auto request = Make("http://h/up", base::net::kHttpPost);
  request->SetBody("abc");
  EXPECT_EQ(Bytes(*request), std::string("POST /up HTTP/1.1\r\nHost: h\r\n") + kDefaultHeaders +
                                 "Content-Length: 3\r\n\r\nabc");
  // Bytes, NUL included, and a null pointer empties the body.
  request->SetBody("a\0b", 3);
  EXPECT_EQ(request->body(), std::string("a\0b", 3));
  request->SetBody(nullptr, 5);
  EXPECT_EQ(request->body(), "");
  // An empty body drops the header altogether, even for a POST.
  EXPECT_EQ(Bytes(*request).find("Content-Length"), std::string::npos);
}

TEST(HttpRequestTest, CallerHeadersSortAmongTheDefaults) {
  auto request = Make("http://h/");
  EXPECT_TRUE(request->SetHeader("accept", "text/plain"));
  EXPECT_TRUE(request->SetHeader("X-Trace", "1"));
  EXPECT_TRUE(request->SetHeader("Pragma", "x"));
  EXPECT_EQ(Bytes(*request),
            "GET / HTTP/1.1\r\nHost: h\r\n"
            "Accept: */*\r\n"
            "Accept-Encoding: gzip\r\n"
            "Cache-Control: no-cache\r\n"
            "Content-Type: */*\r\n"
            "Pragma: x\r\n"
            "User-Agent: (XQT/1.0 Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
            "(KHTML, like Gecko) Chrome/70.0.3538.110 Safari/537.36)\r\n"
            "X-Trace: 1\r\n"
            "accept: text/plain\r\n"
            "\r\n");
}

// A CR, LF or NUL in a value, or a name that is empty or holds a space, a colon or a control
// character, would change how the receiver splits the request. SetHeader answers false and must
// leave the request as it was.
TEST(HttpRequestTest, HeadersThatWouldBreakTheRequestAreRefused) {
  struct Case {
    std::string name;
    std::string value;
  } cases[] = {
      {"X-A", "1\r\nEvil: 1"},
      {"X-A", "1\nEvil: 1"},
      {"X-A", "1\rx"},
      {"X-A", std::string("a\0b", 3)},
      {"X\r\nEvil", "1"},
      {"Bad Name", "1"},
      {"Bad:Name", "1"},
      {"", "1"},
      {std::string("X\0", 2), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.value);
    auto request = Make("http://h/");
    std::string before = Bytes(*request);
    EXPECT_FALSE(request->SetHeader(c.name, c.value));
    EXPECT_EQ(Bytes(*request), before);
  }
  auto request = Make("http://h/");
  EXPECT_TRUE(request->SetHeader("X-Empty", ""));
  EXPECT_TRUE(request->SetHeader("X-Tab", "a\tb"));
  EXPECT_NE(Bytes(*request).find("X-Empty: \r\nX-Tab: a\tb\r\n"), std::string::npos);
}

// Host and Content-Length are matched in any letter case and kept out of the sorted headers,
// because two of either would make the message ambiguous. The caller's Host replaces the one from
// the URL, but the length is computed from the body.
TEST(HttpRequestTest, HostAndContentLengthAreWrittenOnce) {
  auto request = Make("http://10.0.0.1:8080/", base::net::kHttpPost);
  EXPECT_TRUE(request->SetHeader("host", "svc.example"));
  EXPECT_TRUE(request->SetHeader("Content-Length", "99"));
  request->SetBody("hello");
  std::string bytes = Bytes(*request);
  EXPECT_EQ(bytes.substr(0, bytes.find("Accept")), "POST / HTTP/1.1\r\nHost: svc.example\r\n");
  EXPECT_EQ(bytes.find("host:"), std::string::npos);
  EXPECT_EQ(bytes.find("99"), std::string::npos);
  EXPECT_NE(bytes.find("Content-Length: 5\r\n\r\nhello"), std::string::npos);
  // A caller's Content-Length without a body says 0, never a length the
  // server would wait for.
  auto empty = Make("http://h/", base::net::kHttpPost);
  empty->SetHeader("content-length", "12");
  EXPECT_NE(Bytes(*empty).find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
}

// Once a part has been added, the form is what gets sent, and the plain body is ignored though it
// was set first. Both parts share one boundary, and the closing delimiter stands once, after the
// last part.
TEST(HttpRequestTest, MultipartLayoutAndFormBodyWinsOverPlainBody) {
  auto request = Make("http://h/form", base::net::kHttpPost);
  request->SetBody("ignored");
  EXPECT_TRUE(request->AddFormData("XyZ", "a", "1"));
  EXPECT_TRUE(request->AddFileData("XyZ", "f", "n.bin", std::string("\x00\x01\xff", 3)));
  const std::string form =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"a\"\r\n"
      "\r\n"
      "1\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"f\"; filename=\"n.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n" +
      std::string("\x00\x01\xff", 3) +
      "\r\n"
      "--XyZ--\r\n";
  EXPECT_EQ(request->form_body(), form);
  EXPECT_EQ(Bytes(*request), std::string("POST /form HTTP/1.1\r\nHost: h\r\n") + kDefaultHeaders +
                                 "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" +
                                 form);
}

// A boundary must have 1 to 70 characters and hold no quote or line break. Names and file names
// may not hold a quote, CR, LF or NUL, which would end the quoted text or the header line. Content
// may not hold a line that begins with the delimiter; its first byte counts as a line start,
// because a blank line precedes it.
TEST(HttpRequestTest, FormPartsThatWouldBreakTheFormAreRefused) {
  struct Case {
    std::string boundary, name, file_name, content;
    bool field_refused;  // the same boundary, name and content as a field
  } cases[] = {
      {"", "a", "n", "1", true},
      {std::string(71, 'b'), "a", "n", "1", true},
      {"XyZ\r\n", "a", "n", "1", true},
      {"Xy\"Z", "a", "n", "1", true},
      {"XyZ", "a\r\nContent-Type: x", "n", "1", true},
      {"XyZ", "a\"; filename=\"x", "n", "1", true},
      {"XyZ", std::string("a\0", 2), "n", "1", true},
      {"XyZ", "a", "", "text\r\n--XyZ--\r\n", true},
      {"XyZ", "a", "n", "--XyZ\r\nmore", true},
      {"XyZ", "f", "n\r\n.bin", "data", false},
      {"XyZ", "f", "n\".bin", "data", false},
      {"XyZ", "f", std::string("n\0", 2), "data", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boundary + "|" + c.name + "|" + c.file_name + "|" + c.content);
    auto file = Make("http://h/", base::net::kHttpPost);
    EXPECT_FALSE(file->AddFileData(c.boundary, c.name, c.file_name, c.content));
    EXPECT_EQ(file->form_body(), "");
    auto field = Make("http://h/", base::net::kHttpPost);
    // A field has no file name, so the last three cases, bad in that alone, are accepted here.
    EXPECT_EQ(field->AddFormData(c.boundary, c.name, c.content), !c.field_refused);
  }
  // The boundary text elsewhere in a value is harmless.
  auto request = Make("http://h/", base::net::kHttpPost);
  EXPECT_TRUE(request->AddFormData(std::string(70, 'b'), "a", "XyZ and --XyZ inline"));
}

TEST(HttpRequestTest, SettersKeepTheirValues) {
  xqt::testing::LogCapture log;
  auto request = Make("http://h/");
  // 0x200000 is 2097152 and draws no warning. The larger 3000000 does, but the warning neither
  // rejects nor clamps it.
  request->SetMinPickBodyLen(0x200000);
  EXPECT_EQ(log.CountStartingWith("min pick body len is too large:"), 0u);
  request->SetMinPickBodyLen(3000000);
  EXPECT_EQ(request->min_pick_body_len(), 3000000u);
  EXPECT_EQ(log.CountStartingWith("min pick body len is too large:3000000"), 1u);
  request->SetConnectTimeout(5);
  request->SetIdleTimeout(6);
  // The count is unsigned, so -1 wraps to the largest 32-bit value.
  request->SetMaxFollowUps(-1);
  request->SetHttpsOnly(false);
  request->SetEnableCookie(true);
  EXPECT_EQ(request->connect_timeout_ms(), 5);
  EXPECT_EQ(request->idle_timeout_ms(), 6);
  EXPECT_EQ(request->max_follow_ups(), 0xFFFFFFFFu);
  EXPECT_FALSE(request->https_only());
  EXPECT_TRUE(request->cookie_enabled());
}

// Credentials follow a redirect only while scheme, host and port all stay the same. Host letter
// case does not count, so H equals h, but port 8443 or a move from http to https makes another
// origin. A relative location is resolved against the current URL: c?x=1 from /a/b gives /a/c?x=1,
// and //other/z keeps the scheme.
TEST(HttpRequestTest, RedirectResolvesLocationAndDropsCredentialsAcrossOrigins) {
  struct Case {
    const char* from;
    const char* location;
    const char* to;
    bool credentials_kept;
  } cases[] = {
      {"https://h/a/b", "c?x=1", "https://h/a/c?x=1", true},
      {"https://h/a/b", "/d", "https://h/d", true},
      {"https://h/a", "https://H/z", "https://H/z", true},
      {"https://h/a", "https://other/z", "https://other/z", false},
      {"https://h/a", "//other/z", "https://other/z", false},
      {"https://h/a", "https://h:8443/z", "https://h:8443/z", false},
      {"http://h/a", "https://h/z", "https://h/z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
    auto request = Make(c.from);
    request->SetHeader("Authorization", "Bearer t");
    // The lower-case name checks that dropping a header does not depend on letter case.
    request->SetHeader("proxy-authorization", "Basic p");
    request->SetHeader("Cookie", "s=1");
    request->SetHeader("X-Keep", "1");
    EXPECT_EQ(request->FollowRedirect(c.location, 302), HttpRequestImpl::Redirect::kFollowed);
    EXPECT_EQ(request->url().GetUrl(), c.to);
    std::string bytes = Bytes(*request);
    EXPECT_EQ(bytes.find("Bearer t") != std::string::npos, c.credentials_kept);
    EXPECT_EQ(bytes.find("Basic p") != std::string::npos, c.credentials_kept);
    EXPECT_EQ(bytes.find("Cookie: s=1") != std::string::npos, c.credentials_kept);
    EXPECT_NE(bytes.find("X-Keep: 1"), std::string::npos);
  }
}

TEST(HttpRequestTest, RedirectMethodsAndRefusals) {
  // 302 keeps the method and body; 303 turns it into a GET without body.
  auto post = Make("http://h/a", base::net::kHttpPost);
  post->SetBody("abc");
  post->SetHeader("Content-Type", "application/json");
  ASSERT_EQ(post->FollowRedirect("/b", 302), HttpRequestImpl::Redirect::kFollowed);
  EXPECT_EQ(post->method(), base::net::kHttpPost);
  EXPECT_EQ(post->body(), "abc");
  ASSERT_EQ(post->FollowRedirect("/c", 303), HttpRequestImpl::Redirect::kFollowed);
  EXPECT_EQ(Bytes(*post), std::string("GET /c HTTP/1.1\r\nHost: h\r\n") + kDefaultHeaders + "\r\n");

  auto form = Make("http://h/a", base::net::kHttpPut);
  form->AddFormData("B", "a", "1");
  ASSERT_EQ(form->FollowRedirect("/c", 303), HttpRequestImpl::Redirect::kFollowed);
  EXPECT_EQ(form->method(), base::net::kHttpGet);
  EXPECT_EQ(form->form_body(), "");

  // HEAD stays HEAD on a 303, since turning it into GET would ask for a body.
  auto head = Make("http://h/a", base::net::kHttpHead);
  ASSERT_EQ(head->FollowRedirect("/c", 303), HttpRequestImpl::Redirect::kFollowed);
  EXPECT_EQ(head->method(), base::net::kHttpHead);

  // https to http is refused while https-only is set; nothing changes.
  auto secure = Make("https://h/a");
  EXPECT_EQ(secure->FollowRedirect("http://h/a", 302), HttpRequestImpl::Redirect::kInsecure);
  EXPECT_EQ(secure->url().GetUrl(), "https://h/a");
  secure->SetHttpsOnly(false);
  EXPECT_EQ(secure->FollowRedirect("http://h/a", 302), HttpRequestImpl::Redirect::kFollowed);

  // One request serves the four refusals, because a refused location must leave the URL as it was.
  // The mailto case has a scheme of its own and so is not read as a relative path, and ftp counts
  // as invalid rather than insecure.
  auto plain = Make("https://h/a");
  for (const char* bad : {"", "ftp://h/x", "http://h st/", "mailto:x@y"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(plain->FollowRedirect(bad, 302), HttpRequestImpl::Redirect::kInvalidLocation);
    EXPECT_EQ(plain->url().GetUrl(), "https://h/a");
  }
}

}  // namespace
