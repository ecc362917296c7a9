/*
 * Drives a connection client against local servers, scripted resolvers and hand-made transports,
 * and compares the exact sequence of events its delegate hears. An attempt resolves the host,
 * builds a transport and connects; a failed one gives a hint and, while retries remain, is
 * repeated after reconnect_delay, and the last failure ends in one "disconnected" event. Transport
 * events run on the io looper while the test thread waits for recorded event names. The settings
 * object is shared with the client, which writes to it, so several tests read it back to see what
 * the client did.
 */
#include "xqt/net/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/net/net_connection_client.h"
#include "core/threading/looper_checker.h"
#include "tests/support/elapsed.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/connection_recorders.h"
#include "tests/support/net/test_server.h"
#include "xqt/threading/looper_thread.h"

namespace base::net {
namespace {

using base::threading::LooperThread;
using xqt::testing::CountingBuilder;
using xqt::testing::Latch;
using xqt::testing::RecordingDelegate;
using xqt::testing::RecordingResolver;
using xqt::testing::SilentResolver;
using xqt::testing::TestServer;

class ConnectionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LooperThread::InitializeLoopers("cc");
    io_ = LooperThread::IOLooper();
    properties_ = std::make_shared<NetConnectionProperties>();
    properties_->host = "127.0.0.1";
    // Short, so that a test which uses up its retries ends quickly; the default is 1000 ms. Tests
    // that act during the wait set it higher.
    properties_->reconnect_delay = 20;
  }
  // The order matters: the connection is closed and released while the looper still runs, the
  // looper then finishes the close, and only after that are the loopers stopped.
  void TearDown() override {
    if (connection_)
      connection_->Disconnect();
    connection_.reset();
    // io_ is null when a test has already stopped the loopers itself.
    if (io_) {
      DrainIo(50);  // transports closed by the disconnect are gone
      io_.reset();
      LooperThread::UnInitializeLoopers();
    }
  }
  // Waits until the io looper has run everything due within delay_ms.
  void DrainIo(int64_t delay_ms = 0) { xqt::testing::DrainLooper(io_, delay_ms); }
  // The client gets a plain pointer to delegate_, which TearDown respects by dropping the
  // connection while the fixture's members still exist.
  void Make(ConnectionType type = kConnectionTypeTcp) {
    connection_ = CreateConnection(type, &delegate_, properties_, io_);
    ASSERT_NE(connection_, nullptr);
  }
  std::vector<std::string> Events() { return delegate_.record.Events(); }

  std::shared_ptr<base::threading::Looper> io_;
  std::shared_ptr<NetConnectionProperties> properties_;
  RecordingDelegate delegate_;
  std::shared_ptr<Connection> connection_;
};

TEST(NetConnectionPropertiesTest, Defaults) {
  NetConnectionProperties p;
  EXPECT_TRUE(p.host.empty());
  EXPECT_EQ(p.port, 80);
  EXPECT_TRUE(p.tls_after_connect);
  EXPECT_EQ(p.connection_type, 0);
  EXPECT_EQ(p.dns_timeout, 8000);
  EXPECT_EQ(p.connect_timeout, 5000);
  EXPECT_EQ(p.retry_times, 3u);
  EXPECT_EQ(p.reconnect_delay, 1000);
  EXPECT_TRUE(p.enable_trace_log);
  EXPECT_FALSE(p.via_proxy);
  EXPECT_EQ(p.dns_resolver, nullptr);
  EXPECT_EQ(p.connection_builder, nullptr);
  Connection::Statistics s;
  EXPECT_EQ(s.dns_cost_time, 0);
  EXPECT_EQ(s.connect_cost_time, 0);
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.retry_count, 0);
}

TEST_F(ConnectionClientTest, ConnectsSendsReceivesAndDisconnectsQuietly) {
  TestServer server(TestServer::kEcho);
  ASSERT_TRUE(server.ok());
  properties_->port = server.port();
  properties_->connection_type = kConnectionTypeTcp;  // wins over the factory's type 3
  Make(kConnectionTypeTlsTcp);
  // Nothing is connected yet, so the data is refused rather than queued: "early" is missing from
  // the events below.
  EXPECT_FALSE(connection_->Send("early"));
  ASSERT_TRUE(connection_->Connect());
  // A second Connect is refused while the first attempt is under way, and the connection counts as
  // alive from the moment Connect returns.
  EXPECT_FALSE(connection_->Connect());
  EXPECT_TRUE(connection_->IsAlive());
  ASSERT_TRUE(delegate_.record.WaitFor("connected"));
  EXPECT_FALSE(properties_->tls_after_connect);  // cleared for plain TCP
  ASSERT_TRUE(connection_->Send("ping"));
  ASSERT_TRUE(delegate_.record.WaitFor("recv:"));
  // A literal address still produces a "dns:" event, though nothing is looked up. The 4 in
  // "sent:4" is the byte count of "ping".
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"dns:127.0.0.1", "connected", "sent:4", "recv:ping"}));
  Connection::Statistics stats = connection_->GetStatistics();
  EXPECT_EQ(stats.host, "127.0.0.1");
  EXPECT_EQ(stats.ip, "127.0.0.1");
  EXPECT_EQ(stats.port, server.port());
  EXPECT_EQ(stats.retry_count, 0);
  EXPECT_TRUE(connection_->Disconnect());
  EXPECT_FALSE(connection_->IsAlive());
  // Disconnect writes 0 into the shared settings, which rules out an automatic reconnect.
  EXPECT_EQ(properties_->retry_times, 0u);
  EXPECT_FALSE(connection_->Send("late"));
  // A wanted disconnect is silent. The wait gives a "disconnected" event time to show up before
  // its absence is checked.
  DrainIo(50);
  EXPECT_EQ(delegate_.record.Count("disconnected"), 0u);
  EXPECT_EQ(properties_->dns_resolver, nullptr);  // a literal needs no resolver
}

TEST_F(ConnectionClientTest, LocalhostIsResolvedThroughTheGlobalResolver) {
  TestServer server(TestServer::kSilent);
  properties_->host = "localhost";
  properties_->port = server.port();
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("connected"));
  // No resolver was set, so the client stored the global one in the settings when it met a host
  // name.
  EXPECT_EQ(properties_->dns_resolver, DnsResolver::GetGlobal());
  EXPECT_EQ(Events().front(), "dns:127.0.0.1");
}

TEST_F(ConnectionClientTest, PeerClosingMidStreamEndsWithCode0) {
  TestServer server(TestServer::kSendThenClose, "partial");
  properties_->port = server.port();
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("disconnected:"));
  // Bytes sent before the close are delivered first. The peer's close is reported as code 0 and,
  // unlike a failed connect, gives no hint and no retry, although retry_times has its default of
  // 3.
  EXPECT_EQ(Events(), (std::vector<std::string>{"dns:127.0.0.1", "connected", "recv:partial",
                                                "disconnected:0"}));
  EXPECT_FALSE(connection_->IsAlive());
}

TEST_F(ConnectionClientTest, RefusedConnectIsRetriedThenReportedAndMarkedBad) {
  auto resolver = std::make_shared<RecordingResolver>(std::vector<std::string>{"127.0.0.1"});
  properties_->host = "peer.test";
  properties_->port = xqt::testing::RefusingPort();
  properties_->dns_resolver = resolver;
  // Counts the repeats, not the attempts: 2 allows three attempts, hence three lookups, three
  // hints and three bad marks below.
  properties_->retry_times = 2;
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("disconnected:"));
  // A hint records the error code, a second code, the host and the address that was tried.
  const std::string hint = "hint:-298:-26:peer.test:127.0.0.1";
  EXPECT_EQ(Events(), (std::vector<std::string>{"dns:127.0.0.1", hint, "dns:127.0.0.1", hint,
                                                "dns:127.0.0.1", hint, "disconnected:-298"}));
  // The host is looked up anew for each attempt, which gives the resolver a chance to offer
  // another address after a bad mark.
  EXPECT_EQ(resolver->lookups.load(), 3);
  EXPECT_EQ(resolver->marks.Events(), std::vector<std::string>(3, "peer.test:127.0.0.1:bad"));
}

TEST_F(ConnectionClientTest, SuccessfulConnectMarksTheAddressGood) {
  TestServer server(TestServer::kSilent);
  auto resolver = std::make_shared<RecordingResolver>(std::vector<std::string>{"127.0.0.1"});
  properties_->host = "peer.test";
  properties_->port = server.port();
  properties_->dns_resolver = resolver;
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("connected"));
  EXPECT_EQ(resolver->marks.Events(), std::vector<std::string>{"peer.test:127.0.0.1:good"});
}

TEST_F(ConnectionClientTest, ConnectTimeoutIsRetriedThenReported203) {
  xqt::testing::StalledListener stalled;
  auto resolver = std::make_shared<RecordingResolver>(std::vector<std::string>{"127.0.0.1"});
  properties_->host = "stalled.test";
  properties_->port = stalled.port();
  properties_->dns_resolver = resolver;
  // Well below the default of 5000 ms, since the test sits through this timeout twice.
  properties_->connect_timeout = 300;
  properties_->retry_times = 1;
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("disconnected:"));
  const std::string hint = "hint:-203:0:stalled.test:127.0.0.1";
  EXPECT_EQ(Events(), (std::vector<std::string>{"dns:127.0.0.1", hint, "dns:127.0.0.1", hint,
                                                "disconnected:-203"}));
  // An address was known when the time ran out, so both attempts mark it bad, just as a refusal
  // does.
  EXPECT_EQ(resolver->marks.Events(), std::vector<std::string>(2, "stalled.test:127.0.0.1:bad"));
  EXPECT_FALSE(connection_->IsAlive());
}

TEST_F(ConnectionClientTest, ResolverThatNeverAnswersTimesOutWith103AndIsRetried) {
  auto resolver = std::make_shared<SilentResolver>();
  properties_->host = "silent.test";
  properties_->dns_resolver = resolver;
  properties_->dns_timeout = 100;  // raised to the 3000 ms floor
  properties_->retry_times = 1;
  Make();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("disconnected:"));
  // Two attempts at the 3000 ms floor take 6000 ms, less 20 ms of tolerance. With the 100 ms asked
  // for, the test would be over long before.
  EXPECT_GE(xqt::testing::ElapsedMs(start), 2 * 3000 - 20);
  // The address field is empty because the lookup gave none; for the same reason there is no
  // "dns:" event.
  const std::string hint = "hint:-103:0:silent.test:";
  EXPECT_EQ(Events(), (std::vector<std::string>{hint, hint, "disconnected:-103"}));
  EXPECT_EQ(resolver->lookups.load(), 2);
  EXPECT_EQ(resolver->marks.load(), 0);  // lookup failures mark nothing
}

TEST_F(ConnectionClientTest, DisconnectCancelsAWaitingReconnect) {
  // The builder counts the transports it makes, which equals the number of attempts that got as
  // far as connecting.
  auto builder = std::make_shared<CountingBuilder>();
  properties_->port = xqt::testing::RefusingPort();
  properties_->connection_builder = builder;
  properties_->reconnect_delay = 300;
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("hint:"));
  // The hint is heard while the failing task is still running. Draining lets that task end, and
  // with it the scheduling of the reconnect that Disconnect is to cancel.
  DrainIo();                                // the reconnect is scheduled now
  EXPECT_FALSE(connection_->Disconnect());  // already Idle, but the wait ends
  DrainIo(600);                             // well past the reconnect's time
  EXPECT_EQ(builder->made.load(), 1);
  EXPECT_EQ(delegate_.record.Count("hint:"), 1u);
  EXPECT_EQ(delegate_.record.Count("disconnected"), 0u);
  EXPECT_EQ(properties_->retry_times, 0u);
  // A new Connect makes no automatic reconnect until retry_times is set again.
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("disconnected:"));
  // One more transport than before: with retry_times still 0, the first failure of the new attempt
  // is also its last.
  EXPECT_EQ(builder->made.load(), 2);
}

TEST_F(ConnectionClientTest, ConnectWhileAReconnectWaitsReplacesIt) {
  auto builder = std::make_shared<CountingBuilder>();
  properties_->port = xqt::testing::RefusingPort();
  properties_->connection_builder = builder;
  properties_->reconnect_delay = 400;
  // This one retry is used up by the first failure, and the new Connect does not give it back. If
  // it did, the second failure would lead to a third transport.
  properties_->retry_times = 1;
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("hint:"));
  DrainIo();
  ASSERT_TRUE(connection_->Connect());  // Idle while waiting: a fresh attempt
  ASSERT_TRUE(delegate_.record.WaitFor("disconnected:"));
  // Outlasts the 400 ms wait of the replaced reconnect, so that it would have shown itself by now.
  DrainIo(600);
  EXPECT_EQ(builder->made.load(), 2);  // the waiting reconnect never ran
  EXPECT_EQ(delegate_.record.Count("disconnected"), 1u);
}

// The port refuses the first two attempts, and a server is opened on it before the third.
TEST_F(ConnectionClientTest, StatisticsAfterTwoRetriesCountTheThirdAttemptOnly) {
  const int port = xqt::testing::RefusingPort();
  std::unique_ptr<TestServer> server;
  delegate_.on_hint = [&] {
    // The second hint comes after the second refusal and before the 400 ms wait, which leaves the
    // new server time to start listening. The default of 3 retries covers the third attempt.
    if (delegate_.record.Count("hint:") == 2)
      server = std::make_unique<TestServer>(TestServer::kSilent, "", port);
  };
  properties_->port = port;
  properties_->reconnect_delay = 400;
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("connected"));
  Latch read(1);
  Connection::Statistics stats;
  // The statistics are read on the io looper, where the client updates them. The lambda refers to
  // locals, so the test must wait for it.
  io_->PostRunnable(
      [&] {
        stats = connection_->GetStatistics();
        read.CountDown();
      },
      0);
  ASSERT_TRUE(read.Wait());
  EXPECT_EQ(stats.retry_count, 2);
  // Two reconnect waits of 400 ms came before the third attempt started.
  EXPECT_LT(stats.connect_cost_time, 400);
  EXPECT_EQ(delegate_.record.Count("hint:-298:-26"), 2u);
  // The server and the captures of on_hint are locals, so the connection is closed and released
  // before they go out of scope.
  connection_->Disconnect();
  DrainIo(50);
  connection_.reset();
}

TEST_F(ConnectionClientTest, MissingTransportFailsAtOnceWithoutRetry) {
  TestServer server(TestServer::kSilent);
  // Two ways to end up without a transport: a custom builder that returns none, and an unknown
  // type given to the built-in choice.
  const struct {
    int type;
    bool custom;
  } cases[] = {{kConnectionTypeTcp, true}, {7, false}};
  for (const auto& c : cases) {
    xqt::testing::LogCapture log;
    auto builder = std::make_shared<CountingBuilder>(/*make_none=*/true);
    // A copy for each case, because the client changes the settings it is given.
    auto properties = std::make_shared<NetConnectionProperties>(*properties_);
    properties->port = server.port();
    properties->connection_type = c.type;
    if (c.custom)
      properties->connection_builder = builder;
    RecordingDelegate delegate;
    auto connection = CreateConnection(kConnectionTypeTcp, &delegate, properties, io_);
    ASSERT_TRUE(connection->Connect());
    ASSERT_TRUE(delegate.record.WaitFor("disconnected:"));
    // Retries are left at their default of 3, yet there is a single hint: another attempt would
    // lack a transport just the same. The host is a literal, so it fills both the host and the
    // address field.
    EXPECT_EQ(delegate.record.Events(),
              (std::vector<std::string>{"dns:127.0.0.1", "hint:-298:-999:127.0.0.1:127.0.0.1",
                                        "disconnected:-298"}))
        << c.type;
    EXPECT_FALSE(connection->IsAlive());
    // The server was there to be reached, so 0 shows that the failure came before any connect.
    EXPECT_EQ(server.accepted(), 0);
    if (!c.custom) {
      EXPECT_EQ(xqt::testing::LogLinesContaining(log, "conn type:7 is invalid"),
                std::vector<std::string>{"1 conn type:7 is invalid"});
    }
  }
}

// A transport that connects at once, ignores Disconnect and reports only
// what the test makes it report: one whose close comes late.
class LateClosingTransport : public NetConnectionImpl {
 public:
  using NetConnectionImpl::NetConnectionImpl;
  void Report(const std::string& text) {
    // The receive callback takes a pointer to non-const bytes, so it is given a copy. &bytes[0] is
    // valid for an empty string as well.
    std::string bytes = text;
    OnDataReceived(reinterpret_cast<unsigned char*>(&bytes[0]),
                   static_cast<unsigned int>(bytes.size()));
  }
  void ReportClose(ConnectionErrCode code) { OnDisconnected(code, 0); }

 protected:
  void DoReset() override {}
  // Reports success from inside the connect call without opening a socket, so port 9 in the test
  // below is never contacted.
  void DoConnect(void*) override { OnConnected(); }
  void DoDisconnect() override {}
  void DoSend(std::shared_ptr<std::vector<uint8_t>>) override {}
};

// Keeps a shared pointer to what it hands out, so a transport can still report after the client
// has let go of it.
class LateClosingBuilder : public ConnectionBuilder {
 public:
  std::shared_ptr<NetConnection> CreateConnection(
      std::shared_ptr<NetConnectionProperties> properties,
      std::weak_ptr<NetConnection::Delegate> delegate) override {
    auto transport =
        std::make_shared<LateClosingTransport>(std::move(properties), std::move(delegate));
    made.push_back(transport);  // looper thread only
    return transport;
  }
  std::vector<std::shared_ptr<LateClosingTransport>> made;
};

// A transport of a disconnected attempt that still reports (data, then its
// close) while a newer attempt's transport is connected speaks for nobody,
// whether the newer one was made while the earlier still had the client's
// mark or after the earlier's close freed it; the newer transports are
// heard. (After its close a transport reports nothing, as NetConnection
// promises.)
TEST_F(ConnectionClientTest, LateReportsOfAnEarlierTransportReachNoLaterAttempt) {
  auto builder = std::make_shared<LateClosingBuilder>();
  properties_->port = 9;
  properties_->tls_after_connect = false;
  properties_->connection_builder = builder;
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("connected", 1));
  ASSERT_TRUE(connection_->Disconnect());
  // Lets the looper handle the disconnect before the next Connect, so that the two attempts do not
  // overlap.
  DrainIo();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("connected", 2));
  xqt::testing::RunOnLooper(io_, [&] {
    ASSERT_EQ(builder->made.size(), 2u);
    builder->made[0]->Report("stale");
    builder->made[1]->Report("second");
    // The close of the old transport must not end the newer connection. "second again", sent
    // afterwards, shows that it is still heard.
    builder->made[0]->ReportClose(kConnReadFailed);
    builder->made[1]->Report("second again");
  });
  ASSERT_TRUE(connection_->Disconnect());
  DrainIo();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("connected", 3));
  // The same interleaving once more, now for an attempt made after the first transport had
  // reported its close.
  xqt::testing::RunOnLooper(io_, [&] {
    ASSERT_EQ(builder->made.size(), 3u);
    builder->made[1]->Report("stale too");
    builder->made[2]->Report("third");
    builder->made[1]->ReportClose(kConnReadFailed);
    builder->made[2]->Report("third again");
  });
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"dns:127.0.0.1", "connected", "dns:127.0.0.1", "connected",
                                      "recv:second", "recv:second again", "dns:127.0.0.1",
                                      "connected", "recv:third", "recv:third again"}));
  EXPECT_TRUE(connection_->IsAlive());
  // The transports hold the settings that hold the builder.
  connection_->Disconnect();
  DrainIo();
  // Clearing the list breaks a ring of shared pointers from builder to transport to settings and
  // back to builder, which would never be freed. It runs on the looper because the list is used
  // there.
  xqt::testing::RunOnLooper(io_, [&] { builder->made.clear(); });
}

TEST_F(ConnectionClientTest, AddressThatIsNoLiteralIsNeverConnectedTo) {
  // 999 is beyond the 255 an IPv4 part can hold, so the resolver's answer is no address at all.
  auto resolver = std::make_shared<RecordingResolver>(std::vector<std::string>{"999.1.1.1"});
  auto builder = std::make_shared<CountingBuilder>();
  properties_->host = "broken.test";
  properties_->dns_resolver = resolver;
  properties_->connection_builder = builder;
  properties_->retry_times = 0;
  Make();
  ASSERT_TRUE(connection_->Connect());
  ASSERT_TRUE(delegate_.record.WaitFor("disconnected:"));
  // The bad answer counts as a failed lookup: there is no "dns:" event, the hint has no address,
  // and no transport is built.
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"hint:-101:-22:broken.test:", "disconnected:-101"}));
  EXPECT_EQ(builder->made.load(), 0);
}

TEST_F(ConnectionClientTest, RemovedDelegateHearsNothing) {
  TestServer server(TestServer::kSendThenClose, "x");
  properties_->port = server.port();
  Make();
  connection_->RemoveDelegate();
  ASSERT_TRUE(connection_->Connect());
  // With the delegate gone there is no event to wait for, so the state is polled, for about one
  // second at most.
  for (int i = 0; i < 100 && connection_->IsAlive(); ++i)
    DrainIo(10);
  EXPECT_FALSE(connection_->IsAlive());
  EXPECT_TRUE(Events().empty());
}

#if XQT_DCHECK_IS_ON
// Transport events belong to the connection's looper: one delivered from
// another thread stops a debug build at the call.
TEST_F(ConnectionClientTest, TransportEventOffTheLooperAborts) {
  // Other threads are running. The threadsafe style starts the test program afresh for the dying
  // child instead of continuing from a bare fork, where locks held by those threads could stay
  // locked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Make();
  auto* client = static_cast<NetConnectionClient*>(connection_.get());
  EXPECT_DEATH(client->OnTransportDataSent(1, 1),
               "thread check failed: OnTransportDataSent must run on the thread of looper_");
}
#endif

TEST_F(ConnectionClientTest, ConnectOnALooperThatTakesNothingIsRefused) {
  Make();
  // io_ keeps the looper object alive, but it accepts no more tasks, so Connect cannot post its
  // work and must say so.
  LooperThread::UnInitializeLoopers();
  EXPECT_FALSE(connection_->Connect());
  EXPECT_FALSE(connection_->IsAlive());
  connection_.reset();
  // Tells TearDown to skip draining and stopping the loopers, both of which are already out of the
  // question.
  io_.reset();
}

}  // namespace
}  // namespace base::net
