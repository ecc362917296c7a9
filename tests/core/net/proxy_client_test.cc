// The SOCKS5 and HTTP CONNECT clients: their bytes against a recording
// host, and their handshakes against microsocks and tinyproxy; the proxy
// setting.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/net_router/http_proxy_client_impl.h"
#include "core/net/net_router/net_router_client.h"
#include "core/net/net_router/socks5_client_impl.h"
#include "core/threading/looper_checker.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/net/test_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/require_program.h"
#include "tests/support/temp_dir.h"
#include "xqt/net/proxy_setting.h"
#include "xqt/utils/crypto.h"

namespace base::net {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that numbers and characters can be mixed in one list, as in {1, 2, 'a', 'b'}; each
// value is cut to its low 8 bits.
Bytes B(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values)
    bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

std::string S(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// type 1 selects the SOCKS5 client and 2 the HTTP CONNECT client. host and port name the target to
// reach in the client tests; the proxy itself is whatever the host object stands for.
ProxyInfo Target(int type,
                 const std::string& host,
                 uint16_t port,
                 const std::string& user = "",
                 const std::string& password = "") {
  ProxyInfo info;
  info.type = type;
  info.host = host;
  info.port = port;
  info.user = user;
  info.password = password;
  return info;
}

// Keeps what a client sends and how it ends.
class RecordingHost : public NetRouterClient::Host {
 public:
  // Stores a copy per call, so the tests can check both the bytes and how many separate sends
  // there were.
  void SendData(std::shared_ptr<Bytes> bytes) override { sent.push_back(*bytes); }
  void OnProxyHandshakeFailed() override { ++failed; }
  // Counted rather than flagged, so that a verdict reported twice makes a test fail.
  void OnProxyHandshakeDone(std::string tunnel_bytes) override {
    ++done;
    tunnel += tunnel_bytes;
  }

  std::vector<Bytes> sent;
  int failed = 0;
  int done = 0;
  std::string tunnel;  // handed on with done
};

void Feed(NetProxyClient& client, const Bytes& bytes) {
  client.OnData(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

const Bytes kReplyIpv4 = B({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});

TEST(Socks5ClientTest, GreetingOffersOneMethodByCredentials) {
  struct Case {
    const char* user;
    const char* password;
    int method;
  };
  // Method 2 (user and password) is offered only when both are set; one alone falls back to method
  // 0, no authentication.
  const Case cases[] = {
      {"", "", 0x00}, {"user", "", 0x00}, {"", "secret", 0x00}, {"user", "secret", 0x02}};
  for (const Case& c : cases) {
    RecordingHost host;
    Socks5ClientImpl client(Target(1, "example.org", 443, c.user, c.password), &host);
    client.Connect();
    ASSERT_EQ(host.sent.size(), 1u);
    // Version 5, one method on offer, then that method.
    EXPECT_EQ(host.sent[0], B({5, 1, c.method}));
    client.Connect();  // a second start sends nothing
    EXPECT_EQ(host.sent.size(), 1u);
  }
}

TEST(Socks5ClientTest, ConnectRequestCarriesTheTargetByAddressType) {
  struct Case {
    const char* host;
    Bytes address;
  };
  // An IPv4 literal becomes type 1 with 4 bytes and an IPv6 literal type 4 with 16 bytes. Any
  // other text goes out as type 3 with a length byte, here 9 for "localhost", and is left to the
  // proxy to resolve.
  const Case cases[] = {
      {"10.1.2.3", B({1, 10, 1, 2, 3})},
      {"::1", B({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"localhost", B({3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    RecordingHost host;
    Socks5ClientImpl client(Target(1, c.host, 0x1bb), &host);
    client.Connect();
    // Version 5 with method 0 chosen: no login step, so the connect request is the second thing
    // sent.
    Feed(client, B({5, 0}));
    ASSERT_EQ(host.sent.size(), 2u);
    // Version 5, command 1 (connect), a reserved 0; the address and then the port follow. Port
    // 0x1bb (443) goes out high byte first, as 01 bb.
    Bytes expected = B({5, 1, 0});
    expected.insert(expected.end(), c.address.begin(), c.address.end());
    expected.push_back(0x01);
    expected.push_back(0xbb);
    EXPECT_EQ(host.sent[1], expected);
    // Sending the request is not the end; the handshake is done only after the proxy's reply.
    EXPECT_EQ(host.done, 0);
  }
}

TEST(Socks5ClientTest, UserAndPasswordGoFirstWhenTheProxyAsks) {
  RecordingHost host;
  Socks5ClientImpl client(Target(1, "10.0.0.1", 80, "ab", "xyz"), &host);
  client.Connect();
  Feed(client, B({5, 2}));
  ASSERT_EQ(host.sent.size(), 2u);
  // The login message has its own version 1, then each text after its length: 2 for "ab", 3 for
  // "xyz".
  EXPECT_EQ(host.sent[1], B({1, 2, 'a', 'b', 3, 'x', 'y', 'z'}));
  // Login version 1 with status 0 means accepted; only then may the connect request, which starts
  // with 5, go out.
  Feed(client, B({1, 0}));
  ASSERT_EQ(host.sent.size(), 3u);
  EXPECT_EQ(host.sent[2][0], 5);
  Feed(client, kReplyIpv4);
  EXPECT_EQ(host.done, 1);
  EXPECT_EQ(host.failed, 0);
  EXPECT_EQ(client.step(), Socks5ClientImpl::kStepTunnel);
}

#if XQT_DCHECK_IS_ON
// A handshake belongs to its transport's thread: a proxy's bytes handed in
// from another thread stop a debug build, for either kind of client.
TEST(ProxyClientThreadTest, BytesFromAnotherThreadAbort) {
  // In this style the dying child runs the test binary again from the start instead of going on
  // from a bare fork, which is the dependable way when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int type : {1, 2}) {
    RecordingHost host;
    std::unique_ptr<NetProxyClient> client = CreateProxyClient(Target(type, "10.0.0.1", 80), &host);
    ASSERT_NE(client, nullptr);
    // Connect runs on the test's own thread, so the data from the new thread below is the call out
    // of place.
    client->Connect();
    // The join belongs to the statement under test: without it the temporary std::thread would be
    // destroyed while joinable, which ends the process for a different reason.
    EXPECT_DEATH(std::thread([&] {
                   Feed(*client, B({5, 0}));
                 }).join(),
                 "thread check failed: OnData must run on the thread of its first call")
        << "type " << type;
  }
}
#endif

TEST(Socks5ClientTest, RepliesCompleteOnceTheirFullLengthArrived) {
  // A bound domain name of 200 bytes makes a reply of 207 bytes.
  Bytes domain_reply = B({5, 0, 0, 3, 200});
  domain_reply.insert(domain_reply.end(), 200, 'd');
  domain_reply.push_back(0);
  domain_reply.push_back(80);
  ASSERT_EQ(domain_reply.size(), 207u);
  // 18 zeros stand for the 16 address bytes and the 2 port bytes, so this reply has 22 bytes.
  const Bytes ipv6_reply = [] {
    Bytes reply = B({5, 0, 0, 4});
    reply.insert(reply.end(), 18, 0);
    return reply;
  }();
  for (const Bytes& reply : {kReplyIpv4, ipv6_reply, domain_reply}) {
    RecordingHost host;
    Socks5ClientImpl client(Target(1, "10.0.0.1", 80), &host);
    client.Connect();
    // The method choice and the reply each come one byte at a time.
    Feed(client, B({5}));
    Feed(client, B({0}));
    // Feeds all but the last byte, 9 of 10 for the IPv4 reply, and none of them may complete the
    // handshake.
    for (size_t i = 0; i + 1 < reply.size(); ++i) {
      Feed(client, Bytes{reply[i]});
      ASSERT_EQ(host.done, 0) << "done after " << i + 1 << " of " << reply.size();
    }
    Feed(client, Bytes{reply.back()});
    EXPECT_EQ(host.done, 1);
    EXPECT_EQ(host.failed, 0);
    EXPECT_EQ(host.tunnel, "");

    // Whole, with the target's first bytes in the same read: those are the
    // tunnel's, handed on with the report.
    RecordingHost eager;
    // The second client gets the reply in one read with more bytes behind it. It has to find the
    // end of the reply from the address type and length, not from the size of the read.
    Socks5ClientImpl eager_client(Target(1, "10.0.0.1", 80), &eager);
    eager_client.Connect();
    Feed(eager_client, B({5, 0}));
    Bytes with_data = reply;
    for (char c : std::string("target speaks first"))
      with_data.push_back(static_cast<uint8_t>(c));
    Feed(eager_client, with_data);
    EXPECT_EQ(eager.done, 1);
    EXPECT_EQ(eager.tunnel, "target speaks first");
  }
}

TEST(Socks5ClientTest, ProtocolFailuresEndTheHandshake) {
  // answers are fed in order after the greeting; log is the start of the line that must appear
  // exactly once.
  struct Case {
    const char* name;
    ProxyInfo info;
    std::vector<Bytes> answers;
    const char* log;
  };
  // 256 is the first length that does not fit the protocol's single length byte: cut to 8 bits it
  // would be 0. 255 is the longest that fits.
  const std::string long_text(256, 'x');
  const std::string longest(255, 'x');
  std::vector<Case> cases = {
      {"wrong version", Target(1, "10.0.0.1", 80), {B({4, 0})}, "socks5 hello proxy ver:4"},
      {"no acceptable method",
       Target(1, "10.0.0.1", 80),
       {B({5, 0xff})},
       "unsupport enc method:255"},
      // The client offered no authentication; the proxy may not pick it.
      {"method not offered", Target(1, "10.0.0.1", 80), {B({5, 2})}, "unsupport enc method:2"},
      {"method not offered with credentials",
       Target(1, "10.0.0.1", 80, "u", "p"),
       {B({5, 0})},
       "unsupport enc method:0"},
      {"authentication refused",
       Target(1, "10.0.0.1", 80, "u", "p"),
       {B({5, 2}), B({1, 1})},
       "socks5 auth ver:1status:1"},
      {"connection refused",
       Target(1, "10.0.0.1", 80),
       {B({5, 0}), B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
       "connect my server auth ver:5status:5"},
      {"user too long",
       Target(1, "10.0.0.1", 80, long_text, "p"),
       {B({5, 2})},
       "socks5 user or password longer than 255 bytes"},
      {"password too long",
       Target(1, "10.0.0.1", 80, "u", long_text),
       {B({5, 2})},
       "socks5 user or password longer than 255 bytes"},
      {"host too long",
       Target(1, long_text, 80),
       {B({5, 0})},
       "socks5 host name longer than 255 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the client, so that no line of the handshake is missed.
    xqt::testing::LogCapture capture;
    RecordingHost host;
    Socks5ClientImpl client(c.info, &host);
    client.Connect();
    // Taken after Connect, so the greeting is counted already and an equal size later means that
    // no message followed it.
    const size_t sent_before = host.sent.size();
    for (const Bytes& answer : c.answers)
      Feed(client, answer);
    EXPECT_EQ(host.failed, 1);
    EXPECT_EQ(host.done, 0);
    base::log::Flush();
    EXPECT_EQ(capture.CountStartingWith(c.log), 1u);
    // The extra check is chosen by the case's name, so a renamed case or a new one about length
    // must keep "too long" in it.
    if (std::string(c.name).find("too long") != std::string::npos) {
      // Nothing cut to 8 bits went out.
      EXPECT_EQ(host.sent.size(), sent_before);
    }
  }
  // 255 bytes still fit.
  RecordingHost host;
  Socks5ClientImpl client(Target(1, longest, 80, longest, longest), &host);
  client.Connect();
  Feed(client, B({5, 2}));
  ASSERT_EQ(host.sent.size(), 2u);
  // Login version, length byte, user, length byte, password: 513 bytes.
  EXPECT_EQ(host.sent[1].size(), 1u + 1 + 255 + 1 + 255);
  Feed(client, B({1, 0}));
  ASSERT_EQ(host.sent.size(), 3u);
  // Index 4 is the length byte of the host name, after 5, 1, 0 and the address type 3.
  EXPECT_EQ(host.sent[2][4], 255);
  EXPECT_EQ(host.failed, 0);
}

TEST(HttpProxyClientTest, RequestNamesTheTargetWithHostAndAuthorisation) {
  struct Case {
    ProxyInfo info;
    std::string expected;
  };
  // The target appears both in the request line and in Host. An IPv6 address gets brackets, since
  // otherwise its colons would run into the one before the port.
  const Case cases[] = {
      {Target(2, "example.org", 443, "u", "p"),
       "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n"
       "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n"
       "Proxy-Authorization: Basic " +
           util::crypto::Encode64(std::string("u:p")) + "\r\n\r\n"},
      // Without a user name no authorisation, even with a password.
      {Target(2, "10.0.0.1", 80, "", "p"),
       "CONNECT 10.0.0.1:80 HTTP/1.1\r\nHost: 10.0.0.1:80\r\n"
       "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
      {Target(2, "2001:db8::1", 8443),
       "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n"
       "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    HttpProxyClientImpl client(c.info, &host);
    client.Connect();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(S(host.sent[0]), c.expected);
  }
  // The expected text above comes from the same encoder, so this pins it to a known value: the
  // bytes 75 3a 70 split into the 6-bit values 29, 19, 41 and 48, which are "dTpw".
  EXPECT_EQ(util::crypto::Encode64(std::string("u:p")), "dTpw");
}

TEST(HttpProxyClientTest, AnswerIsJudgedOnceItsHeaderBlockEnded) {
  // pieces are separate reads. Each case must reach its verdict with the last piece and not
  // earlier; a null log means that no line is checked.
  struct Case {
    std::vector<std::string> pieces;
    int done;
    int failed;
    const char* log;
    std::string tunnel = "";  // handed on with done
  };
  const Case cases[] = {
      {{"HTTP/1.1 200 Connection established\r\n", "Via: x\r\n\r\n"}, 1, 0, nullptr},
      // Bytes after the header block are the tunnel's, also when the blank
      // line is cut.
      {{"HTTP/1.1 200 OK\r\nVia: x\r\n\r\nbanner of the target"},
       1,
       0,
       nullptr,
       "banner of the target"},
      {{"HTTP/1.1 200 OK\r\n\r", "\nbanner"}, 1, 0, nullptr, "banner"},
      {{"HTTP/1.1 200 OK\r", "\n", "\r", "\n"}, 1, 0, nullptr},
      {{"HTTP/1.0 200 OK\r\n\r\n"}, 1, 0, nullptr},
      {{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n",
        "Content-Length: 0\r\n\r\n"},
       0,
       1,
       "http proxy connect status code:407"},
      {{"SSH-2.0-OpenSSH\r\n\r\n"}, 0, 1, "http proxy connect bad answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces[0]);
    xqt::testing::LogCapture capture;
    RecordingHost host;
    HttpProxyClientImpl client(Target(2, "example.org", 443), &host);
    client.Connect();
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      // Checked before each piece, so a client that judged on the status line alone would fail
      // here, as would one that took a cut blank line for a whole one.
      EXPECT_EQ(host.done + host.failed, 0) << "judged before piece " << i;
      client.OnData(c.pieces[i].data(), static_cast<int>(c.pieces[i].size()));
    }
    EXPECT_EQ(host.done, c.done);
    EXPECT_EQ(host.failed, c.failed);
    EXPECT_EQ(host.tunnel, c.tunnel);
    // Only a successful answer may put the client in the tunnel state.
    EXPECT_EQ(client.IsInState(kHttpProxyTunnel), c.done == 1);
    // Nothing more is judged afterwards.
    client.OnData("HTTP/1.1 500 x\r\n\r\n", 18);
    // The 18 bytes just fed are a complete refusal, yet the sum stays 1: neither a finished nor a
    // failed client reports again.
    EXPECT_EQ(host.done + host.failed, 1);
    base::log::Flush();
    if (c.log) {
      EXPECT_EQ(capture.CountStartingWith(c.log), 1u);
    }
  }
}

TEST(HttpProxyClientTest, AnswerHeaderIsBounded) {
  const size_t limit = HttpProxyClientImpl::kMaxAnswerHeader;
  // This start is 24 bytes long and the end 4. With a limit of 16384 the first case pads with
  // 16356 bytes and fills the limit exactly; one more pad byte gives 16385, which must be refused
  // even though the header is complete.
  const std::string status = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  struct Case {
    const char* name;
    std::string answer;
    size_t piece;
    int done;
  };
  const Case cases[] = {
      {"a header block of the limit", status + std::string(limit - status.size() - 4, 'p') + end,
       1000, 1},
      {"one byte more", status + std::string(limit - status.size() - 3, 'p') + end, 1000, 0},
      {"one byte more, whole", status + std::string(limit - status.size() - 3, 'p') + end,
       limit + 1, 0},
      // A proxy that never ends its header: refused once past the limit,
      // not held without end.
      {"never ending", status + std::string(100 * limit, 'p'), 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqt::testing::LogCapture capture;
    RecordingHost host;
    HttpProxyClientImpl client(Target(2, "example.org", 443), &host);
    client.Connect();
    size_t fed = 0;
    // Stops at the first verdict, so fed tells how much the client took before it decided.
    while (fed < c.answer.size() && host.done + host.failed == 0) {
      const size_t piece = std::min(c.piece, c.answer.size() - fed);
      client.OnData(c.answer.data() + fed, static_cast<int>(piece));
      fed += piece;
    }
    EXPECT_EQ(host.done, c.done);
    // Every case must end in exactly one verdict, also the one whose header never ends.
    EXPECT_EQ(host.failed, 1 - c.done);
    // The verdict must come with the piece that crosses the limit. In pieces of 1000 that is the
    // 17th: 17000 bytes, below 16384 + 1000.
    EXPECT_LE(fed, limit + c.piece);
    base::log::Flush();
    EXPECT_EQ(capture.CountStartingWith("http proxy connect answer header beyond 16384 bytes"),
              c.done ? 0u : 1u);
  }
}

TEST(ProxyClientFactoryTest, MakesTheClientOfTheType) {
  RecordingHost host;
  // The temporary owner lives until the end of the full expression, so the cast reads a live
  // object; afterwards only the pointer's being null or not matters.
  EXPECT_NE(dynamic_cast<Socks5ClientImpl*>(CreateProxyClient(Target(1, "h", 1), &host).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<HttpProxyClientImpl*>(CreateProxyClient(Target(2, "h", 1), &host).get()),
            nullptr);
  xqt::testing::LogCapture capture;
  // An unknown type yields a null pointer and a log line, so callers have to check the result. The
  // values on both sides of the known range are tried.
  EXPECT_EQ(CreateProxyClient(Target(0, "h", 1), &host), nullptr);
  EXPECT_EQ(CreateProxyClient(Target(3, "h", 1), &host), nullptr);
  base::log::Flush();
  EXPECT_EQ(capture.CountStartingWith("unsupport proxy:0"), 1u);
  EXPECT_EQ(capture.CountStartingWith("unsupport proxy:3"), 1u);
}

TEST(ProxySettingTest, DefaultsAndCopies) {
  // One instance serves the whole process, so the defaults below hold only while nothing has
  // changed it. This test must run before others that set it, and it leaves the proxy enabled.
  ProxySetting* setting = ProxySetting::GetSharedInstance();
  ASSERT_NE(setting, nullptr);
  EXPECT_EQ(setting, ProxySetting::GetSharedInstance());
  EXPECT_FALSE(setting->IsEnabled());
  ProxyInfo info = setting->GetProxyInfo();
  EXPECT_EQ(info.type, 0);
  EXPECT_TRUE(info.host.empty());
  EXPECT_EQ(info.port, 0);
  setting->SetProxyInfo(Target(1, "proxy.example", 1080, "u", "p"));
  setting->SetEnable(true);
  info.host = "changed by the caller";  // a copy: the setting keeps its own
  EXPECT_TRUE(setting->IsEnabled());
  EXPECT_EQ(setting->GetProxyInfo().host, "proxy.example");
  EXPECT_EQ(setting->GetProxyInfo().port, 1080);
}

TEST(ProxySettingTest, ReadersSeeWholeRecordsWhileItChanges) {
  ProxySetting* setting = ProxySetting::GetSharedInstance();
  // The two records differ in every field and have texts of different length, so a read that mixed
  // them would show.
  const ProxyInfo a = Target(1, std::string(64, 'a'), 1111, "ua", "pa");
  const ProxyInfo b = Target(2, std::string(300, 'b'), 2222, "ub", "pb");
  // Set before the threads race, so the reader cannot meet a record left by an earlier test.
  setting->SetProxyInfo(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Even rounds write b and odd ones a, so each write changes the whole record.
    for (int i = 0; i < 20000; ++i)
      setting->SetProxyInfo(i % 2 ? a : b);
    stop = true;
  });
  int mixed = 0;
  while (!stop) {
    const ProxyInfo seen = setting->GetProxyInfo();
    // The type tells which record was read; host, port and user must then come from the same one.
    const ProxyInfo& want = seen.type == 1 ? a : b;
    // Mixed reads are added up and checked once after the join, which keeps the reading loop short
    // and the race tight.
    mixed += seen.host != want.host || seen.port != want.port || seen.user != want.user;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
}

// Runs a client over a blocking socket to a real proxy.
class SocketProxyHost : public NetRouterClient::Host {
 public:
  // A failed connect leaves -1 here; Handshake then returns false without starting the client.
  explicit SocketProxyHost(int port) : fd_(xqt::testing::ConnectLoopback(port)) {}
  ~SocketProxyHost() override {
    if (fd_ >= 0)
      close(fd_);
  }
  // MSG_NOSIGNAL turns a send to a proxy that has hung up into an error; without it SIGPIPE would
  // end the test program.
  void SendData(std::shared_ptr<Bytes> bytes) override {
    (void)!send(fd_, bytes->data(), bytes->size(), MSG_NOSIGNAL);
  }
  void OnProxyHandshakeFailed() override { ++failed; }
  // The early tunnel bytes are dropped: the echo server behind the proxy does not speak first, so
  // none are expected.
  void OnProxyHandshakeDone(std::string) override { ++done; }

  // Runs the handshake to its verdict (10 s at most): true when done.
  bool Handshake(NetProxyClient& client) {
    if (fd_ < 0)
      return false;
    client.Connect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends at the client's verdict or at the deadline. The 100 ms poll makes sure the deadline is
    // looked at even when the proxy stays silent.
    while (done + failed == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd poll_fd{fd_, POLLIN, 0};
      if (poll(&poll_fd, 1, 100) <= 0)
        continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      // The proxy closed or the read failed. With no verdict both counts stay 0, so the result is
      // false as for a refusal.
      if (n <= 0)
        break;
      client.OnData(buffer, static_cast<int>(n));
    }
    return done == 1 && failed == 0;
  }

  // Sends through the tunnel and reads the echo.
  std::string Echo(const std::string& text) {
    (void)!send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    std::string echoed;
    // TCP may deliver the echo in parts, so it reads until the full length is there. Each wait is
    // bounded by 10 s, and a partial echo is returned so that the failing comparison shows what
    // arrived.
    while (echoed.size() < text.size()) {
      pollfd poll_fd{fd_, POLLIN, 0};
      if (poll(&poll_fd, 1, 10000) <= 0)
        break;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0)
        break;
      echoed.append(buffer, static_cast<size_t>(n));
    }
    return echoed;
  }

  int done = 0;
  int failed = 0;

 private:
  int fd_;
};

class RealProxyTest : public ::testing::Test {
 protected:
  bool StartMicrosocks(int port, const std::string& user, const std::string& password) {
    std::vector<std::string> argv = {xqt::testing::FindProgram("microsocks"), "-i", "127.0.0.1",
                                     "-p", std::to_string(port)};
    // Without a user microsocks runs open, and the password argument is ignored.
    if (!user.empty()) {
      argv.insert(argv.end(), {"-u", user, "-P", password});
    }
    return proxy_.Start(argv, port, dir_.File("microsocks.log"));
  }
  bool StartTinyproxy(int port, const std::string& user, const std::string& password) {
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 60\nMaxClients 16\nAllow 127.0.0.1\n"
                         "LogLevel Info\n";
    // Only this line makes tinyproxy ask for credentials; without a user it serves any client its
    // Allow line admits.
    if (!user.empty())
      config += "BasicAuth " + user + " " + password + "\n";
    xqt::testing::WriteText(dir_.File("tinyproxy.conf"), config);
    // -d keeps tinyproxy in the foreground. As a daemon the started process would exit, and Start
    // would take that for a failure.
    return proxy_.Start(
        {xqt::testing::FindProgram("tinyproxy"), "-d", "-c", dir_.File("tinyproxy.conf")}, port,
        dir_.File("tinyproxy.log"));
  }

  // Members are destroyed in reverse order, so the echo server and the proxy are gone before the
  // folder that holds the proxy's files.
  xqt::testing::TempDir dir_;
  xqt::testing::PeerProcess proxy_;
  xqt::testing::TestServer echo_{xqt::testing::TestServer::kEcho};
};

TEST_F(RealProxyTest, Socks5ThroughMicrosocks) {
  // The macro asserts, so a missing program ends the test here with a clear message rather than
  // later with a start that failed.
  XQT_REQUIRE_PROGRAM(microsocks, "microsocks");
  struct Case {
    const char* name;
    const char* proxy_user;
    const char* user;
    const char* password;
    const char* target;
    bool established;
  };
  // proxy_user is what the proxy demands, user and password what the client gives. The proxy's own
  // password is the same throughout, so a case fails through the client's values alone.
  const Case cases[] = {
      {"no authentication, address", "", "", "", "127.0.0.1", true},
      {"no authentication, name resolved by the proxy", "", "", "", "localhost", true},
      {"user and password", "alice", "alice", "s3cret", "127.0.0.1", true},
      {"wrong password", "alice", "alice", "wrong", "127.0.0.1", false},
      {"proxy wants credentials, none given", "alice", "", "", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy object is used again for each case and must be stopped first, since Start
    // overwrites the process it remembers. On the first round this does nothing.
    proxy_.Stop();
    const int port = xqt::testing::FreePort();
    ASSERT_TRUE(StartMicrosocks(port, c.proxy_user, "s3cret")) << proxy_.Log();
    SocketProxyHost host(port);
    // The client gets a pointer to the host, so the host is declared first and outlives it.
    Socks5ClientImpl client(
        Target(1, c.target, static_cast<uint16_t>(echo_.port()), c.user, c.password), &host);
    EXPECT_EQ(host.Handshake(client), c.established);
    if (c.established) {
      // A finished handshake alone does not prove a tunnel; the echo shows that bytes pass both
      // ways to the target.
      EXPECT_EQ(host.Echo("through the tunnel"), "through the tunnel");
    }
  }
}

TEST_F(RealProxyTest, HttpConnectThroughTinyproxy) {
  XQT_REQUIRE_PROGRAM(tinyproxy, "tinyproxy");
  struct Case {
    const char* name;
    const char* proxy_user;
    const char* user;
    const char* password;
    bool established;
    const char* log;
  };
  // Each case that is not established needs a log text, because the failing branch compares
  // against it without testing for null.
  const Case cases[] = {
      {"no authorisation", "", "", "", true, nullptr},
      {"Basic authorisation", "bob", "bob", "pa55", true, nullptr},
      {"no credentials", "bob", "", "", false, "http proxy connect status code:407"},
      // tinyproxy answers refused credentials with 401.
      {"wrong password", "bob", "bob", "nope", false, "http proxy connect status code:401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_.Stop();
    const int port = xqt::testing::FreePort();
    ASSERT_TRUE(StartTinyproxy(port, c.proxy_user, "pa55")) << proxy_.Log();
    // Made after the proxy is up and before the client exists, so it covers the handshake of this
    // case only.
    xqt::testing::LogCapture capture;
    SocketProxyHost host(port);
    HttpProxyClientImpl client(
        Target(2, "127.0.0.1", static_cast<uint16_t>(echo_.port()), c.user, c.password), &host);
    EXPECT_EQ(host.Handshake(client), c.established);
    if (c.established) {
      EXPECT_EQ(host.Echo("through the tunnel"), "through the tunnel");
    } else {
      base::log::Flush();
      EXPECT_EQ(capture.CountStartingWith(c.log), 1u);
    }
  }
}

}  // namespace
}  // namespace base::net
