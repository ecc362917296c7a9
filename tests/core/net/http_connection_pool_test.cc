/*
 * Exercises the pool of parked HTTP connections over real loopback sockets. The fixture opens
 * plain connections on its io looper; the tests park them with Save under keys made from a URL and
 * a looper, then take them back with PickOrCreate on that looper or watch them leave through
 * expiry, a server close or a network change. The pool is a shared instance, so whatever a test
 * parks or switches has to be undone before the next one runs.
 */
#include "xqt/net/http_connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fact_store.h"
#include "tests/support/eventually.h"
#include "tests/support/latch.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/connection_recorders.h"
#include "tests/support/net/scripted_server.h"
#include "tests/support/net/test_server.h"
#include "tests/support/platform/fake_connectivity_source.h"
#include "xqt/net/proxy_setting.h"
#include "xqt/net/url.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/network_info.h"

namespace {

using base::net::Connection;
using base::net::HttpConnectionPool;
using base::net::PoolConnectionKey;
using base::net::URL;
using base::threading::LooperThread;
using xqt::testing::Eventually;

// Milliseconds handed out as the wall clock: a global because the clock hook takes a plain
// function, and atomic so that another thread may read it while a test moves it.
std::atomic<int64_t> g_now{0};
int64_t FakeNow() {
  return g_now.load();
}

class HttpConnectionPoolTest : public xqt::testing::LooperFixture {
 protected:
  HttpConnectionPoolTest() : LooperFixture("hp") {}
  void SetUp() override {
    LooperFixture::SetUp();
    pool_ = HttpConnectionPool::SharedInstance();
  }
  void TearDown() override {
    // The pool is emptied first, while the io looper its connections belong to is still there. The
    // delegates stay until the fixture is destroyed, so a late callback still finds its object.
    pool_->ReleaseAll();
    connections_.clear();
    LooperFixture::TearDown();
    xqt::platform::SetWallClockForTesting(nullptr);
  }

  // A connected plain connection to 127.0.0.1:port on the io looper.
  std::shared_ptr<Connection> Connected(int port) {
    auto properties = std::make_shared<base::net::NetConnectionProperties>();
    properties->host = "127.0.0.1";
    properties->port = port;
    properties->tls_after_connect = false;
    auto delegate = std::make_unique<xqt::testing::RecordingDelegate>();
    // The connection gets a raw pointer to the delegate, so delegates_ has to own the object for
    // as long as the connection may report to it.
    auto connection = base::net::CreateTlsTcpConnection(delegate.get(), properties, io_);
    EXPECT_TRUE(connection->Connect());
    EXPECT_TRUE(delegate->record.WaitFor("connected"));
    delegates_.push_back(std::move(delegate));
    connections_.push_back(connection);
    return connection;
  }
  PoolConnectionKey Key(const std::string& url) { return PoolConnectionKey(*URL::From(url), io_); }

  HttpConnectionPool* pool_ = nullptr;
  std::vector<std::unique_ptr<xqt::testing::RecordingDelegate>> delegates_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

TEST_F(HttpConnectionPoolTest, KeysSeparateSchemeHostPortLooperAndRoute) {
  auto worker = LooperThread::WorkerLooper();
  const PoolConnectionKey plain = Key("http://Example.com:8080/a");
  // A key reads looper name, then scheme, lower-case host and port, then route. Path and query
  // take no part, so /a and /other?q share one key.
  EXPECT_EQ(plain.key, std::string(io_->Name()) + "|http://example.com:8080|direct");
  EXPECT_EQ(plain.port, 8080);
  EXPECT_TRUE(plain == Key("http://example.COM:8080/other?q"));
  EXPECT_FALSE(plain == Key("https://example.com:8080/a"));
  EXPECT_FALSE(plain == Key("http://example.com:8081/a"));
  EXPECT_FALSE(plain == Key("http://other.com:8080/a"));
  EXPECT_FALSE(plain == PoolConnectionKey(*URL::From("http://example.com:8080/a"), worker));

  base::net::ProxySetting* proxy = base::net::ProxySetting::GetSharedInstance();
  base::net::ProxyInfo info;
  info.type = base::net::kProxyTypeSocks5;
  info.host = "127.0.0.1";
  info.port = 1080;
  proxy->SetProxyInfo(info);
  proxy->SetEnable(true);
  // The route is read when the key is made: this key still differs once the proxy is disabled
  // again, and a key made after that is direct although the proxy details are still set.
  const PoolConnectionKey proxied = Key("http://example.com:8080/a");
  proxy->SetEnable(false);
  EXPECT_FALSE(plain == proxied);
  EXPECT_TRUE(plain == Key("http://example.com:8080/a"));
}

TEST_F(HttpConnectionPoolTest, ParksAtMostThirtyTwoAndHandsThemOutByKey) {
  xqt::testing::TestServer server(xqt::testing::TestServer::kSilent);
  for (size_t i = 0; i < HttpConnectionPool::kMaxConnections; ++i)
    EXPECT_TRUE(pool_->Save(Key("http://h" + std::to_string(i) + "/"), Connected(server.port())));
  EXPECT_EQ(pool_->Size(), 32u);
  EXPECT_FALSE(pool_->Save(Key("http://h32/"), Connected(server.port())));
  // Full: even a key already present is refused.
  EXPECT_FALSE(pool_->Save(Key("http://h0/"), Connected(server.port())));
  EXPECT_FALSE(pool_->Save(Key("http://h40/"), nullptr));

  xqt::testing::RecordingDelegate picker;
  std::shared_ptr<Connection> picked;
  bool created = true;
  xqt::testing::Latch done(1);
  // The pick runs on io_, the looper the saved keys were built with. The lambda writes to locals
  // by reference, so they are read after the latch has opened.
  io_->PostRunnable(
      [&] {
        picked = pool_->PickOrCreate(URL::From("http://h3/x").get(), &picker, nullptr, created);
        done.CountDown();
      },
      0);
  ASSERT_TRUE(done.Wait());
  EXPECT_FALSE(created);
  EXPECT_EQ(picked, connections_[3]);
  // A picked connection leaves the pool, 32 - 1 = 31, so it cannot be handed out twice.
  EXPECT_EQ(pool_->Size(), 31u);
  // The https key of the same host and port is another key.
  xqt::testing::Latch done2(1);
  std::shared_ptr<Connection> fresh;
  io_->PostRunnable(
      [&] {
        fresh = pool_->PickOrCreate(URL::From("https://h4:80/").get(), &picker, nullptr, created);
        done2.CountDown();
      },
      0);
  ASSERT_TRUE(done2.Wait());
  EXPECT_TRUE(created);
  EXPECT_NE(fresh, connections_[4]);
  EXPECT_FALSE(fresh->IsAlive());
  // picked lives on in connections_ after the local picker is gone, so the link between them is
  // cut here.
  picked->RemoveDelegate();
}

TEST_F(HttpConnectionPoolTest, ConnectionsExpireAfterTheCleanupInterval) {
  EXPECT_EQ(pool_->CleanupInterval(), 120000);
  // 5000 and -1 are turned down and leave the interval at 120000 ms, while 20000 is taken.
  pool_->SetCleanupInterval(5000);
  EXPECT_EQ(pool_->CleanupInterval(), 120000);
  pool_->SetCleanupInterval(-1);
  EXPECT_EQ(pool_->CleanupInterval(), 120000);
  pool_->SetCleanupInterval(20000);
  EXPECT_EQ(pool_->CleanupInterval(), 20000);
  // Zero brings the default back: the expiry below happens at 120000 ms, not at 20000.
  pool_->SetCleanupInterval(0);

  xqt::testing::TestServer server(xqt::testing::TestServer::kSilent);
  g_now.store(1700000000000);
  xqt::platform::SetWallClockForTesting(&FakeNow);
  auto connection = Connected(server.port());
  ASSERT_TRUE(pool_->Save(Key("http://a/"), connection));
  // The limit itself still counts as fresh: an age of exactly 120000 ms stays, 120001 goes.
  g_now.store(1700000000000 + 120000);
  pool_->CheckExpired();
  EXPECT_EQ(pool_->Size(), 1u);
  g_now.store(1700000000000 + 120001);
  pool_->CheckExpired();
  EXPECT_EQ(pool_->Size(), 0u);
  // Dropped for good: closed, so the server sees the end.
  EXPECT_TRUE(Eventually([&] { return !connection->IsAlive(); }));
}

TEST_F(HttpConnectionPoolTest, ClosedPoolNeitherPicksNorParks) {
  xqt::testing::TestServer server(xqt::testing::TestServer::kSilent);
  ASSERT_TRUE(pool_->Save(Key("http://a/"), Connected(server.port())));
  pool_->Switch(false);
  EXPECT_FALSE(pool_->Save(Key("http://b/"), Connected(server.port())));
  xqt::testing::RecordingDelegate picker;
  bool created = false;
  xqt::testing::Latch done(1);
  io_->PostRunnable(
      [&] {
        pool_->PickOrCreate(URL::From("http://a/").get(), &picker, nullptr, created);
        done.CountDown();
      },
      0);
  ASSERT_TRUE(done.Wait());
  EXPECT_TRUE(created);
  EXPECT_EQ(pool_->Size(), 1u);
  // The instance is shared, so a pool left off would refuse the Save calls of later tests.
  pool_->Switch(true);
}

TEST_F(HttpConnectionPoolTest, ServerCloseRemovesTheParkedConnection) {
  xqt::testing::Latch close(1);
  xqt::testing::ScriptedServer server(
      [&close](xqt::testing::ScriptedServer::Peer&) { close.Wait(); });
  ASSERT_TRUE(pool_->Save(Key("http://a/"), Connected(server.port())));
  EXPECT_EQ(pool_->Size(), 1u);
  close.CountDown();
  EXPECT_TRUE(Eventually([&] { return pool_->Size() == 0; }));
}

TEST_F(HttpConnectionPoolTest, NetworkChangeEmptiesThePool) {
  auto fake = std::make_shared<xqt::testing::FakeConnectivityController>();
  xqt::testing::FakeConnectivityController::Install(fake);
  util::networkinfo::InitializeNetworkAdapter();
  xqt::testing::TestServer server(xqt::testing::TestServer::kSilent);
  ASSERT_TRUE(pool_->Save(Key("http://a/"), Connected(server.port())));
  ASSERT_TRUE(pool_->Save(Key("http://b/"), Connected(server.port())));
  EXPECT_EQ(pool_->Size(), 2u);
  ASSERT_TRUE(fake->Change(false));
  // Checked without polling: the pool has to be empty by the time Change returns.
  EXPECT_EQ(pool_->Size(), 0u);
  util::networkinfo::UninitializeNetworkAdapter();
  xqt::testing::FakeConnectivityController::Uninstall();
  xqt::platform::ResetFacts();
}

}  // namespace
