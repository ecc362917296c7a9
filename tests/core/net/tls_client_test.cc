// The TLS engine against openssl s_server and nginx, driven over a plain
// blocking socket on the test thread.
#include "core/net/tls_client_impl.h"

#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/net/test_ca.h"
#include "tests/support/net/tls_peers.h"
#include "tests/support/peer_process.h"
#include "tests/support/require_program.h"
#include "tests/support/temp_dir.h"
#include "xqt/net/ssl_setting.h"

namespace base::net {
namespace {

using xqt::testing::PeerProcess;
using xqt::testing::TempDir;
using xqt::testing::TestCa;

// One call of the verify hook, kept by value so that a test can look at it after the handshake is
// over. The issuer is not recorded.
struct VerifyCall {
  int error;
  std::string subject;
  std::tm not_after;
};

// Carries the engine's ciphertext over a blocking socket and records what
// the engine reports.
class SocketHost : public SSLClient::Host {
 public:
  // Takes over the descriptor, which the destructor closes. A negative one stands for no socket,
  // for engines that are made but not started.
  explicit SocketHost(int fd) : fd_(fd) {}
  ~SocketHost() override {
    if (fd_ >= 0)
      close(fd_);
  }

  // send may take only part of the bytes, so the loop goes on from where it stopped. An error
  // drops the rest without a report; the tests judge by the counters and by what Pump sees.
  void WriteCiphertext(std::shared_ptr<std::vector<uint8_t>> bytes) override {
    size_t sent = 0;
    while (sent < bytes->size()) {
      // MSG_NOSIGNAL turns a write to a socket the peer has closed into an error return. Without
      // it SIGPIPE would end the whole test program.
      const ssize_t n = send(fd_, bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      sent += static_cast<size_t>(n);
    }
  }
  // Counted rather than flagged, so that a second report fails the tests that expect exactly 1.
  void OnHandshakeDone() override { ++done; }
  void OnPlaintext(std::shared_ptr<std::vector<uint8_t>> bytes) override {
    // Size and content are recorded before the move, which leaves `bytes` null. The copy in
    // `plaintext` is taken at this moment and later serves as the reference for the kept vectors.
    chunks.push_back(bytes->size());
    plaintext.append(bytes->begin(), bytes->end());
    if (keep_chunks)
      kept.push_back(std::move(bytes));
  }
  void OnFailure() override { ++failed; }
  void OnCloseNotify() override { ++close_notified; }
  int HandleSSLVerify(int error,
                      const std::string& subject,
                      const std::string& issuer,
                      const std::tm& not_after) override {
    verify_calls.push_back({error, subject, not_after});
    // The same answer goes to every call: 0 refuses the certificate, 1 accepts it in spite of the
    // error.
    return verdict;
  }

  // Feeds what the socket brings until `until` holds, the peer closes or
  // 10 s pass. True when `until` held.
  template <typename Until>
  bool Pump(TLSClientImpl& engine, Until until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    // The condition is checked before any read, so one that already holds returns true without
    // touching the socket. It also comes before the look at `failed`: a condition that includes
    // failure ends in true, not false.
    while (!until()) {
      if (failed || std::chrono::steady_clock::now() > deadline)
        return false;
      pollfd poll_fd{fd_, POLLIN, 0};
      // The wait is cut into turns of 100 ms so that the deadline is checked even when the peer is
      // silent; recv alone would block for good.
      if (poll(&poll_fd, 1, 100) <= 0)
        continue;
      const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        // End of stream and a read error both count as closed. The condition is asked once more
        // because peer_closed may be the very thing it waits for.
        peer_closed = true;
        return until();
      }
      // A record split over many feeds must come out whole.
      const size_t piece = feed_piece > 0 ? feed_piece : static_cast<size_t>(n);
      // With 20 bytes read and a piece of 7 the feeds are 7, 7 and 6. `until` is looked at again
      // only after the whole read has been fed, so events beyond the awaited one may already be
      // recorded.
      for (size_t at = 0; at < static_cast<size_t>(n); at += piece)
        engine.Feed(buffer + at, static_cast<int>(std::min(piece, static_cast<size_t>(n) - at)));
    }
    return true;
  }

  int done = 0;
  int failed = 0;
  int close_notified = 0;
  int verdict = 0;
  bool peer_closed = false;
  size_t feed_piece = 0;  // 0: feed what each recv brings
  bool keep_chunks = false;
  std::vector<std::shared_ptr<std::vector<uint8_t>>> kept;
  std::string plaintext;
  std::vector<size_t> chunks;
  std::vector<VerifyCall> verify_calls;

 private:
  int fd_;
};

// Handshakes with a server on `port`; the host keeps the record.
bool Handshake(int port,
               const std::string& server_name,
               SocketHost** host_out,
               std::unique_ptr<SocketHost>& host,
               std::unique_ptr<TLSClientImpl>& engine) {
  // The engine gets a bare pointer to the host, so the caller owns both and must keep the host for
  // as long as the engine works.
  host = std::make_unique<SocketHost>(xqt::testing::ConnectLoopback(port));
  engine = std::make_unique<TLSClientImpl>(host.get(), server_name);
  engine->Start();
  SocketHost* raw = host.get();
  if (host_out)
    *host_out = raw;
  // Pump also returns true when the handshake failed, since that ends the wait early; only done ==
  // 1 tells success.
  return raw->Pump(*engine, [raw] { return raw->done > 0 || raw->failed > 0; }) && raw->done == 1;
}

// Gives each test its own directory, CA and servers, and adds that CA to the roots the engine
// accepts.
class TlsEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test mistakes a missing CA
    // for a refused certificate.
    ASSERT_TRUE(ca_.ok()) << "the openssl command could not make the test CA";
    ASSERT_GT(AddSSLRootCertificates(ca_.ca_pem()), 0);
  }

  // Starts s_server with `leaf` and returns its port.
  int Serve(const TestCa::Leaf& leaf, const std::vector<std::string>& extra = {}) {
    const int port = xqt::testing::FreePort();
    servers_.push_back(std::make_unique<PeerProcess>());
    // EXPECT, because gtest's ASSERT macros need a function that returns void. The port is
    // returned even if the start failed.
    EXPECT_TRUE(xqt::testing::StartSServer(*servers_.back(), dir_, leaf, port, extra))
        << servers_.back()->Log();
    return port;
  }

  // Starts nginx serving `body` as /big.txt over TLS for localhost; 0 when it
  // could not start.
  int ServeFile(const std::string& body) {
    const std::string root = dir_.path() + "/www";
    mkdir(root.c_str(), 0700);
    xqt::testing::WriteText(root + "/big.txt", body);
    const int port = xqt::testing::FreePort();
    servers_.push_back(std::make_unique<PeerProcess>());
    bool started = xqt::testing::StartNginx(
        *servers_.back(), dir_, {{port, ca_.Issue("valid", "localhost", "DNS:localhost")}}, root);
    EXPECT_TRUE(started) << servers_.back()->Log();
    return started ? port : 0;
  }

  // The order matters: ca_ is built from dir_, and destruction runs backwards, so the server
  // objects go before the directory they were started with.
  TempDir dir_;
  TestCa ca_{dir_};
  std::vector<std::unique_ptr<PeerProcess>> servers_;
};

// Starts one server per certificate and lets several cases connect to it under different names, so
// the outcome depends on the name asked for, the setting and the hook's answer.
TEST_F(TlsEngineTest, VerdictsForEachCertificate) {
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  std::map<std::string, TestCa::Leaf> leaves = {
      {"valid", ca_.Issue("valid", "localhost", "DNS:localhost,IP:127.0.0.1")},
      {"wrong_host", ca_.Issue("wrong_host", "localhost", "DNS:wrong.example")},
      {"self_signed", ca_.SelfSigned("self_signed", "DNS:localhost,IP:127.0.0.1")},
      {"expired",
       ca_.Issue("expired", "localhost", "DNS:localhost", "20200101000000Z", "20210101000000Z")},
      {"common_name_only", ca_.Issue("common_name_only", "localhost", "")},
      {"wildcard", ca_.Issue("wildcard", "wildcard", "DNS:*.xqt.test")},
      {"partial_wildcard", ca_.Issue("partial_wildcard", "partial", "DNS:w*.xqt.test")},
  };
  std::map<std::string, int> ports;
  for (const auto& [name, leaf] : leaves)
    ports[name] = Serve(leaf);

  struct Case {
    const char* leaf;
    const char* server_name;
    bool verify;
    int verdict;  // the hook's answer
    bool established;
    int first_error;  // what the hook is asked about first; 0 for no call
  };
  const Case cases[] = {
      {"valid", "localhost", true, 0, true, 0},
      {"valid", "127.0.0.1", true, 0, true, 0},
      {"valid", "127.0.0.2", true, 0, false, X509_V_ERR_IP_ADDRESS_MISMATCH},
      {"wrong_host", "localhost", true, 0, false, X509_V_ERR_HOSTNAME_MISMATCH},
      {"self_signed", "localhost", true, 0, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"expired", "localhost", true, 0, false, X509_V_ERR_CERT_HAS_EXPIRED},
      // The subject's common name never stands in for a missing DNS name.
      {"common_name_only", "localhost", true, 0, false, X509_V_ERR_HOSTNAME_MISMATCH},
      {"wildcard", "www.xqt.test", true, 0, true, 0},
      {"wildcard", "a.b.xqt.test", true, 0, false, X509_V_ERR_HOSTNAME_MISMATCH},
      {"partial_wildcard", "www.xqt.test", true, 0, false, X509_V_ERR_HOSTNAME_MISMATCH},
      // The hook may accept what failed.
      {"wrong_host", "localhost", true, 1, true, X509_V_ERR_HOSTNAME_MISMATCH},
      // With verification off nothing stops the handshake, whatever the hook says.
      {"self_signed", "localhost", false, 0, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " as " + c.server_name);
    // Set before the engine is made, so that it applies to this engine from the start.
    SetSSLEnableVerify(c.verify);
    // The host is built by hand instead of through Handshake because the verdict has to be in
    // place before the hook can run. A leaf name missing from the map would give port 0, as
    // operator[] inserts a zero.
    auto host = std::make_unique<SocketHost>(xqt::testing::ConnectLoopback(ports[c.leaf]));
    host->verdict = c.verdict;
    TLSClientImpl engine(host.get(), c.server_name);
    engine.Start();
    SocketHost* raw = host.get();
    raw->Pump(engine, [raw] { return raw->done > 0 || raw->failed > 0; });
    // Exactly one of the two outcomes must be reported, and once: an established case expects 1
    // and 0, a refused one 0 and 1.
    EXPECT_EQ(raw->done, c.established ? 1 : 0);
    EXPECT_EQ(raw->failed, c.established ? 0 : 1);
    // A value of 0 demands that the hook was not called, a positive one names the first error, and
    // -1 makes no claim about calls. Later calls are not compared.
    if (c.first_error == 0) {
      EXPECT_TRUE(raw->verify_calls.empty());
    } else if (c.first_error > 0) {
      ASSERT_FALSE(raw->verify_calls.empty());
      EXPECT_EQ(raw->verify_calls.front().error, c.first_error);
    }
  }
  // The setting outlives the test; left off, it would let later handshakes pass unverified.
  SetSSLEnableVerify(true);
}

TEST_F(TlsEngineTest, ExpiryTimeReachesTheHookInFullForEveryYear) {
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  // Before 2050 a certificate carries UTCTime (two-digit years), from 2050
  // GeneralizedTime (four digits); both must arrive as the same calendar time.
  struct Case {
    const char* end;
    int year, month, day, hour, minute, second;
  };
  // The first end date falls before 2050 and the second after it, so the two cases cover both
  // encodings.
  const Case cases[] = {{"20301231235959Z", 2030, 12, 31, 23, 59, 59},
                        {"20510630120501Z", 2051, 6, 30, 12, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    // A wrong host makes the hook see the certificate.
    const int port = Serve(ca_.Issue(std::string("until_") + c.end, "localhost",
                                     "DNS:wrong.example", "20200101000000Z", c.end));
    // The host is declared before the engine so that the engine is destroyed first.
    std::unique_ptr<SocketHost> host;
    std::unique_ptr<TLSClientImpl> engine;
    SocketHost* raw = nullptr;
    // The host's default verdict of 0 refuses the certificate, so the handshake must fail.
    EXPECT_FALSE(Handshake(port, "localhost", &raw, host, engine));
    // The refusal ends the matter at the first call. This is fatal because the next lines index
    // the vector.
    ASSERT_EQ(raw->verify_calls.size(), 1u);
    // The fields hold the calendar values themselves: 2030 and 12 for December 2030, where the C
    // library's own std::tm would hold 130 and 11.
    const std::tm& t = raw->verify_calls[0].not_after;
    EXPECT_EQ(t.tm_year, c.year);
    EXPECT_EQ(t.tm_mon, c.month);
    EXPECT_EQ(t.tm_mday, c.day);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.minute);
    EXPECT_EQ(t.tm_sec, c.second);
    EXPECT_THAT(raw->verify_calls[0].subject, ::testing::HasSubstr("CN=localhost"));
  }
}

TEST_F(TlsEngineTest, ServerNameIsSentForHostNamesOnly) {
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  // This certificate covers both the name and the address, so the handshake's outcome shows which
  // certificate the server chose.
  const TestCa::Leaf valid = ca_.Issue("valid", "localhost", "DNS:localhost,IP:127.0.0.1");
  const TestCa::Leaf wrong = ca_.Issue("wrong", "wrong", "DNS:wrong.example");
  // The server answers a client that names `server_name` with the wrong
  // certificate, and one that names nothing with the valid one.
  const int by_address =
      Serve(valid, {"-servername", "127.0.0.1", "-cert2", wrong.cert, "-key2", wrong.key});
  const int by_name =
      Serve(valid, {"-servername", "localhost", "-cert2", wrong.cert, "-key2", wrong.key});
  std::unique_ptr<SocketHost> host;
  std::unique_ptr<TLSClientImpl> engine;
  EXPECT_TRUE(Handshake(by_address, "127.0.0.1", nullptr, host, engine))
      << "an address literal went out as server name";
  // The reverse: had no name been sent, the valid certificate would have come and the handshake
  // would have succeeded.
  EXPECT_FALSE(Handshake(by_name, "localhost", nullptr, host, engine))
      << "the host name did not go out as server name";
}

TEST_F(TlsEngineTest, LargeResponseArrivesInOrderInChunksOfAtMost16384) {
  XQT_REQUIRE_PROGRAM(nginx, "nginx");
  std::string body;
  // Running numbers make each line different, so a lost, repeated or swapped piece changes the
  // text. At 16384 bytes a chunk, 200000 bytes need at least 13 chunks.
  for (int i = 0; body.size() < 200000; ++i)
    body += "line " + std::to_string(i) + "\n";
  const int port = ServeFile(body);
  ASSERT_NE(port, 0);

  std::unique_ptr<SocketHost> host;
  std::unique_ptr<TLSClientImpl> engine;
  SocketHost* raw = nullptr;
  ASSERT_TRUE(Handshake(port, "localhost", &raw, host, engine));
  const std::string request =
      "GET /big.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  engine->Write(std::make_shared<std::vector<uint8_t>>(request.begin(), request.end()));
  // The condition cannot hold, so Pump returns false even on success. peer_closed below shows that
  // the stream ended and the 10 s did not simply run out.
  raw->Pump(*engine, [] { return false; });  // to the end of the stream
  EXPECT_TRUE(raw->peer_closed);
  EXPECT_EQ(raw->failed, 0);
  // Fatal, because the subtraction below would wrap around if less than the body had arrived.
  ASSERT_GE(raw->plaintext.size(), body.size());
  EXPECT_EQ(raw->plaintext.substr(0, 15), "HTTP/1.1 200 OK");
  // The length of the response headers is not fixed, so the body is compared from the end.
  EXPECT_EQ(raw->plaintext.substr(raw->plaintext.size() - body.size()), body);
  EXPECT_GT(raw->chunks.size(), 1u);
  for (size_t size : raw->chunks)
    EXPECT_LE(size, static_cast<size_t>(TLSClientImpl::kChunkSize));
  EXPECT_TRUE(engine->received_close_notify());
  EXPECT_EQ(raw->close_notified, 1);
}

TEST_F(TlsEngineTest, RecordsSplitOverTinyFeedsArriveWholeAndKeptChunksStayIntact) {
  XQT_REQUIRE_PROGRAM(nginx, "nginx");
  std::string body;
  for (int i = 0; body.size() < 100000; ++i)
    body += "row " + std::to_string(i) + "\n";
  const int port = ServeFile(body);
  ASSERT_NE(port, 0);

  // Handshake cannot be used here: it feeds whole reads, while the small pieces must be set before
  // the first byte arrives.
  auto host = std::make_unique<SocketHost>(xqt::testing::ConnectLoopback(port));
  SocketHost* raw = host.get();
  // 7 bytes a feed: every record header and body spans many feeds, from
  // the first handshake flight on.
  raw->feed_piece = 7;
  raw->keep_chunks = true;
  auto engine = std::make_unique<TLSClientImpl>(raw, "localhost");
  engine->Start();
  ASSERT_TRUE(raw->Pump(*engine, [raw] { return raw->done > 0 || raw->failed > 0; }));
  ASSERT_EQ(raw->done, 1);
  const std::string request =
      "GET /big.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  engine->Write(std::make_shared<std::vector<uint8_t>>(request.begin(), request.end()));
  raw->Pump(*engine, [] { return false; });  // to the end of the stream
  EXPECT_EQ(raw->failed, 0);
  ASSERT_GE(raw->plaintext.size(), body.size());
  EXPECT_EQ(raw->plaintext.substr(raw->plaintext.size() - body.size()), body);
  // The vectors the host kept still hold what they held when handed over.
  std::string from_kept;
  for (const auto& chunk : raw->kept)
    from_kept.append(chunk->begin(), chunk->end());
  // `plaintext` was copied at each call, so the two would differ if a vector had been written to
  // again after it was handed over.
  EXPECT_EQ(from_kept, raw->plaintext);
  EXPECT_TRUE(engine->received_close_notify());
}

TEST_F(TlsEngineTest, CloseNotifyIsAnsweredWhenThePeerWaitsForIt) {
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  const std::string root = dir_.path() + "/www";
  mkdir(root.c_str(), 0700);
  xqt::testing::WriteText(root + "/page.txt", "served by s_server\n");
  const int port = xqt::testing::FreePort();
  PeerProcess server;
  ASSERT_TRUE(xqt::testing::StartWwwSServer(
      server, dir_, ca_.Issue("valid", "localhost", "DNS:localhost"), port, root))
      << server.Log();

  std::unique_ptr<SocketHost> host;
  std::unique_ptr<TLSClientImpl> engine;
  SocketHost* raw = nullptr;
  ASSERT_TRUE(Handshake(port, "localhost", &raw, host, engine));
  const std::string request = "GET /page.txt HTTP/1.0\r\n\r\n";
  engine->Write(std::make_shared<std::vector<uint8_t>>(request.begin(), request.end()));
  // The server's close_notify is reported while its socket is still open.
  ASSERT_TRUE(raw->Pump(*engine, [raw] { return raw->close_notified > 0; }));
  // peer_closed is set only by a read that ends or fails, so false here proves that the report
  // came from the close_notify itself.
  EXPECT_FALSE(raw->peer_closed);
  EXPECT_EQ(raw->failed, 0);
  EXPECT_TRUE(engine->received_close_notify());
  EXPECT_THAT(raw->plaintext, ::testing::EndsWith("served by s_server\n"));
  // The server ends its socket only once our close_notify has reached it.
  EXPECT_TRUE(raw->Pump(*engine, [raw] { return raw->peer_closed; }));
  // Still 1 after the socket has ended: the end of the stream does not count as a second
  // close_notify.
  EXPECT_EQ(raw->close_notified, 1);
}

TEST_F(TlsEngineTest, EveryEngineMadeWithoutVerificationWarns) {
  xqt::testing::LogCapture capture;
  // No socket is needed, as neither engine is started and the test looks only at what making one
  // logs.
  SocketHost host(-1);
  SetSSLEnableVerify(false);
  {
    TLSClientImpl first(&host, "localhost");
    TLSClientImpl second(&host, "127.0.0.1");
  }
  // Back on before the third engine is made, which must add no warning, and on for later tests
  // too.
  SetSSLEnableVerify(true);
  { TLSClientImpl checked(&host, "localhost"); }
  base::log::Flush();
  // Two for two engines: the warning comes with each engine, not once per process.
  EXPECT_EQ(capture.CountStartingWith("TLS peer verification is off"), 2u);
}

}  // namespace
}  // namespace base::net
