/*
 * Feeds hand-written HTTP responses to HttpResponseParser, which fills an HttpResponseImpl, and
 * checks the status, headers, body and reuse decision that come out. Feed runs one response
 * through a new parser in given pieces and gathers the results in an Outcome; RunEverySlicing
 * repeats that with many cuts and expects them to match the uncut run. Other tests drive the
 * record, ParseContentLength or the parser directly. The cookie test uses a store shared by the
 * whole process, so it clears it first.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/net/http_response_impl.h"
#include "core/net/http_response_parser.h"
#include "tests/support/gzip.h"
#include "tests/support/log_capture.h"
#include "xqt/net/http_cookie_store.h"
#include "xqt/net/url.h"

namespace {

using base::net::HttpResponseImpl;
using base::net::HttpResponseParser;
using Status = HttpResponseParser::Status;

// A whole gzip member.
std::string Gzip(const std::string& plain) {
  return xqt::testing::GzipMembers({plain});
}

// The head must end with the line break of its last line and must not hold the blank line, which
// is added here. For a compressed body the length counts the compressed bytes.
std::string Response(const std::string& head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Copies what the tests compare, since the response and the parser end with the Feed call that
// made them.
struct Outcome {
  Status status = Status::kNeedMore;
  int code = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  int64_t content_length = 0;
  int64_t received = 0;
  bool keep_alive = false;
  int headers_reports = 0;
  std::string error;
};

// Feeds `wire` in pieces of the given sizes (the rest in one piece), taking
// the body after every call as a delegate would; then the close when asked.
Outcome Feed(const std::string& wire,
             const std::vector<size_t>& pieces,
             bool close,
             HttpResponseParser::Options options = {}) {
  HttpResponseImpl response;
  HttpResponseParser parser(&response, options);
  Outcome outcome;
  auto take = [&](const HttpResponseParser::Progress& progress) {
    outcome.headers_reports += progress.headers_completed;
    // This holds because the body is taken after each call. Bytes left from an earlier call would
    // make the size positive even when nothing was added.
    EXPECT_EQ(progress.body_added, response.GetBodySize() > 0);
    auto body = response.TakeBody();
    outcome.body.append(body->begin(), body->end());
    outcome.status = progress.status;
  };
  size_t at = 0;
  for (size_t piece : pieces) {
    if (at >= wire.size())
      break;
    piece = std::min(piece, wire.size() - at);
    take(parser.Feed(wire.data() + at, piece));
    at += piece;
  }
  if (at < wire.size())
    take(parser.Feed(wire.data() + at, wire.size() - at));
  if (close)
    take(parser.FeedEof());
  EXPECT_EQ(outcome.status, parser.status());
  outcome.code = response.GetCode();
  outcome.headers = response.GetHeaders();
  outcome.content_length = response.GetContentLength();
  outcome.received = response.GetReceivedLength();
  outcome.keep_alive = parser.KeepAlive();
  outcome.error = parser.error();
  return outcome;
}

std::vector<std::vector<size_t>> Slicings(size_t size) {
  std::vector<std::vector<size_t>> slicings;
  slicings.push_back(std::vector<size_t>(size, 1));  // byte by byte
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    std::vector<size_t> pieces;
    for (size_t total = 0; total < size;) {
      // One to 23 bytes, never zero, so the loop ends. The sum may pass size, as 20 + 9 does for
      // 25, so whoever feeds the pieces has to clamp the last one.
      size_t piece = 1 + random() % 23;
      pieces.push_back(piece);
      total += piece;
    }
    slicings.push_back(pieces);
  }
  return slicings;
}

// The same outcome whole and cut anywhere.
Outcome RunEverySlicing(const std::string& wire,
                        bool close,
                        HttpResponseParser::Options options = {}) {
  // The uncut run is the reference for 21 cut ones, one byte by byte and 20 random. Callers check
  // just the returned reference, and the comparisons below carry that over to the cuts.
  Outcome whole = Feed(wire, {}, close, options);
  for (const auto& pieces : Slicings(wire.size())) {
    Outcome sliced = Feed(wire, pieces, close, options);
    EXPECT_EQ(sliced.status, whole.status);
    if (whole.status == Status::kFailed)
      continue;  // how much body came before the fault depends on the cuts
    EXPECT_EQ(sliced.code, whole.code);
    EXPECT_EQ(sliced.headers, whole.headers);
    EXPECT_EQ(sliced.body, whole.body);
    EXPECT_EQ(sliced.keep_alive, whole.keep_alive);
    EXPECT_EQ(sliced.headers_reports, whole.headers_reports);
  }
  return whole;
}

TEST(HttpResponseTest, RecordKeepsBodyHeadersAndCoding) {
  HttpResponseImpl response;
  EXPECT_EQ(response.GetCode(), 200);
  EXPECT_EQ(response.GetDetailCode(), 0);
  // With nothing received the result is an empty body rather than null.
  auto none = response.TakeBody();
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->empty());

  EXPECT_TRUE(response.AddResponseData("abc", 3));
  EXPECT_TRUE(response.AddResponseData("de", 2));
  EXPECT_EQ(response.GetBodySize(), 5u);
  auto body = response.TakeBody();
  EXPECT_EQ(std::string(body->begin(), body->end()), "abcde");
  EXPECT_EQ(response.GetBodySize(), 0u);
  EXPECT_EQ(response.GetReceivedLength(), 5);
  EXPECT_TRUE(response.AddResponseData("f", 1));
  EXPECT_EQ(response.TakeBody()->size(), 1u);
  // Taking the body resets its size but not the running total: 5 + 1 = 6.
  EXPECT_EQ(response.GetReceivedLength(), 6);

  response.AddHeader("x-a", "1");
  EXPECT_EQ(response.GetHeader("X-A"), "1");
  EXPECT_EQ(response.GetHeader("x-a"), "1");
  EXPECT_EQ(response.GetHeader("missing"), "");
  // Missing headers share one empty string that belongs to no single response, which is why its
  // address is the same for the temporary here.
  EXPECT_EQ(&response.GetHeader("missing"), &HttpResponseImpl().GetHeader("other"));
}

// 0 stands for no coding, 1 for exactly gzip and 254 for another value, so GZIP counts as a
// different coding. The first read fixes the answer, even an answer of 0; a header added later has
// no effect, so headers must be in place before that read.
TEST(HttpResponseTest, ContentCodingIsReadOnceAndExactly) {
  struct Case {
    const char* value;
    uint8_t coding;
  } cases[] = {{nullptr, 0}, {"gzip", 1}, {"GZIP", 254}, {"deflate", 254}, {"gzip, br", 254}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    HttpResponseImpl response;
    if (c.value)
      response.AddHeader("content-encoding", c.value);
    EXPECT_EQ(response.GetContentEncoding(), c.coding);
    response.AddHeader("content-encoding", "later");
    EXPECT_EQ(response.GetContentEncoding(), c.coding);
  }
}

// Text that does not parse gives 0, so a 0 does not prove that the header held a zero. A single
// fraction is cut off, as 12.5 gives 12, while 1.2.3, a leading space or a second sign gives 0.
// Values beyond the int64 range also give 0 instead of wrapping or clamping. The parser is
// stricter and fails a response whose length is abc.
TEST(HttpResponseTest, ContentLengthValues) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"0", 0},
      {"12", 12},
      {"12.5", 12},
      {"-3", -3},
      {"1-2", 0},
      {"abc", 0},
      {"", 0},
      {"1.2.3", 0},
      {" 5", 0},
      {"--1", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::net::ParseContentLength(c.text), c.value);
  }
}

TEST(HttpResponseTest, HeldBodyIsLoggedOnceLargeAndRefusedBeyondItsLimit) {
  xqt::testing::LogCapture log;
  HttpResponseImpl response;
  std::string piece(0x100000, 'x');
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(response.AddResponseData(piece.data(), piece.size()));
  // One warning for the 4 MiB together, not one for each add past the mark.
  EXPECT_EQ(log.CountStartingWith("response_data to pick len too large:"), 1u);
  // The size is checked before a byte is read.
  EXPECT_FALSE(response.AddResponseData(piece.data(), HttpResponseImpl::kMaxHeldBody));
  EXPECT_EQ(response.GetBodySize(), 4u * piece.size());
  EXPECT_EQ(response.GetReceivedLength(), 4 * static_cast<int64_t>(piece.size()));
}

TEST(HttpResponseParserTest, ResponsesParseTheSameWholeAndInPieces) {
  // These 5004 bytes shrink to very few, so a small piece of input inflates to much output; the
  // tail shows that the end is not lost.
  const std::string gzip_plain = std::string(5000, 'z') + "tail";
  struct Case {
    const char* name;
    std::string wire;
    bool close;
    int code;
    std::string body;
    // An HTTP/1.1 response leaves the connection reusable unless it says Connection: close. The
    // HTTP/1.0 body has no length and runs to the close, so no connection is left to reuse.
    bool keep_alive;
    std::map<std::string, std::string> some_headers;
    std::vector<std::string> absent_headers = {};
  } cases[] = {
      {"keep-alive 200",
       Response("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX-Id: 7\r\n", "hello"),
       false,
       200,
       "hello",
       true,
       {{"connection", "keep-alive"}, {"x-id", "7"}, {"content-length", "5"}}},
      {"connection close",
       Response("HTTP/1.1 200 OK\r\nConnection: close\r\n", "bye"),
       false,
       200,
       "bye",
       false,
       {{"connection", "close"}}},
      {"no reason phrase", Response("HTTP/1.1 404\r\n", "nf"), false, 404, "nf", true, {}},
      // Trailers are not headers: none replaces or adds to them.
      {"chunked with trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Id: 7\r\n\r\n4\r\nWiki\r\n5\r\n"
       "pedia\r\n0\r\nX-Trailer: t\r\nX-Id: 8\r\nContent-Length: 99\r\nContent-Encoding: gzip\r\n"
       "Location: /x\r\n\r\n",
       false,
       200,
       "Wikipedia",
       true,
       {{"transfer-encoding", "chunked"}, {"x-id", "7"}},
       {"x-trailer", "content-length", "content-encoding", "location"}},
      {"body to the close",
       "HTTP/1.0 200 OK\r\nServer: old\r\n\r\nuntil close",
       true,
       200,
       "until close",
       false,
       {{"server", "old"}}},
      {"interim 100 skipped",
       "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n" + Response("HTTP/1.1 201 Created\r\n", "c"),
       false,
       201,
       "c",
       true,
       {}},
      {"204 without body",
       "HTTP/1.1 204 No Content\r\nX: y\r\n\r\n",
       false,
       204,
       "",
       true,
       {{"x", "y"}}},
      {"repeated header, last casing wins",
       Response("HTTP/1.1 200 OK\r\nX-Dup: first\r\nx-dup: second\r\n", ""),
       false,
       200,
       "",
       true,
       {{"x-dup", "second"}}},
      {"gzip inflated",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", Gzip(gzip_plain)),
       false,
       200,
       gzip_plain,
       true,
       {{"content-encoding", "gzip"}}},
      {"gzip of two members",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n",
                xqt::testing::GzipMembers({gzip_plain, "second", ""})),
       false,
       200,
       gzip_plain + "second",
       true,
       {}},
      {"gzip chunked",
       [&] {
         std::string z = Gzip("chunked gzip");
         // The chunk size is written as two hex digits, so the gzip data must stay below 256
         // bytes. A size of 32, for example, gives 32 >> 4 = 2 and 32 & 15 = 0, written as 20.
         return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                std::string(1, "0123456789abcdef"[z.size() >> 4 & 15]) +
                std::string(1, "0123456789abcdef"[z.size() & 15]) + "\r\n" + z + "\r\n0\r\n\r\n";
       }(),
       false,
       200,
       "chunked gzip",
       true,
       {}},
      {"GZIP is another coding",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\n", "raw"),
       false,
       200,
       "raw",
       true,
       {}},
      {"gzip header with empty body",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", ""),
       false,
       200,
       "",
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = RunEverySlicing(c.wire, c.close);
    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.error;
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.body, c.body);
    // Counts the body after dechunking and inflating, not the bytes on the wire: the first gzip
    // case gives 5004.
    EXPECT_EQ(outcome.received, static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(outcome.keep_alive, c.keep_alive);
    EXPECT_EQ(outcome.headers_reports, 1);
    for (const auto& [name, value] : c.some_headers) {
      auto found = outcome.headers.find(name);
      ASSERT_NE(found, outcome.headers.end()) << name;
      EXPECT_EQ(found->second, value);
    }
    // Headers of the interim response must not mix with those of the final one, nor be reported on
    // their own.
    EXPECT_EQ(outcome.headers.count("x-interim"), 0u);
    for (const std::string& name : c.absent_headers)
      EXPECT_EQ(outcome.headers.count(name), 0u) << name;
  }
}

TEST(HttpResponseParserTest, ContentLengthIsReadAtTheHeaders) {
  Outcome outcome = RunEverySlicing(Response("HTTP/1.1 200 OK\r\n", "12345"), false);
  EXPECT_EQ(outcome.content_length, 5);
  EXPECT_EQ(RunEverySlicing("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false)
                .content_length,
            0);
}

// The text alone cannot tell that no body follows, so the parser is told by head_request. Without
// it the announced 10 bytes would be awaited. The length is still reported.
TEST(HttpResponseParserTest, HeadResponseHasNoBody) {
  HttpResponseParser::Options options;
  options.head_request = true;
  Outcome outcome =
      RunEverySlicing("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false, options);
  EXPECT_EQ(outcome.status, Status::kComplete);
  EXPECT_EQ(outcome.content_length, 10);
  EXPECT_EQ(outcome.body, "");
  EXPECT_TRUE(outcome.keep_alive);
}

// Some faults show in the bytes themselves. Plain truncation shows only when the peer closes, as
// until then the parser just needs more; those cases set close. The cut gzip bodies need no close:
// their Content-Length matches the cut data, so the body ends while the gzip stream does not.
TEST(HttpResponseParserTest, BadOrTruncatedResponsesFail) {
  // Cutting 4 bytes off the end takes half of the 8-byte gzip trailer, leaving the checksum but
  // not the length. The 12 bytes used as a second member hold little more than the 10-byte gzip
  // header.
  std::string zipped = Gzip(std::string(20000, 'q') + "random-ish 1234567890");
  struct Case {
    const char* name;
    std::string wire;
    bool close;
  } cases[] = {
      {"not http", "HELLO WORLD\r\n\r\n", false},
      {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n", false},
      {"status code of one digit", "HTTP/1.1 0 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"status code of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"status code of four digits", "HTTP/1.1 0200\r\nContent-Length: 0\r\n\r\n", false},
      {"final status of two digits after an interim one",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"header line without colon", "HTTP/1.1 200 OK\r\nNoColonHere\r\n\r\n", false},
      {"NUL in header value", std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27), false},
      {"bad content length", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", false},
      {"two content lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       false},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
      {"bad gzip body",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "this is not gzip data"), false},
      {"gzip cut short",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n",
                zipped.substr(0, zipped.size() / 2)),
       false},
      {"gzip without its trailer",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n",
                zipped.substr(0, zipped.size() - 4)),
       false},
      {"gzip with garbage after its member",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", zipped + "garbage"), false},
      {"gzip with a zero byte after its member",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", zipped + std::string(1, '\0')),
       false},
      {"gzip whose second member is cut short",
       Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", zipped + zipped.substr(0, 12)),
       false},
      {"body cut by the close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", true},
      {"chunked cut by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       true},
      {"headers cut by the close", "HTTP/1.1 200 OK\r\nX-Long: abc", true},
      {"status line cut by the close", "HTTP/1.1 20", true},
      {"only an interim response before the close", "HTTP/1.1 100 Continue\r\n\r\n", true},
      {"headers beyond 80 KiB",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(90 * 1024, 'b') + "\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = RunEverySlicing(c.wire, c.close);
    EXPECT_EQ(outcome.status, Status::kFailed);
    EXPECT_FALSE(outcome.error.empty());
    // After a failure it is unknown where a next response would begin, so the connection must not
    // be reused.
    EXPECT_FALSE(outcome.keep_alive);
  }
}

TEST(HttpResponseParserTest, FailuresAreFinalAndNamed) {
  xqt::testing::LogCapture log;
  HttpResponseImpl response;
  HttpResponseParser parser(&response, {});
  std::string wire = Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "garbage!");
  EXPECT_EQ(parser.Feed(wire.data(), wire.size()).status, Status::kFailed);
  EXPECT_EQ(parser.error(), "bad gzip body");
  EXPECT_EQ(
      log.CountStartingWith("HttpClientImpl::OnParseBody error: uncompress gzip data failed!"), 1u);
  EXPECT_EQ(log.CountStartingWith("Parse error:"), 1u);
  // A well-formed response after the failure must not revive the parser, and the first error text
  // stays.
  std::string more = Response("HTTP/1.1 200 OK\r\n", "ok");
  EXPECT_EQ(parser.Feed(more.data(), more.size()).status, Status::kFailed);
  EXPECT_EQ(parser.FeedEof().status, Status::kFailed);
  EXPECT_EQ(parser.error(), "bad gzip body");

  HttpResponseImpl other;
  HttpResponseParser http_error(&other, {});
  EXPECT_EQ(http_error.Feed("XTTP/1.1", 8).status, Status::kFailed);
  // Syntax faults carry the HTTP parser library's own error name, unlike the plain text used for
  // gzip and size faults.
  EXPECT_EQ(http_error.error(), "HPE_INVALID_CONSTANT");
}

// A close with no byte received stays at kNeedMore rather than kFailed, and started() is false, so
// a caller can tell a connection that gave no answer from a response cut short, such as the cut
// status line above. An empty feed does not count as a start either.
TEST(HttpResponseParserTest, CloseBeforeAnyByteIsNoAnswer) {
  HttpResponseImpl response;
  HttpResponseParser parser(&response, {});
  EXPECT_EQ(parser.FeedEof().status, Status::kNeedMore);
  EXPECT_FALSE(parser.started());
  EXPECT_EQ(parser.Feed("", 0).status, Status::kNeedMore);
  EXPECT_FALSE(parser.started());
}

TEST(HttpResponseParserTest, BytesAfterTheResponseAreNotReadAndForbidReuse) {
  // The header asks for keep-alive, so the extra bytes alone must turn KeepAlive() off.
  std::string wire = Response("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n", "one");
  std::string extra = "HTTP/1.1 200 OK\r\n";
  for (const auto& pieces : Slicings(wire.size() + extra.size())) {
    HttpResponseImpl response;
    HttpResponseParser parser(&response, {});
    std::string all = wire + extra;
    size_t at = 0;
    for (size_t piece : pieces) {
      if (at >= all.size())
        break;
      piece = std::min(piece, all.size() - at);
      parser.Feed(all.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(parser.status(), Status::kComplete);
    // The 17 extra bytes are counted whether they came in the piece that ended the body or in
    // later ones.
    EXPECT_EQ(parser.trailing_bytes(), extra.size());
    EXPECT_FALSE(parser.KeepAlive());
    auto body = response.TakeBody();
    EXPECT_EQ(std::string(body->begin(), body->end()), "one");
  }
}

TEST(HttpResponseParserTest, BodyBeyondTheHeldLimitFails) {
  // A gzip body that inflates far beyond its size: 300 MiB of zeros.
  z_stream stream{};
  // Window bits 31 is 15 plus 16: the largest window, with a gzip wrapper instead of a zlib one.
  ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(1 << 20, '\0');
  std::string zipped;
  std::vector<Bytef> out(1 << 16);
  for (int i = 0; i < 300; ++i) {
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(zeros.size());
    // A full output buffer may mean that more is waiting, so deflate runs until it leaves room.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, i == 299 ? Z_FINISH : Z_NO_FLUSH);
      zipped.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  std::string wire = Response("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", zipped);
  HttpResponseImpl response;
  HttpResponseParser parser(&response, {});
  // One call receives everything and no body is taken in between, so the limit has to act while
  // inflating, not after.
  EXPECT_EQ(parser.Feed(wire.data(), wire.size()).status, Status::kFailed);
  EXPECT_EQ(parser.error(), "response body too large");
  EXPECT_LE(response.GetBodySize(), HttpResponseImpl::kMaxHeldBody);
}

TEST(HttpResponseParserTest, SetCookieGoesToTheStoreOnlyWhenAsked) {
  base::net::HttpCookieStore::GetInstance()->Clear();
  std::string wire = Response(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nset-cookie: b=2\r\nSET-COOKIE: c=3\r\n", "");
  // Default options give no cookie_url, so nothing is stored, as the empty Cookie header below
  // shows.
  Feed(wire, {}, false);
  auto url = base::net::URL::From("http://cookies.test/dir/page");
  EXPECT_EQ(base::net::HttpCookieStore::GetInstance()->GetCookieHeader(*url), "");

  HttpResponseParser::Options options;
  options.cookie_url = "http://cookies.test/dir/page";
  // The cuts fall at 7, 10 and 21 bytes. The status line takes 17, so the last cut splits the
  // first Set-Cookie name after its fourth character.
  Outcome outcome = Feed(wire, {7, 3, 11}, false, options);
  EXPECT_EQ(outcome.headers["set-cookie"], "c=3");
  // The longer path comes first. b and c got the default path /dir from the URL's directory, so
  // they precede a, whose path is /; cookies with equal paths keep their order of arrival.
  EXPECT_EQ(base::net::HttpCookieStore::GetInstance()->GetCookieHeader(*url), "b=2; c=3; a=1");
  // Default path /dir: not sent above it.
  EXPECT_EQ(base::net::HttpCookieStore::GetInstance()->GetCookieHeader(
                *base::net::URL::From("http://cookies.test/")),
            "a=1");
}

}  // namespace
