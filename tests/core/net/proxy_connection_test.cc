// Connections through the process-wide proxy setting: microsocks and
// tinyproxy between the connection client and its target.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/scripted_server.h"
#include "tests/support/net/test_ca.h"
#include "tests/support/net/test_server.h"
#include "tests/support/net/tls_peers.h"
#include "tests/support/peer_process.h"
#include "tests/support/require_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waiter.h"
#include "xqt/net/connection.h"
#include "xqt/net/proxy_setting.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/threading/looper_thread.h"

namespace base::net {
namespace {

using base::threading::LooperThread;

// Callbacks run on the IO looper while the test waits on its own thread, so what they record is
// changed through waiter.Change. A test that reads the results after waiting takes waiter.mutex()
// first. tls and greeting are read without it and must be set before Open.
class Recorder : public ConnectionDelegate {
 public:
  void OnConnected(Connection* connection) override {
    waiter.Change([&] { ++connected; });
    // With tls set the greeting is held back until OnTlsHandshakeDone, so it is sent once and goes
    // through the encrypted stream.
    if (!greeting.empty() && !tls)
      connection->Send(greeting);
  }
  void OnDataSent(Connection*, unsigned int) override {}
  void OnTlsHandshakeDone(Connection* connection) override {
    waiter.Change([&] { ++tls_done; });
    if (!greeting.empty())
      connection->Send(greeting);
  }
  // A stream may deliver one message in several pieces, so the pieces are joined and WaitFor
  // searches the whole text so far.
  void OnDataReceived(Connection*, unsigned char* data, unsigned int size) override {
    waiter.Change([&] { received.append(reinterpret_cast<char*>(data), size); });
  }
  void OnDisconnected(Connection*, ConnectionErrCode code) override {
    waiter.Change([&] { disconnected = code; });
  }
  // Also returns true once the connection has ended, so a case that must fail does not sit out the
  // wait. True therefore does not mean the text came: callers check disconnected and received
  // afterwards.
  bool WaitFor(const std::string& text) {
    return waiter.WaitUntil(
        [&] { return received.find(text) != std::string::npos || disconnected.has_value(); });
  }

  xqt::testing::Waiter waiter;
  bool tls = false;
  std::string greeting;
  int connected = 0;
  int tls_done = 0;
  std::string received;
  // Empty until the connection ends, which keeps a disconnect with code 0 apart from no
  // disconnect.
  std::optional<ConnectionErrCode> disconnected;
};

class ProxyConnectionTest : public xqt::testing::LooperFixture {
 protected:
  ProxyConnectionTest() : LooperFixture("pxy") {}
  // The setting is shared by the whole process. Left enabled, it would send the connections of
  // later tests to a proxy that is gone.
  void TearDown() override {
    ProxySetting::GetSharedInstance()->SetEnable(false);
    LooperFixture::TearDown();
  }

  // The details are stored before the setting is enabled, so no connection is opened with the
  // proxy on and the details of an earlier case.
  void UseProxy(int type,
                int port,
                const std::string& user = "",
                const std::string& password = "") {
    ProxyInfo info;
    info.type = type;
    info.host = "127.0.0.1";
    info.port = static_cast<uint16_t>(port);
    info.user = user;
    info.password = password;
    ProxySetting::GetSharedInstance()->SetProxyInfo(info);
    ProxySetting::GetSharedInstance()->SetEnable(true);
  }

  // Returns a handle whose deleter owns the real connection. The caller declares the recorder
  // first, then the connection, then the guard on the waiter's mutex. They go in reverse: the
  // mutex is free when RemoveDelegate waits for a running callback that may need it, and the
  // recorder is still there.
  std::shared_ptr<Connection> Open(Recorder& recorder,
                                   ConnectionType type,
                                   const std::string& host,
                                   int port) {
    auto properties = std::make_shared<NetConnectionProperties>();
    properties->host = host;
    properties->port = port;
    properties->retry_times = 0;
    // Kept so that the test can read via_proxy, which is filled in while connecting.
    properties_ = properties;
    auto created = CreateConnection(type, &recorder, properties, LooperThread::IOLooper());
    EXPECT_TRUE(created && created->Connect());
    // The delegate is dropped before the caller's recorder goes: a running
    // callback is waited for, and none follows.
    return std::shared_ptr<Connection>(created.get(), [created](Connection*) mutable {
      // A shared_ptr calls its deleter even for a null pointer, and the expectation above does not
      // stop the test, so created can be null here.
      if (created)
        created->RemoveDelegate();
      created.reset();
    });
  }

  // Members are destroyed in reverse order, so proxy_ goes before the directory that holds its
  // configuration and log.
  xqt::testing::TempDir dir_;
  xqt::testing::PeerProcess proxy_;
  xqt::testing::TestServer echo_{xqt::testing::TestServer::kEcho};
  std::shared_ptr<NetConnectionProperties> properties_;
};

TEST_F(ProxyConnectionTest, TcpThroughSocks5AndHttpProxies) {
  XQT_REQUIRE_PROGRAM(microsocks, "microsocks");
  XQT_REQUIRE_PROGRAM(tinyproxy, "tinyproxy");
  struct Case {
    const char* name;
    int type;
    const char* proxy_user;  // the proxy's own account, empty for none
    const char* user;
    const char* password;
    // Empty when the connection must come up, otherwise the code it must end with.
    std::optional<ConnectionErrCode> failure;
  };
  const Case cases[] = {
      {"SOCKS5", kProxyTypeSocks5, "", "", "", std::nullopt},
      {"SOCKS5 with user and password", kProxyTypeSocks5, "alice", "alice", "s3cret", std::nullopt},
      {"SOCKS5 with a wrong password", kProxyTypeSocks5, "alice", "alice", "bad", kConnProxyFailed},
      {"HTTP CONNECT", kProxyTypeHttp, "", "", "", std::nullopt},
      {"HTTP CONNECT with Basic authorisation", kProxyTypeHttp, "alice", "alice", "s3cret",
       std::nullopt},
      {"HTTP CONNECT answered 407", kProxyTypeHttp, "alice", "", "", kConnProxyFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The account is fixed when a proxy starts, so each case needs a fresh process. On the first
    // pass there is none to stop.
    proxy_.Stop();
    const int port = xqt::testing::FreePort();
    if (c.type == kProxyTypeSocks5) {
      std::vector<std::string> argv = {microsocks, "-i", "127.0.0.1", "-p", std::to_string(port)};
      // Tests the first character: an empty name starts with the terminating zero and adds no
      // account. The proxy's password is s3cret whenever it has an account, so the case that logs
      // in with "bad" is refused.
      if (*c.proxy_user)
        argv.insert(argv.end(), {"-u", c.proxy_user, "-P", "s3cret"});
      ASSERT_TRUE(proxy_.Start(argv, port, dir_.File("microsocks.log"))) << proxy_.Log();
    } else {
      std::string config = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 60\nMaxClients 16\nAllow 127.0.0.1\n";
      if (*c.proxy_user)
        config += std::string("BasicAuth ") + c.proxy_user + " s3cret\n";
      xqt::testing::WriteText(dir_.File("tinyproxy.conf"), config);
      // The -d option keeps tinyproxy in the foreground, so proxy_ holds the process that really
      // serves and can stop it.
      ASSERT_TRUE(proxy_.Start({tinyproxy, "-d", "-c", dir_.File("tinyproxy.conf")}, port,
                               dir_.File("tinyproxy.log")))
          << proxy_.Log();
    }
    UseProxy(c.type, port, c.user, c.password);
    Recorder recorder;
    recorder.greeting = "hello through the proxy";
    auto connection = Open(recorder, kConnectionTypeTcp, "127.0.0.1", echo_.port());
    ASSERT_TRUE(recorder.WaitFor(recorder.greeting));
    std::lock_guard<std::mutex> guard(recorder.waiter.mutex());
    // Checked for failures too: it shows that a success did not bypass the proxy and that a
    // refusal came from the proxy route.
    EXPECT_TRUE(properties_->via_proxy);
    if (c.failure) {
      EXPECT_EQ(recorder.disconnected, *c.failure);
      // OnConnected must wait for the proxy to agree; reaching the proxy itself does not count as
      // connected.
      EXPECT_EQ(recorder.connected, 0);
    } else {
      EXPECT_EQ(recorder.connected, 1);
      EXPECT_EQ(recorder.received, recorder.greeting);
      EXPECT_FALSE(recorder.disconnected.has_value());
    }
  }
}

TEST_F(ProxyConnectionTest, BytesAfterTheProxysReplyReachTheConnection) {
  // Proxies that answer and let the target's first bytes follow in the same
  // write, as a target that speaks first does.
  const std::string banner = "220 the target speaks first\r\n";
  // The length is given because the reply contains zero bytes; built from the bare literal, the
  // string would end at the first of them.
  const std::string socks_reply("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10);
  struct Case {
    const char* name;
    int type;
    xqt::testing::ScriptedServer::Handler proxy;
  };
  const Case cases[] = {
      {"SOCKS5", kProxyTypeSocks5,
       [&](xqt::testing::ScriptedServer::Peer& peer) {
         // Without a user the client offers a single method: version, count and that method make
         // three bytes.
         if (peer.Read(3).size() != 3)
           return;
         peer.Write(std::string("\x05\x00", 2));
         const std::string head = peer.Read(5);  // up to the length of the name
         if (head.size() != 5)
           return;
         // What remains is the name and a two-byte port. For "target.test" the length is 11, so 13
         // bytes are read. The cast keeps a length above 127 from turning negative where char is
         // signed.
         peer.Read(static_cast<uint8_t>(head[4]) + 2u);
         peer.Write(socks_reply + banner);
         // Holding the socket open keeps a close by the proxy from showing up as a disconnect in
         // the checks.
         peer.WaitClose();
       }},
      {"HTTP CONNECT", kProxyTypeHttp,
       [&](xqt::testing::ScriptedServer::Peer& peer) {
         if (peer.ReadRequest().empty())
           return;
         peer.Write("HTTP/1.1 200 Connection established\r\n\r\n" + banner);
         peer.WaitClose();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqt::testing::ScriptedServer proxy(c.proxy);
    UseProxy(c.type, proxy.port());
    Recorder recorder;
    // The .test domain is reserved and does not resolve, so the name has to travel to the proxy
    // unresolved. The scripted proxy contacts nobody and plays the target itself.
    auto connection = Open(recorder, kConnectionTypeTcp, "target.test", 25);
    ASSERT_TRUE(recorder.WaitFor(banner));
    std::lock_guard<std::mutex> guard(recorder.waiter.mutex());
    EXPECT_EQ(recorder.connected, 1);
    // Equality catches both errors: bytes of the proxy's reply leaking into the data, and banner
    // bytes swallowed with the reply.
    EXPECT_EQ(recorder.received, banner);
    EXPECT_FALSE(recorder.disconnected.has_value());
  }
}

TEST_F(ProxyConnectionTest, TlsThroughSocks5ReachesTheNamedTarget) {
  XQT_REQUIRE_PROGRAM(microsocks, "microsocks");
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  xqt::testing::TestCa ca(dir_);
  ASSERT_TRUE(ca.ok());
  // The test root must be known before the connection is opened, or the server's certificate would
  // not verify.
  ASSERT_GT(AddSSLRootCertificates(ca.ca_pem()), 0);
  const int server_port = xqt::testing::FreePort();
  xqt::testing::PeerProcess server;
  ASSERT_TRUE(xqt::testing::StartSServer(
      server, dir_, ca.Issue("valid", "localhost", "DNS:localhost"), server_port, {"-rev"}))
      << server.Log();
  const int port = xqt::testing::FreePort();
  ASSERT_TRUE(proxy_.Start({microsocks, "-i", "127.0.0.1", "-p", std::to_string(port)}, port,
                           dir_.File("microsocks.log")))
      << proxy_.Log();
  UseProxy(kProxyTypeSocks5, port);

  Recorder recorder;
  recorder.tls = true;
  recorder.greeting = "lennut\n";  // s_server -rev answers each line reversed
  // The target is given by name because the certificate is issued for localhost alone.
  auto connection = Open(recorder, kConnectionTypeTlsTcp, "localhost", server_port);
  // The greeting is "lennut", so "tunnel" can only come from the server's reversal, after a round
  // trip through proxy and TLS.
  ASSERT_TRUE(recorder.WaitFor("tunnel"));
  std::lock_guard<std::mutex> guard(recorder.waiter.mutex());
  EXPECT_EQ(recorder.tls_done, 1);
  EXPECT_FALSE(recorder.disconnected.has_value());
}

}  // namespace
}  // namespace base::net
