// TLS connections (type 3) through the connection client against nginx,
// openssl s_server and a test server for stream endings.
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/test_ca.h"
#include "tests/support/net/tls_peers.h"
#include "tests/support/net/tls_test_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/require_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waiter.h"
#include "xqt/net/connection.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/threading/looper_thread.h"

namespace base::net {
namespace {

using base::threading::LooperThread;
using xqt::testing::PeerProcess;
using xqt::testing::TempDir;
using xqt::testing::TestCa;

// Records a connection's events; every callback arrives on the io looper.
class Recorder : public ConnectionDelegate {
 public:
  // State is changed inside waiter.Change, which pairs with the WaitUntil calls on the test
  // thread, so a waiting test sees each event.
  void OnConnected(Connection*) override {
    waiter.Change([&] { ++connected; });
  }
  void OnDataSent(Connection*, unsigned int) override {}
  void OnTlsHandshakeDone(Connection* connection) override {
    waiter.Change([&] { ++tls_done; });
    // The request goes out from within the callback, after the count has been raised and outside
    // the Change block.
    if (!request.empty())
      connection->Send(request);
  }
  void OnDataReceived(Connection*, unsigned char* data, unsigned int size) override {
    // The bytes are copied out with their explicit size, so zero bytes are kept and nothing refers
    // to `data` afterwards.
    waiter.Change([&] { received.append(reinterpret_cast<char*>(data), size); });
  }
  void OnDisconnected(Connection*, ConnectionErrCode code) override {
    // Code and count change in one step, so a test woken by `disconnected` also finds the count
    // raised.
    waiter.Change([&] {
      disconnected = code;
      ++disconnects;
    });
  }
  void OnBadConnectionHint(const std::string&,
                           const std::string&,
                           ConnectionErrCode code,
                           int detail) override {
    waiter.Change([&] { hints.push_back({code, detail}); });
  }
  int HandleSSLVerify(int error, const std::string&, const std::string&, const std::tm&) override {
    waiter.Change([&] { verify_errors.push_back(error); });
    // 0 refuses, so a certificate that fails verification ends the connection; the error is kept
    // for the test to look at.
    return 0;
  }

  // Until TLS is up or the connection ended.
  bool WaitSettled() {
    // Both outcomes end the wait. Waiting for TLS alone would leave a refused handshake to run
    // into the waiter's limit.
    return waiter.WaitUntil([&] { return tls_done > 0 || disconnected.has_value(); });
  }
  bool WaitDisconnected() {
    return waiter.WaitUntil([&] { return disconnected.has_value(); });
  }
  bool WaitReceived(const std::string& text) {
    // Searches all that has arrived so far, since an answer may come in several pieces.
    return waiter.WaitUntil([&] { return received.find(text) != std::string::npos; });
  }

  xqt::testing::Waiter waiter;
  // Must be set before Open, because the handshake callback reads it on the io looper. Left empty,
  // the client sends nothing.
  std::string request;  // sent once TLS is up
  int connected = 0;
  int tls_done = 0;
  int disconnects = 0;
  // Optional because kConnOk is itself a way to end; an empty value means that the connection has
  // not ended yet.
  std::optional<ConnectionErrCode> disconnected;
  std::string received;
  std::vector<std::pair<int, int>> hints;
  std::vector<int> verify_errors;
};

class TlsConnectionTest : public xqt::testing::LooperFixture {
 protected:
  TlsConnectionTest() : LooperFixture("tlsc") {}
  void SetUp() override {
    // The base class sets up first, since Open uses the io looper.
    LooperFixture::SetUp();
    ASSERT_TRUE(ca_.ok()) << "the openssl command could not make the test CA";
    ASSERT_GT(AddSSLRootCertificates(ca_.ca_pem()), 0);
  }

  // Creates the connection, starts it and returns a handle whose deleter does the teardown. The
  // recorder is passed as a bare pointer, so callers declare it before the handle and the handle
  // goes first.
  std::shared_ptr<Connection> Open(Recorder& recorder, const std::string& host, int port) {
    auto properties = std::make_shared<NetConnectionProperties>();
    properties->host = host;
    properties->port = port;
    // Without retries a refused connection ends at once, and the tests can expect exactly one
    // connect and one disconnect.
    properties->retry_times = 0;
    auto created =
        CreateConnection(kConnectionTypeTlsTcp, &recorder, properties, LooperThread::IOLooper());
    // Does not end the function, as ASSERT cannot be used where a value is returned.
    EXPECT_TRUE(created && created->Connect());
    // The delegate is dropped before the caller's recorder goes: a running
    // callback is waited for, and none follows.
    return std::shared_ptr<Connection>(created.get(), [created](Connection*) mutable {
      // The deleter runs even for a handle built from a null pointer, so a failed creation has to
      // be checked for here.
      if (created)
        created->RemoveDelegate();
      // The real owner lives in the lambda, and this releases it only after the delegate is gone.
      created.reset();
    });
  }

  TempDir dir_;
  TestCa ca_{dir_};
};

// One nginx process serves all five certificates, each on a port of its own, so the port decides
// which certificate a case meets.
TEST_F(TlsConnectionTest, CertificateVerdictsAgainstNginx) {
  XQT_REQUIRE_PROGRAM(nginx, "nginx");
  const std::string root = dir_.path() + "/www";
  mkdir(root.c_str(), 0700);
  xqt::testing::WriteText(root + "/index.html", "hello from nginx\n");
  struct Case {
    const char* name;
    TestCa::Leaf leaf;
    const char* host;
    bool established;
  };
  std::vector<Case> cases = {
      {"valid", ca_.Issue("valid", "localhost", "DNS:localhost,IP:127.0.0.1"), "localhost", true},
      {"valid by address", ca_.Issue("valid_ip", "localhost", "IP:127.0.0.1"), "127.0.0.1", true},
      {"wrong host", ca_.Issue("wrong", "localhost", "DNS:wrong.example"), "localhost", false},
      {"self-signed", ca_.SelfSigned("self", "DNS:localhost,IP:127.0.0.1"), "localhost", false},
      {"expired",
       ca_.Issue("expired", "localhost", "DNS:localhost", "20200101000000Z", "20210101000000Z"),
       "localhost", false},
  };
  std::vector<std::pair<int, TestCa::Leaf>> servers;
  std::vector<int> ports;
  for (const Case& c : cases) {
    // Ports and servers are filled in the order of the cases, so ports[i] belongs to cases[i]
    // below.
    ports.push_back(xqt::testing::FreePort());
    servers.push_back({ports.back(), c.leaf});
  }
  PeerProcess nginx_process;
  ASSERT_TRUE(xqt::testing::StartNginx(nginx_process, dir_, servers, root)) << nginx_process.Log();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case keeps the counts from adding up.
    Recorder recorder;
    recorder.request = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
    auto connection = Open(recorder, c.host, ports[i]);
    ASSERT_TRUE(recorder.WaitSettled());
    // Declared after the connection, so the lock is released before the handle's deleter runs.
    // RemoveDelegate waits for a running callback, and that callback may itself need this mutex.
    std::lock_guard<std::mutex> guard(recorder.waiter.mutex());
    // Expected in both outcomes: the TCP connection stands before TLS accepts or refuses.
    EXPECT_EQ(recorder.connected, 1);
    if (c.established) {
      EXPECT_EQ(recorder.tls_done, 1);
      EXPECT_TRUE(recorder.verify_errors.empty());
    } else {
      EXPECT_EQ(recorder.tls_done, 0);
      EXPECT_EQ(recorder.disconnected, kConnTlsFailed);
      EXPECT_EQ(recorder.verify_errors.size(), 1u);
      // The wait ended with the disconnect, so the hint must have been recorded before it. Fatal,
      // as the next line reads the first entry.
      ASSERT_EQ(recorder.hints.size(), 1u);
      EXPECT_EQ(recorder.hints[0], std::make_pair(static_cast<int>(kConnTlsFailed), -999));
    }
  }
  // The valid connection carries a request and its answer.
  Recorder recorder;
  recorder.request = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // ports[0] is the "valid" case, reached over a new connection because those of the loop are
  // gone.
  auto connection = Open(recorder, "localhost", ports[0]);
  // The body comes after the headers, so once it is there the status line is too.
  EXPECT_TRUE(recorder.WaitReceived("hello from nginx\n"));
  EXPECT_EQ(recorder.received.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(TlsConnectionTest, HandshakeWithOpensslSServer) {
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  const int port = xqt::testing::FreePort();
  PeerProcess server;
  ASSERT_TRUE(xqt::testing::StartSServer(
      server, dir_, ca_.Issue("valid", "localhost", "DNS:localhost"), port, {"-rev"}))
      << server.Log();
  Recorder recorder;
  // The line break is needed, as the server answers by line; "olleh" comes back as "hello", which
  // text merely echoed would not match.
  recorder.request = "olleh\n";  // s_server -rev answers each line reversed
  auto connection = Open(recorder, "localhost", port);
  ASSERT_TRUE(recorder.WaitReceived("hello"));
  EXPECT_EQ(recorder.tls_done, 1);
}

TEST_F(TlsConnectionTest, CloseNotifyFromAServerThatKeepsItsSocketOpenEndsInOrder) {
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  const std::string root = dir_.path() + "/www";
  mkdir(root.c_str(), 0700);
  xqt::testing::WriteText(root + "/page.txt", "served by s_server\n");
  const int port = xqt::testing::FreePort();
  PeerProcess server;
  ASSERT_TRUE(xqt::testing::StartWwwSServer(
      server, dir_, ca_.Issue("valid", "localhost", "DNS:localhost"), port, root))
      << server.Log();
  Recorder recorder;
  recorder.request = "GET /page.txt HTTP/1.0\r\n\r\n";
  auto connection = Open(recorder, "localhost", port);
  // s_server waits for our close_notify before it ends the socket.
  ASSERT_TRUE(recorder.WaitDisconnected()) << "the connection hangs after close_notify";
  // Both calls are made before the lock is taken. A connection that has ended is not alive, and
  // asking it to disconnect returns false.
  EXPECT_FALSE(connection->IsAlive());
  EXPECT_FALSE(connection->Disconnect());
  std::lock_guard<std::mutex> guard(recorder.waiter.mutex());
  EXPECT_EQ(recorder.tls_done, 1);
  EXPECT_EQ(recorder.disconnected, kConnOk);
  // Still one: the Disconnect call above brought no second report.
  EXPECT_EQ(recorder.disconnects, 1);
  EXPECT_TRUE(recorder.hints.empty());
  EXPECT_NE(recorder.received.find("served by s_server\n"), std::string::npos);
}

TEST_F(TlsConnectionTest, StreamEndingsAreToldApart) {
  // One certificate does for all cases, since only the way the stream ends differs.
  const TestCa::Leaf leaf = ca_.Issue("valid", "localhost", "DNS:localhost");
  struct Case {
    const char* name;
    xqt::testing::TlsTestServer::Ending ending;
    ConnectionErrCode code;
  };
  const Case cases[] = {
      {"close_notify, then end of stream: orderly", xqt::testing::TlsTestServer::kCloseNotify,
       kConnOk},
      {"end of stream without close_notify: cut short", xqt::testing::TlsTestServer::kDrop,
       kConnTlsFailed},
      // The server keeps its socket open: only the read error can end it.
      {"a record that cannot decrypt: fatal", xqt::testing::TlsTestServer::kGarbage,
       kConnTlsFailed},
      // Ends at once; the server sees our close_notify, then our socket's end.
      {"close_notify, socket kept open: orderly", xqt::testing::TlsTestServer::kCloseNotifyAndWait,
       kConnOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqt::testing::TlsTestServer server(leaf.cert, leaf.key, c.ending, "payload");
    ASSERT_TRUE(server.ok());
    Recorder recorder;
    // No request is set, so the server sends its payload unasked and then ends in the way under
    // test.
    auto connection = Open(recorder, "localhost", server.port());
    ASSERT_TRUE(recorder.WaitDisconnected());
    // Only this ending waits for the client's answer. The wait comes before the lock so that
    // callbacks are not held up.
    if (c.ending == xqt::testing::TlsTestServer::kCloseNotifyAndWait) {
      EXPECT_TRUE(server.WaitAnsweredAndEnded());
    }
    std::lock_guard<std::mutex> guard(recorder.waiter.mutex());
    EXPECT_EQ(recorder.tls_done, 1);
    // The payload must arrive in each case, even when the stream is then cut short or ends in a
    // broken record.
    EXPECT_EQ(recorder.received, "payload");
    // The first two cases differ only in the close_notify, which alone turns an end of stream from
    // kConnTlsFailed into kConnOk.
    EXPECT_EQ(recorder.disconnected, c.code);
    EXPECT_EQ(recorder.disconnects, 1);
  }
}

}  // namespace
}  // namespace base::net
