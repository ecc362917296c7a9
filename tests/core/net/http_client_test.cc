/*
 * Drives the HTTP client against local servers and checks the bytes it sends, the responses it
 * reports and what becomes of its connections. A test makes a client on a looper with a recording
 * delegate, calls Execute from the test thread, and waits for the completion that the client
 * reports on that looper. Idle connections go to a process-wide pool keyed by URL and looper, so
 * reuse can span clients and the fixture empties the pool after each test. Retry and redirect
 * limits count over the life of a client, which is why many cases start with a fresh one.
 */
#include "xqt/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/net/http_request_impl.h"
#include "tests/support/elapsed.h"
#include "tests/support/eventually.h"
#include "tests/support/gzip.h"
#include "tests/support/latch.h"
#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/connection_recorders.h"
#include "tests/support/net/http_peers.h"
#include "tests/support/net/recording_http_delegate.h"
#include "tests/support/net/scripted_server.h"
#include "tests/support/net/test_ca.h"
#include "tests/support/net/test_server.h"
#include "tests/support/net/tls_peers.h"
#include "tests/support/net/tls_test_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/require_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text.h"
#include "xqt/net/http_connection_pool.h"
#include "xqt/net/http_cookie_store.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/net/url.h"
#include "xqt/threading/looper_thread.h"

namespace {

using base::net::CreateHttpClient;
using base::net::CreateHttpRequest;
using base::net::HttpClient;
using base::net::HttpConnectionPool;
using base::net::HttpResponse;
using base::threading::LooperThread;
using xqt::testing::Eventually;
using xqt::testing::RecordingHttpDelegate;
using xqt::testing::Repeat;
using xqt::testing::ScriptedServer;

// Builds a GET that may go to a plain http URL, which the local servers need. A URL that is
// refused gives null, and the caller passes that on to Execute.
std::unique_ptr<base::net::HttpRequest> Get(const std::string& url) {
  auto request = CreateHttpRequest(url, base::net::kHttpGet);
  if (request)
    request->SetHttpsOnly(false);
  return request;
}

// A connection that is always up, sends nothing and records what the
// client asks of it; parked in the pool for a client to pick.
class StubConnection : public base::net::Connection {
 public:
  // Reporting itself alive makes the client use the parked connection straight away; Connect and
  // the handshakes return false because a pooled connection is past those steps.
  bool IsAlive() override { return true; }
  bool Connect() override { return false; }
  bool Disconnect() override { return true; }
  bool TlsHandshake() override { return false; }
  bool Socks5Handshake() override { return false; }
  bool Send(const std::string&) override { return Sent(); }
  bool Send(const uint8_t*, size_t) override { return Sent(); }
  bool Send(std::shared_ptr<std::vector<uint8_t>>) override { return Sent(); }
  void RemoveDelegate() override { delegate = nullptr; }
  Statistics& GetStatistics() override { return statistics; }
  void SetDelegate(base::net::ConnectionDelegate* d) override { delegate = d; }

  // Hands `response` to the client as if it had come in. On the looper.
  void Receive(std::string response) {
    // Must run on the looper, and only while the client is attached, since the delegate is used
    // without a null check. The response is taken by value so the client gets a writable buffer
    // that lives for the length of the call.
    delegate.load()->OnDataReceived(this, reinterpret_cast<unsigned char*>(response.data()),
                                    static_cast<unsigned int>(response.size()));
  }

  // Written by the client on its looper and read by the test thread, hence atomic.
  std::atomic<base::net::ConnectionDelegate*> delegate{nullptr};
  Statistics statistics;
  xqt::testing::Latch sent{1};
  std::atomic<int> sends{0};

 private:
  // The three Send overloads end here. The counter goes up before the latch opens, so a test
  // released by the latch sees at least one send.
  bool Sent() {
    ++sends;
    sent.CountDown();
    return true;
  }
};

class HttpClientTest : public xqt::testing::LooperFixture {
 protected:
  HttpClientTest() : LooperFixture("hc") {}
  // Connections a test left parked in the shared pool belong to this
  // fixture's loopers: drop them here, so the next test starts with an empty
  // pool.
  void TearDown() override {
    // Comes before the base tear-down because the parked connections still belong to loopers which
    // that call takes down.
    HttpConnectionPool::SharedInstance()->ReleaseAll();
    LooperFixture::TearDown();
  }

  // nginx with small.txt (text, gzipped on the wire) and big.bin.
  void StartNginx() {
    XQT_REQUIRE_PROGRAM(nginx, "nginx");
    root_ = dir_.path() + "/www";
    mkdir(root_.c_str(), 0700);
    // 24 bytes repeated 200 times make 4,800 bytes of text. The binary file below is 3 bytes
    // repeated 100,000 times, which gives the 300,000 that the tests expect.
    small_ = Repeat("hello, keep-alive world\n", 200);
    xqt::testing::WriteText(root_ + "/small.txt", small_);
    xqt::testing::WriteText(root_ + "/big.bin", Repeat(std::string("\x01\x02\x03", 3), 100000));
    port_ = xqt::testing::FreePort();
    ASSERT_TRUE(xqt::testing::StartHttpNginx(nginx_, dir_, port_, root_)) << nginx_.Log();
  }
  // Runs a last task on the io looper: what was posted before it has run.
  void Drain() {
    xqt::testing::Latch drained(1);
    io_->PostRunnable([&] { drained.CountDown(); }, 0);
    ASSERT_TRUE(drained.Wait());
  }
  std::string NginxUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Members are destroyed in reverse order, so the nginx process object goes before the temporary
  // directory that holds its files.
  xqt::testing::TempDir dir_;
  xqt::testing::PeerProcess nginx_;
  std::string root_;
  std::string small_;
  int port_ = 0;
};

TEST_F(HttpClientTest, PostWritesDefaultHeadersHostWithPortAndBody) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    if (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(201, "made", "X-Mixed-Case: Yes\r\n", "Created"));
    peer.WaitClose();
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  // The fragment belongs to the client side and must not be sent, while the query must. The port
  // is part of the Host header because it is not the default for http.
  auto request = CreateHttpRequest(server.url("/submit?q=1#frag"), base::net::kHttpPost);
  ASSERT_TRUE(request);
  request->SetHttpsOnly(false);
  request->SetBody("abc");
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete());

  // The whole request is compared byte for byte, so header order counts too: the defaults follow
  // Host in alphabetical order and Content-Length comes last, 3 for the body "abc".
  const std::string expected =
      "POST /submit?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\nAccept: */*\r\nAccept-Encoding: gzip\r\nCache-Control: no-cache\r\nContent-Type: "
      "*/*\r\nPragma: no-cache\r\nUser-Agent: (XQT/1.0 Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
      "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.110 Safari/537.36)\r\n"
      "Content-Length: 3\r\n\r\nabc";
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], expected);
  EXPECT_EQ(delegate.code, 201);
  EXPECT_EQ(delegate.body, "made");
  // Header names are stored in lower case, so X-Mixed-Case is found as x-mixed-case; the value
  // keeps its casing.
  EXPECT_EQ(delegate.headers["x-mixed-case"], "Yes");
  EXPECT_EQ(delegate.headers_calls, 1);
  EXPECT_EQ(delegate.completes, 1);
  EXPECT_EQ(delegate.ip, "127.0.0.1");
  EXPECT_EQ(delegate.off_looper.load(), 0);
}

TEST_F(HttpClientTest, MultipartFormIsSentAsBuilt) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    if (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(200, ""));
    peer.WaitClose();
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  auto request = CreateHttpRequest(server.url("/upload"), base::net::kHttpPost);
  request->SetHttpsOnly(false);
  ASSERT_TRUE(request->SetHeader("Content-Type", "multipart/form-data; boundary=XyZ"));
  ASSERT_TRUE(request->AddFormData("XyZ", "a", "1"));
  // The explicit length is needed because the data begins with a zero byte, at which a plain
  // literal would end. It also shows that file data is handled by length and not as a C string.
  ASSERT_TRUE(request->AddFileData("XyZ", "f", "n.bin", std::string("\0\x01", 2)));
  // Once form parts exist they make up the body, and this text must not appear in the request.
  request->SetBody("ignored");
  // Names that would break the header or the form are refused.
  EXPECT_FALSE(request->SetHeader("X-Bad", "a\r\nInjected: 1"));
  EXPECT_FALSE(request->AddFormData("XyZ", "b\r\n", "2"));
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete());

  // Each part opens with the boundary line, and the closing boundary with its two extra dashes
  // follows the last part. Content-Length must cover all of it, and the end of the sent request
  // must equal it exactly.
  const std::string form =
      std::string(
          "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
          "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; "
          "filename=\"n.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n") +
      std::string("\0\x01", 2) + "\r\n--XyZ--\r\n";
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string sent = server.requests()[0];
  EXPECT_NE(sent.find("Content-Type: multipart/form-data; boundary=XyZ\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Content-Length: " + std::to_string(form.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - form.size()), form);
  EXPECT_EQ(sent.find("Injected"), std::string::npos);
  EXPECT_EQ(delegate.code, 200);
}

TEST_F(HttpClientTest, KeepAliveConnectionIsReusedThenPooledForTheNextClientOfItsLooper) {
  StartNginx();
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(NginxUrl("/small.txt"))));
  ASSERT_TRUE(delegate.WaitComplete(1));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, small_);  // inflated from gzip
  EXPECT_EQ(delegate.headers["content-encoding"], "gzip");
  EXPECT_FALSE(delegate.reused);

  // Reset clears what was recorded about the last response but not the number of completions, so
  // the next wait asks for the second one.
  delegate.Reset();
  ASSERT_TRUE(client->Execute(Get(NginxUrl("/big.bin"))));
  ASSERT_TRUE(delegate.WaitComplete(2));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body.size(), 300000u);
  EXPECT_TRUE(delegate.reused);

  // The client goes: its connection is parked for the next client.
  client.reset();
  HttpConnectionPool* pool = HttpConnectionPool::SharedInstance();
  // Parking happens on the looper after the client is gone, so the test polls for it instead of
  // reading the size once.
  ASSERT_TRUE(Eventually([&] { return pool->Size() == 1; }));

  // A client on another looper does not get it.
  auto worker = LooperThread::WorkerLooper();
  RecordingHttpDelegate other(worker);
  auto elsewhere = CreateHttpClient(worker, &other);
  ASSERT_TRUE(elsewhere->Execute(Get(NginxUrl("/small.txt"))));
  ASSERT_TRUE(other.WaitComplete());
  EXPECT_FALSE(other.reused);
  // The worker's client opened a connection of its own, so the parked one is still there. A
  // connection is tied to the looper it runs on and cannot be handed to another.
  EXPECT_EQ(pool->Size(), 1u);

  RecordingHttpDelegate next(io_);
  auto second = CreateHttpClient(io_, &next);
  ASSERT_TRUE(second->Execute(Get(NginxUrl("/small.txt"))));
  ASSERT_TRUE(next.WaitComplete());
  EXPECT_EQ(next.code, 200);
  EXPECT_TRUE(next.reused);
  EXPECT_EQ(next.body, small_);
  // Taking a connection removes it from the pool, so no second client can pick it while it is in
  // use.
  EXPECT_EQ(pool->Size(), 0u);
  EXPECT_EQ(delegate.off_looper.load() + other.off_looper.load() + next.off_looper.load(), 0);
}

TEST_F(HttpClientTest, ConnectionCloseOrOtherStatusDoesNotKeepTheConnection) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    std::string request = peer.ReadRequest();
    while (!request.empty()) {
      if (request.find("/close") != std::string::npos)
        peer.Write(ScriptedServer::Response(200, "x", "Connection: close\r\n"));
      else if (request.find("/missing") != std::string::npos)
        peer.Write(ScriptedServer::Response(404, "no", "Connection: keep-alive\r\n"));
      else
        peer.Write(ScriptedServer::Response(200, "k", "Connection: keep-alive\r\n"));
      request = peer.ReadRequest();
    }
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  // Three connections serve six requests. The first carries /keep, /keep and /close, and the
  // Connection: close header ends it. The second carries /keep and /missing; the 404 says
  // keep-alive, yet a status other than 200 ends the connection here. The third carries the last
  // /keep.
  const char* paths[] = {"/keep", "/keep", "/close", "/keep", "/missing", "/keep"};
  const bool reused[] = {false, true, true, false, true, false};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(client->Execute(Get(server.url(paths[i]))));
    ASSERT_TRUE(delegate.WaitComplete(i + 1));
    EXPECT_EQ(delegate.reused, reused[i]) << "request " << i << " " << paths[i];
  }
  EXPECT_EQ(server.accepted(), 3);
}

TEST_F(HttpClientTest, KeepAliveInAnotherCasingClosesTheConnection) {
  for (const char* value : {"Keep-Alive", "KEEP-ALIVE"}) {
    SCOPED_TRACE(value);
    // The server would go on answering on the same connection, so a second accept can only come
    // from the client giving the connection up. The header value is compared with its exact
    // lower-case form, and both spellings here miss it.
    ScriptedServer server([value](ScriptedServer::Peer& peer) {
      for (std::string request = peer.ReadRequest(); !request.empty(); request = peer.ReadRequest())
        peer.Write(
            ScriptedServer::Response(200, "k", std::string("Connection: ") + value + "\r\n"));
    });
    RecordingHttpDelegate delegate(io_);
    auto client = CreateHttpClient(io_, &delegate);
    for (int i = 1; i <= 2; ++i) {
      ASSERT_TRUE(client->Execute(Get(server.url("/keep"))));
      ASSERT_TRUE(delegate.WaitComplete(i));
      EXPECT_FALSE(delegate.reused) << "request " << i;
    }
    EXPECT_EQ(server.accepted(), 2);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit) {
  StartNginx();
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(NginxUrl("/r302"))));
  ASSERT_TRUE(delegate.WaitComplete(1));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, small_);
  EXPECT_TRUE(delegate.redirected);
  EXPECT_TRUE(delegate.reused);  // same origin: the same connection
  EXPECT_EQ(delegate.url, NginxUrl("/small.txt"));

  // A relative Location is resolved against the request URL.
  delegate.Reset();
  ASSERT_TRUE(client->Execute(Get(NginxUrl("/rel"))));
  ASSERT_TRUE(delegate.WaitComplete(2));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, small_);

  // A 303 after a POST is followed with a GET without body.
  delegate.Reset();
  auto post = CreateHttpRequest(NginxUrl("/r303"), base::net::kHttpPost);
  post->SetHttpsOnly(false);
  post->SetBody("payload");
  ASSERT_TRUE(client->Execute(std::move(post)));
  ASSERT_TRUE(delegate.WaitComplete(3));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, "GET");
}

TEST_F(HttpClientTest, TwentyFirstRedirectBecomesTheFinalResponse) {
  StartNginx();
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(NginxUrl("/loop"))));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_EQ(delegate.code, 302);
  EXPECT_TRUE(delegate.redirected);
  // Each hop reports its headers: 20 responses that were followed and the one that was not make
  // 21. The caller sees the last 302 as an ordinary response, and completion is reported once for
  // the whole chain.
  EXPECT_EQ(delegate.headers_calls, 21);
  EXPECT_EQ(delegate.completes, 1);

  // The count spans the client's life: the next request follows none.
  delegate.Reset();
  // The 20 follow-ups are spent, so this single redirect comes back as a 302 although it would
  // otherwise have been followed.
  ASSERT_TRUE(client->Execute(Get(NginxUrl("/r302"))));
  ASSERT_TRUE(delegate.WaitComplete(2));
  EXPECT_EQ(delegate.code, 302);
}

TEST_F(HttpClientTest, CrossOriginRedirectDropsCredentials) {
  // Created first because the other server's reply needs its URL. It listens on a port of its own,
  // and a different port is enough to make a different origin.
  ScriptedServer target([](ScriptedServer::Peer& peer) {
    if (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(200, "there"));
    peer.WaitClose();
  });
  const std::string location = target.url("/there");
  ScriptedServer origin([location](ScriptedServer::Peer& peer) {
    if (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(302, "", "Location: " + location + "\r\n", "Found"));
    peer.WaitClose();
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  auto request = Get(origin.url("/here"));
  // Authorization and Cookie were set by the caller for the first origin and must not travel to
  // the second, while an ordinary header such as X-Kept goes along. The first request is checked
  // too, so a header that was never sent cannot pass as one that was dropped.
  request->SetHeader("Authorization", "Bearer secret");
  request->SetHeader("Cookie", "mine=1");
  request->SetHeader("X-Kept", "1");
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, "there");
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_NE(origin.requests()[0].find("Authorization: Bearer secret"), std::string::npos);
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].find("Authorization"), std::string::npos);
  EXPECT_EQ(target.requests()[0].find("Cookie"), std::string::npos);
  EXPECT_NE(target.requests()[0].find("X-Kept: 1"), std::string::npos);
  EXPECT_FALSE(delegate.reused);
}

TEST_F(HttpClientTest, CookiesFromSetCookieReachTheRedirectOnlyWhenEnabled) {
  StartNginx();
  // The cookie store is shared by the whole process, so cookies from an earlier test for the same
  // host would otherwise be sent here.
  base::net::HttpCookieStore::GetInstance()->Clear();
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  auto request = Get(NginxUrl("/setcookie"));
  // Cookies are off unless the request turns them on. With them on, the Set-Cookie of the redirect
  // is stored in time for the follow-up request, whose answer shows sid=abc.
  request->SetEnableCookie(true);
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete(1));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, "[sid=abc]");

  base::net::HttpCookieStore::GetInstance()->Clear();
  delegate.Reset();
  auto client2 = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client2->Execute(Get(NginxUrl("/setcookie"))));
  ASSERT_TRUE(delegate.WaitComplete(2));
  EXPECT_EQ(delegate.body, "[]");
  // Without the switch the cookie is neither sent nor stored, so the store is still empty for this
  // host.
  EXPECT_EQ(base::net::HttpCookieStore::GetInstance()->GetCookieHeader("127.0.0.1"), "");
}

TEST_F(HttpClientTest, ConnectTimeoutEndsWith402) {
  // Connecting to this listener does not finish, so the connect time-out of 300 ms is what ends
  // the request.
  xqt::testing::StalledListener stalled;
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  auto request = Get("http://127.0.0.1:" + std::to_string(stalled.port()) + "/");
  request->SetConnectTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_GE(xqt::testing::ElapsedMs(start), 290);
  EXPECT_EQ(delegate.code, -402);
  EXPECT_EQ(delegate.detail, 0);
  // No response ever began, so completion is reported with the error code alone and no headers.
  EXPECT_TRUE(delegate.headers.empty());
  EXPECT_EQ(delegate.completes, 1);
}

TEST_F(HttpClientTest, DefaultTimeoutsAreThirtyAndTenSeconds) {
  auto request = CreateHttpRequest("http://h/", base::net::kHttpGet);
  // The getters belong to the implementation class, not to the public interface, so the request is
  // cast down to it.
  auto* impl = static_cast<base::net::HttpRequestImpl*>(request.get());
  EXPECT_EQ(impl->connect_timeout_ms(), 30000);
  EXPECT_EQ(impl->idle_timeout_ms(), 10000);
  EXPECT_EQ(impl->max_follow_ups(), 20u);
}

TEST_F(HttpClientTest, SilentServerEndsWith402AfterOneToTwoIdleIntervals) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    peer.ReadRequest();
    peer.WaitClose();
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  auto request = Get(server.url("/"));
  // The idle watch works in whole intervals, so with 200 ms the end comes between one and two of
  // them. The lower bound alone is checked, which keeps a slow machine from failing the test.
  request->SetIdleTimeout(200);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_GE(xqt::testing::ElapsedMs(start), 200);
  EXPECT_EQ(delegate.code, -402);
  // A time-out is not a dropped connection: the request went out once and is not tried again.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, EachRequestOnAKeptConnectionHasItsOwnIdleTimeout) {
  // Answered at once, then silent: the second request on the reused
  // connection must time out after its own short interval, whether the first
  // had the default interval or the same short one (then the second goes on
  // with the watch the first started, and still gets a whole interval).
  for (int64_t first_timeout : {int64_t{0}, int64_t{200}}) {
    SCOPED_TRACE(first_timeout);
    ScriptedServer server([](ScriptedServer::Peer& peer) {
      if (peer.ReadRequest().empty())
        return;
      peer.Write(ScriptedServer::Response(200, "first", "Connection: keep-alive\r\n"));
      peer.ReadRequest();
      peer.WaitClose();
    });
    RecordingHttpDelegate delegate(io_);
    auto client = CreateHttpClient(io_, &delegate);
    auto first = Get(server.url("/"));
    // With 0 the setter is not called at all, which leaves the first request on the default
    // interval of 10 seconds.
    if (first_timeout != 0)
      first->SetIdleTimeout(first_timeout);
    ASSERT_TRUE(client->Execute(std::move(first)));
    ASSERT_TRUE(delegate.WaitComplete(1));
    EXPECT_EQ(delegate.code, 200);
    delegate.Reset();
    auto second = Get(server.url("/again"));
    second->SetIdleTimeout(200);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->Execute(std::move(second)));
    ASSERT_TRUE(delegate.WaitComplete(2));
    EXPECT_GE(xqt::testing::ElapsedMs(start), 200);
    // The default interval is 10,000 ms, so ending before 9,000 shows that the second request did
    // not inherit the time-out of the first.
    EXPECT_LT(xqt::testing::ElapsedMs(start), 9000);
    EXPECT_EQ(delegate.code, -402);
    EXPECT_TRUE(delegate.reused);
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_EQ(server.requests().size(), 2u);
    client.reset();
    HttpConnectionPool::SharedInstance()->ReleaseAll();
  }
}

TEST_F(HttpClientTest, RateLimitedBodyKeepsTheRequestAlive) {
  StartNginx();
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  // 300,000 bytes at 64 KB/s take several idle intervals of 1.5 s.
  auto request = Get(NginxUrl("/slow/big.bin"));
  // 300,000 bytes at this rate take more than four seconds, about three intervals. The request
  // survives because arriving data restarts the idle watch; a limit on the total time would have
  // ended it.
  request->SetIdleTimeout(1500);
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body.size(), 300000u);
  // More than two calls show that the body is handed over in pieces as it arrives and not
  // collected until the end.
  EXPECT_GT(delegate.response_calls, 2);
}

TEST_F(HttpClientTest, DroppedConnectionsAreRetriedThreeTimesOverTheClientsLife) {
  // The handler reads one request and returns, which closes the connection without a single byte
  // of answer. That is the condition for a retry.
  ScriptedServer server([](ScriptedServer::Peer& peer) { peer.ReadRequest(); });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(server.url("/"))));
  ASSERT_TRUE(delegate.WaitComplete(1));
  EXPECT_EQ(delegate.code, -401);
  EXPECT_EQ(delegate.detail, 0);  // an orderly close
  // One first try and three retries make four requests. The next Execute adds just one, for five
  // in total, because the retries are counted over the client's life and are already used up.
  EXPECT_EQ(server.requests().size(), 4u);

  ASSERT_TRUE(client->Execute(Get(server.url("/"))));
  ASSERT_TRUE(delegate.WaitComplete(2));
  EXPECT_EQ(delegate.code, -401);
  EXPECT_EQ(server.requests().size(), 5u);
}

// A server may have acted on a POST before it closed, so sending it twice could repeat its effect.
// On a fresh connection the client reports the failure instead, after exactly one request.
TEST_F(HttpClientTest, PostOnAFreshConnectionIsNotRetried) {
  ScriptedServer server([](ScriptedServer::Peer& peer) { peer.ReadRequest(); });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  auto request = CreateHttpRequest(server.url("/pay"), base::net::kHttpPost);
  request->SetHttpsOnly(false);
  request->SetBody("once");
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_EQ(delegate.code, -401);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, PostOnAReusedConnectionClosedByTheServerIsRetried) {
  // The first request is answered keep-alive, then the server closes the
  // connection as soon as the next request arrives, answering nothing.
  std::atomic<int> connections{0};
  ScriptedServer server([&connections](ScriptedServer::Peer& peer) {
    const int index = connections++;
    if (peer.ReadRequest().empty())
      return;
    if (index == 0) {
      peer.Write(ScriptedServer::Response(200, "first", "Connection: keep-alive\r\n"));
      // Reading the second request before closing means the client has really sent it. Since the
      // connection was a reused one, the close is taken as a stale connection, and even a POST is
      // sent again on a new one.
      peer.ReadRequest();
      return;  // closed without an answer
    }
    peer.Write(ScriptedServer::Response(200, "second"));
    peer.WaitClose();
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(server.url("/"))));
  ASSERT_TRUE(delegate.WaitComplete(1));
  delegate.Reset();
  auto post = CreateHttpRequest(server.url("/pay"), base::net::kHttpPost);
  post->SetHttpsOnly(false);
  post->SetBody("once");
  ASSERT_TRUE(client->Execute(std::move(post)));
  ASSERT_TRUE(delegate.WaitComplete(2));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, "second");
  // The GET, the POST that got no answer and its repetition make three requests over two
  // connections.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(HttpClientTest, BrokenResponsesEndWith403Or401) {
  struct Case {
    const char* name;
    std::string reply;
    int code;
  };
  // Bytes that cannot be read as HTTP or gzip end with -403; a body that stops short of its
  // Content-Length, here 10 of 100 bytes, ends with -401 as a lost connection. A status code must
  // have exactly three digits, so 0200 is refused although its value would be 200.
  const Case cases[] = {
      {"not http", "HELLO THERE\r\n\r\n", -403},
      {"bad gzip",
       ScriptedServer::Response(200, "this is not gzip at all", "Content-Encoding: gzip\r\n"),
       -403},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", -401},
      // A code of other than three digits is no status at all.
      {"status of one digit", "HTTP/1.1 0 OK\r\nContent-Length: 0\r\n\r\n", -403},
      {"status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", -403},
      {"status of four digits", "HTTP/1.1 0200 OK\r\nContent-Length: 0\r\n\r\n", -403},
      {"gzip with bytes after its member",
       ScriptedServer::Response(200, xqt::testing::GzipMembers({"body"}) + "trailing garbage",
                                "Content-Encoding: gzip\r\n"),
       -403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = c.reply;
    // The handler keeps its own copy of the reply and returns right after writing, which closes
    // the connection. The truncated case depends on that close.
    ScriptedServer server([reply](ScriptedServer::Peer& peer) {
      if (!peer.ReadRequest().empty())
        peer.Write(reply);
    });
    RecordingHttpDelegate delegate(io_);
    auto client = CreateHttpClient(io_, &delegate);
    ASSERT_TRUE(client->Execute(Get(server.url("/"))));
    ASSERT_TRUE(delegate.WaitComplete());
    EXPECT_EQ(delegate.code, c.code);
    EXPECT_EQ(delegate.completes, 1);
    EXPECT_EQ(server.requests().size(), 1u);  // bytes arrived: no retry
  }
}

TEST_F(HttpClientTest, BodyEndingAtTheCloseIsComplete) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    // With no Content-Length and no chunked coding the close marks the end of the body. So the
    // same event that is an error for a body with a declared length is a normal end here.
    if (!peer.ReadRequest().empty())
      peer.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it");
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(server.url("/"))));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, "all of it");
}

TEST_F(HttpClientTest, EveryGzipMemberIsInflated) {
  // A gzip stream may hold several members in a row. The inflater must start again after the first
  // one ends, otherwise the body would stop at "first member, ".
  const std::string body = xqt::testing::GzipMembers({"first member, ", "second member"});
  ScriptedServer server([body](ScriptedServer::Peer& peer) {
    if (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(200, body, "Content-Encoding: gzip\r\n"));
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(server.url("/"))));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, "first member, second member");
}

TEST_F(HttpClientTest, TrailerFieldsAreNotHeaders) {
  base::net::HttpCookieStore::GetInstance()->Clear();
  // A trailer Location on a 302 without one, and trailers that would set a
  // cookie or reframe the body.
  const std::string trailers =
      "Location: /elsewhere\r\nSet-Cookie: planted=1\r\nContent-Length: 999\r\n"
      "Content-Encoding: gzip\r\nX-Trailer: t\r\n\r\n";
  ScriptedServer server([trailers](ScriptedServer::Peer& peer) {
    // The loop would answer a second request too, so a redirect wrongly taken from the trailer
    // would show up in the request count instead of hanging the test.
    while (!peer.ReadRequest().empty())
      peer.Write("HTTP/1.1 302 Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" +
                 trailers);
  });
  RecordingHttpDelegate delegate(io_);
  std::map<std::string, std::string> final_headers;
  delegate.on_complete = [&](HttpClient*, HttpResponse* response) {
    final_headers = response->GetHeaders();
  };
  auto client = CreateHttpClient(io_, &delegate);
  auto request = Get(server.url("/start"));
  request->SetEnableCookie(true);
  ASSERT_TRUE(client->Execute(std::move(request)));
  ASSERT_TRUE(delegate.WaitComplete());
  // The map is filled on the looper. Running one more task there makes sure the callback has
  // returned before the test thread reads it.
  Drain();
  EXPECT_EQ(delegate.code, 302);
  EXPECT_EQ(delegate.body, "hello");
  EXPECT_EQ(server.requests().size(), 1u);  // not redirected
  for (const char* name :
       {"location", "set-cookie", "content-length", "content-encoding", "x-trailer"}) {
    EXPECT_EQ(final_headers.count(name), 0u) << name;
  }
  // A real header of the same response is still present, so the absent names above are missing
  // because they were trailers and not because the map is empty.
  EXPECT_EQ(final_headers["transfer-encoding"], "chunked");
  EXPECT_EQ(base::net::HttpCookieStore::GetInstance()->GetCookieHeader(
                *base::net::URL::From(server.url("/start"))),
            "");
}

TEST_F(HttpClientTest, ExecuteRulesAndCancelInsideOnResponse) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    while (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(200, "ok", "Connection: keep-alive\r\n"));
  });
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  EXPECT_FALSE(client->Execute(nullptr));
  // Execute from inside OnComplete: the client is idle there.
  std::atomic<bool> chained{false};
  delegate.on_complete = [&](HttpClient* c, HttpResponse*) {
    // The exchange lets just the first completion chain a request; without it each completion
    // would start another one without end.
    if (!chained.exchange(true)) {
      EXPECT_TRUE(c->Execute(Get(server.url("/3"))));
    }
  };
  ASSERT_TRUE(client->Execute(Get(server.url("/1"))));
  EXPECT_FALSE(client->Execute(Get(server.url("/2"))));  // one at a time
  ASSERT_TRUE(delegate.WaitComplete(2));
  Drain();
  // The server saw /1 and the chained /3. The refused /2 left no trace, so a refusal is final and
  // nothing is queued for later.
  EXPECT_EQ(server.requests().size(), 2u);

  // Cancel inside the final OnResponse: no OnComplete follows.
  delegate.on_complete = nullptr;
  std::atomic<int> final_responses{0};
  delegate.on_response = [&](HttpClient* c, HttpResponse* response) {
    if (response->IsCompleted()) {
      ++final_responses;
      c->Cancel();
    }
  };
  ASSERT_TRUE(client->Execute(Get(server.url("/4"))));
  ASSERT_TRUE(Eventually([&] { return final_responses.load() == 1; }));
  // Cancel is permanent: the client takes no further request, even though the cancelled one was
  // already complete.
  EXPECT_FALSE(client->Execute(Get(server.url("/5"))));
  Drain();
  // Still the two completions from before, so cancelling inside OnResponse held back the one that
  // would have followed.
  EXPECT_EQ(delegate.completes, 2);
}

TEST_F(HttpClientTest, CancelRefusedByTheLooperRemovesTheDelegateAtOnce) {
  const std::string url = "http://stub.test:8080/";
  auto connection = std::make_shared<StubConnection>();
  // Parked under the same URL and looper that the client will ask for, so the request goes out on
  // the stub at once, without name lookup or connect.
  ASSERT_TRUE(HttpConnectionPool::SharedInstance()->Save(
      base::net::PoolConnectionKey(*base::net::URL::From(url), io_), connection));
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(url)));
  // The send happens after the client has attached itself, so once the latch opens the delegate
  // must be set, and the check after Cancel means something.
  ASSERT_TRUE(connection->sent.Wait());
  ASSERT_NE(connection->delegate.load(), nullptr);
  // From here on every looper refuses what it is given.
  LooperThread::UnInitializeLoopers();
  // Cancel normally has the looper do the detaching. With the looper refusing the task it must
  // detach before it returns, or the connection would keep a pointer to a client that may soon be
  // gone.
  client->Cancel();
  EXPECT_EQ(connection->delegate.load(), nullptr);
  EXPECT_EQ(delegate.completes, 0);
}

// A request issued from inside the delegate's own calls starts as soon as
// the call returns to the client: its bytes are sent before the report of
// the previous response has returned to the connection, not from a task
// that waits for the looper's own-thread tick. From OnResponse it still
// waits for the OnComplete of the response it was issued from.
TEST_F(HttpClientTest, RequestIssuedFromInsideTheDelegateStartsWhenTheCallReturns) {
  const std::string kOk = ScriptedServer::Response(200, "ok", "Connection: keep-alive\r\n");
  constexpr int kChained = 20;
  struct Case {
    const char* name;
    bool from_complete;  // else from the final OnResponse
    bool cancel_after;   // Cancel right after the chained Execute
  };
  const Case kCases[] = {
      {"from OnComplete", true, false},
      {"from the final OnResponse", false, false},
      {"then cancelled", true, true},
  };
  // Gives each case its own host name and thus its own pool key, so no case can pick up the
  // connection of the one before.
  int host = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string url = "http://chain" + std::to_string(host++) + ".test:8080/";
    auto connection = std::make_shared<StubConnection>();
    ASSERT_TRUE(HttpConnectionPool::SharedInstance()->Save(
        base::net::PoolConnectionKey(*base::net::URL::From(url), io_), connection));
    RecordingHttpDelegate delegate(io_);
    std::vector<std::string> events;  // on the looper
    int issued = 0;
    auto chain = [&](HttpClient* client, HttpResponse* response) {
      // Partial responses are skipped so that one response issues one request, and the count stops
      // the chain after kChained requests.
      if (!response->IsCompleted() || issued >= kChained)
        return;
      ++issued;
      events.push_back("issue");
      EXPECT_TRUE(client->Execute(Get(url)));
      if (c.cancel_after)
        client->Cancel();
    };
    if (c.from_complete) {
      delegate.on_complete = [&](HttpClient* client, HttpResponse* response) {
        events.push_back("complete");
        chain(client, response);
      };
    } else {
      delegate.on_response = chain;
      delegate.on_complete = [&](HttpClient*, HttpResponse*) { events.push_back("complete"); };
    }
    auto client = CreateHttpClient(io_, &delegate);
    ASSERT_TRUE(client->Execute(Get(url)));
    ASSERT_TRUE(connection->sent.Wait());

    RunOnIo([&] {
      // Each round answers the open request and counts the sends made before Receive returns.
      // "sent 1" means the chained request went out inside the call; work left to a later looper
      // task would give "sent 0". The loop stops then, because there is no open request left to
      // answer.
      for (int i = 0; i < kChained; ++i) {
        const int sends = connection->sends.load();
        connection->Receive(kOk);
        events.push_back("sent " + std::to_string(connection->sends.load() - sends));
        if (connection->sends.load() == sends)
          break;
      }
    });
    DrainIo();
    if (c.cancel_after) {
      // The one send is the first request. The chained one was accepted and then cancelled before
      // the call returned to the client, so it never reached the connection.
      EXPECT_EQ(connection->sends.load(), 1);
      EXPECT_EQ(delegate.completes, 1);
      EXPECT_EQ(events, (std::vector<std::string>{"complete", "issue", "sent 0"}));
    } else {
      // The first request and 20 chained ones make 21 sends. The last chained request gets no
      // answer, so there are 20 completions.
      EXPECT_EQ(connection->sends.load(), kChained + 1);
      EXPECT_EQ(delegate.completes, kChained);
      EXPECT_EQ(delegate.code, 200);
      EXPECT_TRUE(delegate.reused);
      std::vector<std::string> expected;
      for (int i = 0; i < kChained; ++i) {
        if (c.from_complete) {
          expected.insert(expected.end(), {"complete", "issue", "sent 1"});
        } else {
          // The request issued in OnResponse is accepted first, then the current response
          // completes, and just after that are the new bytes sent. Sending earlier would mix two
          // exchanges in one client.
          expected.insert(expected.end(), {"issue", "complete", "sent 1"});
        }
      }
      EXPECT_EQ(events, expected);
    }
    EXPECT_EQ(delegate.off_looper.load(), 0);
    // The client goes while the stub and the delegate still exist, since both are locals of this
    // round and the client refers to them. Draining then lets its clean-up run before the pool is
    // emptied.
    client.reset();
    DrainIo();
    HttpConnectionPool::SharedInstance()->ReleaseAll();
  }
}

// The same over a real connection: each request is written from inside the
// transport's report of the previous response, and all of them complete on
// the one kept connection.
TEST_F(HttpClientTest, RequestsChainedFromOnCompleteShareTheKeptConnection) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    while (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(200, "ok", "Connection: keep-alive\r\n"));
  });
  constexpr int kChained = 50;
  RecordingHttpDelegate delegate(io_);
  int reused = 0;
  // Starts at 1 for the request sent from the test body, so the callback adds 49 more and the
  // total is kChained.
  int issued = 1;
  delegate.on_complete = [&](HttpClient* client, HttpResponse* response) {
    reused += response->IsConnectionReused() ? 1 : 0;
    if (issued < kChained && response->GetCode() == 200) {
      ++issued;
      EXPECT_TRUE(client->Execute(Get(server.url("/n"))));
    }
  };
  auto client = CreateHttpClient(io_, &delegate);
  ASSERT_TRUE(client->Execute(Get(server.url("/n"))));
  ASSERT_TRUE(delegate.WaitComplete(kChained));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, "ok");
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kChained));
  // The counter is a plain int that the looper changes, so it is read there too. The first of the
  // 50 requests opens the connection, which leaves 49 that reuse it.
  RunOnIo([&] { EXPECT_EQ(reused, kChained - 1); });
  EXPECT_EQ(delegate.off_looper.load(), 0);
}

TEST_F(HttpClientTest, ClientWithItsOwnResolverNeverParksItsConnection) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    while (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(200, "ok", "Connection: keep-alive\r\n"));
  });
  auto resolver =
      std::make_shared<xqt::testing::RecordingResolver>(std::vector<std::string>{"127.0.0.1"});
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate, resolver);
  ASSERT_TRUE(client->Execute(Get("http://own.test:" + std::to_string(server.port()) + "/")));
  ASSERT_TRUE(delegate.WaitComplete());
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(resolver->lookups.load(), 1);
  client.reset();
  Drain();
  // The pool key is built from URL and looper and says nothing about the resolver. A parked
  // connection could therefore reach a client that would have resolved the same name to another
  // address, so this one is not parked even though the server said keep-alive.
  EXPECT_EQ(HttpConnectionPool::SharedInstance()->Size(), 0u);
}

TEST_F(HttpClientTest, HttpsThroughTlsIsVerifiedAndItsConnectionKept) {
  XQT_REQUIRE_PROGRAM(nginx, "nginx");
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  xqt::testing::TestCa ca(dir_);
  ASSERT_TRUE(ca.ok());
  // The server's certificate is issued by a CA made for this test, so its root has to be added
  // before the first handshake or verification would fail.
  ASSERT_GT(base::net::AddSSLRootCertificates(ca.ca_pem()), 0);
  const std::string root = dir_.path() + "/tls_www";
  mkdir(root.c_str(), 0700);
  xqt::testing::WriteText(root + "/index.txt", "secure hello");
  const int port = xqt::testing::FreePort();
  xqt::testing::PeerProcess tls_nginx;
  ASSERT_TRUE(xqt::testing::StartNginx(
      tls_nginx, dir_, {{port, ca.Issue("web", "localhost", "DNS:localhost,IP:127.0.0.1")}}, root))
      << tls_nginx.Log();
  const std::string url = "https://localhost:" + std::to_string(port) + "/index.txt";
  RecordingHttpDelegate delegate(io_);
  auto client = CreateHttpClient(io_, &delegate);
  // The request is built without Get, so it stays limited to https.
  ASSERT_TRUE(client->Execute(CreateHttpRequest(url, base::net::kHttpGet)));
  ASSERT_TRUE(delegate.WaitComplete(1));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_EQ(delegate.body, "secure hello");
  ASSERT_TRUE(client->Execute(CreateHttpRequest(url, base::net::kHttpGet)));
  ASSERT_TRUE(delegate.WaitComplete(2));
  EXPECT_EQ(delegate.code, 200);
  EXPECT_TRUE(delegate.reused);
  // The plain URL of the same host and port never gets that connection.
  delegate.Reset();
  // Host and port are equal and just the scheme differs. Handing over the TLS connection would
  // send a plain request through it and succeed, so a result other than 200 confirms that a new,
  // unencrypted connection was used.
  ASSERT_TRUE(client->Execute(Get("http://localhost:" + std::to_string(port) + "/index.txt")));
  ASSERT_TRUE(delegate.WaitComplete(3));
  EXPECT_FALSE(delegate.reused);
  EXPECT_NE(delegate.code, 200);  // plain bytes to a TLS port
}

TEST_F(HttpClientTest, TlsBodyRunningToTheCloseIsCompleteOnlyAfterCloseNotify) {
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  xqt::testing::TestCa ca(dir_);
  ASSERT_TRUE(ca.ok());
  ASSERT_GT(base::net::AddSSLRootCertificates(ca.ca_pem()), 0);
  const auto leaf = ca.Issue("web", "localhost", "DNS:localhost");
  struct Case {
    const char* name;
    xqt::testing::TlsTestServer::Ending ending;
    int code;
    int detail;
  };
  // The body has no declared length, so the end of the stream is its only end mark. A close_notify
  // alert proves that the peer meant to stop there. A bare close could have been caused by anyone
  // on the path, so the same bytes end with -401 and a TLS detail.
  const Case cases[] = {
      {"close_notify: the body is whole", xqt::testing::TlsTestServer::kCloseNotify, 200, 0},
      {"a bare end of stream may have cut it", xqt::testing::TlsTestServer::kDrop, -401,
       base::net::kConnTlsFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqt::testing::TlsTestServer server(leaf.cert, leaf.key, c.ending,
                                       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nthe body",
                                       /*read_request=*/true);
    ASSERT_TRUE(server.ok());
    RecordingHttpDelegate delegate(io_);
    auto client = CreateHttpClient(io_, &delegate);
    ASSERT_TRUE(client->Execute(CreateHttpRequest(
        "https://localhost:" + std::to_string(server.port()) + "/", base::net::kHttpGet)));
    ASSERT_TRUE(delegate.WaitComplete());
    EXPECT_EQ(delegate.code, c.code);
    EXPECT_EQ(delegate.detail, c.detail);
    EXPECT_EQ(delegate.completes, 1);
  }
}

}  // namespace
