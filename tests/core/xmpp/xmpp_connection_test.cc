#include "core/xmpp/xmpp_connection_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/scripted_server.h"
#include "xqt/net/connection_types.h"

namespace {

using base::xmpp::XmppConnection;
using base::xmpp::XmppConnectionImpl;

class RecordingHandler : public XmppConnection::DataHandler {
 public:
  void HandleReceivedData(XmppConnection*, const std::string& data) override {
    std::lock_guard<std::mutex> guard(lock);
    // Text may arrive in pieces, so the search runs over all that was received so far and finds a
    // closing tag split between two calls.
    received += data;
    if (received.find("</stream:stream>") != std::string::npos)
      got_close.CountDown();
  }
  void HandleConnect(XmppConnection*, const base::net::Connection::Statistics&) override {
    connected.CountDown();
  }
  void OnDisconnected(XmppConnection*, int code) override {
    std::lock_guard<std::mutex> guard(lock);
    // The code is stored before the latch opens, so a test woken by the latch finds it in the
    // list.
    codes.push_back(code);
    disconnected.CountDown();
  }
  int HandleSSLVerify(int, const std::string&, const std::string&, const std::tm&) override {
    return answer;
  }
  void OnTlsHandshakeDone(XmppConnection*) override {}
  void OnBadConnectionHint(const std::string&, const std::string&, int, int) override {}
  void OnDnsResolved(unsigned long long, const std::string&) override {}

  std::mutex lock;
  std::string received;
  std::vector<int> codes;
  // Zero, the default, is the refusing answer: a test that wants the certificate accepted has to
  // set 1.
  int answer = 0;
  xqt::testing::Latch connected{1};
  xqt::testing::Latch got_close{1};
  xqt::testing::Latch disconnected{1};
};

// The handler is passed as a raw pointer, so callers declare it before the connection and it is
// destroyed after it.
XmppConnectionImpl MakeConnection(RecordingHandler* handler, int port = 5222) {
  return XmppConnectionImpl("127.0.0.1", port, handler, nullptr, base::net::kConnectionTypeTcp,
                            nullptr);
}

TEST(XmppConnectionTest, MapsNetworkingCodes) {
  RecordingHandler handler;
  auto connection = MakeConnection(&handler);
  // The last three rows all give 200: a clean end, a failed read and a failed connect look the
  // same to the client. The 400 for a TLS failure holds while no certificate has been refused.
  const struct {
    int networking;
    int client;
  } cases[] = {
      {base::net::kConnTlsFailed, 400},
      {base::net::kConnConnectReserved, 207},
      {base::net::kConnConnectTimeout, 204},
      {base::net::kConnDnsTimeout, 205},
      {base::net::kConnOk, 200},
      {base::net::kConnReadFailed, 200},
      {base::net::kConnConnectFailed, 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(connection.MapError(c.networking), c.client) << c.networking;
}

TEST(XmppConnectionTest, RefusedCertificateAnswerShowsInTlsFailure) {
  RecordingHandler handler;
  auto connection = MakeConnection(&handler);
  std::tm not_after{};
  handler.answer = 1;
  // An accepted certificate leaves no trace: although the verify code was 18, a later TLS failure
  // still maps to the plain 400.
  EXPECT_EQ(connection.HandleSSLVerify(18, "s", "i", not_after), 1);
  EXPECT_EQ(connection.MapError(base::net::kConnTlsFailed), 400);
  handler.answer = 0;
  EXPECT_EQ(connection.HandleSSLVerify(10, "s", "i", not_after), 0);
  // The refusal with verify code 10 is remembered, so the same TLS failure now reaches the handler
  // as 410. The handler gets the mapped client code, not the networking one.
  connection.OnDisconnected(nullptr, base::net::kConnTlsFailed);
  ASSERT_EQ(handler.codes.size(), 1u);
  EXPECT_EQ(handler.codes[0], 410);
}

TEST(XmppConnectionTest, StallRecordOnlyPastTenSeconds) {
  xqt::testing::LogCapture log;
  RecordingHandler handler;
  auto connection = MakeConnection(&handler);
  uint64_t now = 1000000;
  // The lambda captures the variable by reference, so adding to it moves the connection's clock.
  connection.SetClockForTesting([&] { return now; });
  EXPECT_FALSE(connection.Send("abc"));  // no connection yet
  // The refused text is counted all the same, which gives the stall check below its 3 outstanding
  // bytes.
  EXPECT_EQ(connection.total_to_send_bytes(), 3u);
  now += 10000;
  // Exactly 10000 ms after the Send is still within the limit. These two callbacks do not restart
  // the interval either, since one more millisecond gives 10001 below.
  connection.OnDataSent(nullptr, 1);
  connection.OnDataSent(nullptr, 1);
  EXPECT_EQ(log.Count(4, "last_to_send_timestamp:"), 0);
  now += 1;
  connection.OnDataSent(nullptr, 1);
  // The third one-byte callback makes 3 of 3 bytes, so the sent total is raised before the record
  // is written.
  EXPECT_EQ(log.Count(4, "timeout:10001 total_to_send_bytes:3 total_sent_bytes:3"), 1);
}

class XmppConnectionLoopbackTest : public xqt::testing::LooperFixture {};

TEST_F(XmppConnectionLoopbackTest, CarriesTextBothWaysAndReportsOrderlyClose) {
  xqt::testing::ScriptedServer server([](xqt::testing::ScriptedServer::Peer& peer) {
    if (peer.ReadUntil("<open/>").empty())
      return;
    peer.Write("<stream:stream></stream:stream>");
  });
  RecordingHandler handler;
  std::unique_ptr<XmppConnectionImpl> connection;
  RunOnIo([&] {
    connection = std::make_unique<XmppConnectionImpl>("127.0.0.1", server.port(), &handler, nullptr,
                                                      base::net::kConnectionTypeTcp, nullptr);
    EXPECT_EQ(connection->Connect(), 0);
  });
  ASSERT_TRUE(handler.connected.Wait());
  RunOnIo([&] { EXPECT_TRUE(connection->Send("<open/>")); });
  ASSERT_TRUE(handler.got_close.Wait());
  // The client has not called Disconnect yet, so this wait is met by the close from the server's
  // side.
  ASSERT_TRUE(handler.disconnected.Wait());
  RunOnIo([&] {
    // The seven bytes are the characters of the opening text sent above.
    EXPECT_EQ(connection->total_sent_bytes(), 7u);
    connection->Disconnect();
    EXPECT_FALSE(connection->Send("<late/>"));
    EXPECT_FALSE(connection->TlsHandshake());
    // Destroyed on the io looper, where it was created and used.
    connection.reset();
  });
  std::lock_guard<std::mutex> guard(handler.lock);
  EXPECT_EQ(handler.received, "<stream:stream></stream:stream>");
  // One code only: the explicit Disconnect after the server's close adds no second report.
  ASSERT_EQ(handler.codes.size(), 1u);
  EXPECT_EQ(handler.codes[0], 200);
}

TEST_F(XmppConnectionLoopbackTest, ConnectClearsEarlierRefusal) {
  RecordingHandler handler;
  auto connection = MakeConnection(&handler, xqt::testing::RefusingPort());
  std::tm not_after{};
  EXPECT_EQ(connection.HandleSSLVerify(10, "s", "i", not_after), 0);
  RunOnIo([&] {
    connection.Connect();
    // Without the reset in Connect the refusal above would make this 410. The check runs in the
    // same task as Connect, so it does not depend on how the attempt ends.
    EXPECT_EQ(connection.MapError(base::net::kConnTlsFailed), 400);
    connection.Disconnect();
  });
}

}  // namespace

namespace {

// Records the settings each transport is made for, and makes the TLS
// transport whatever type was asked.
class TypeRecordingBuilder : public base::net::ConnectionBuilder {
 public:
  std::shared_ptr<base::net::NetConnection> CreateConnection(
      std::shared_ptr<base::net::NetConnectionProperties> properties,
      std::weak_ptr<base::net::NetConnection::Delegate> delegate) override {
    types.push_back(properties->connection_type);
    // The type is changed on a copy because the settings are shared through the pointer, and the
    // caller's object must keep the type it asked for.
    auto tls = std::make_shared<base::net::NetConnectionProperties>(*properties);
    tls->connection_type = base::net::kConnectionTypeTlsTcp;
    return base::net::GetDefaultConnectionBuilder()->CreateConnection(tls, std::move(delegate));
  }
  std::vector<int> types;  // on the io looper only
};

// The connection client knows types up to 5: a larger type makes a type-5
// connection whose settings still carry the type asked for, so a builder
// that knows it can act on it.
TEST_F(XmppConnectionLoopbackTest, ConnectionTypeAboveFiveIsCappedForTheConnectionOnly) {
  const struct {
    int asked;
    int transport;
  } cases[] = {{1, 1}, {3, 3}, {5, 5}, {6, 5}, {9, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // The peer stays until the client closes, so no disconnect from the server cuts into the
    // checks.
    xqt::testing::ScriptedServer server(
        [](xqt::testing::ScriptedServer::Peer& peer) { peer.WaitClose(); });
    RecordingHandler handler;
    auto builder = std::make_shared<TypeRecordingBuilder>();
    std::unique_ptr<XmppConnectionImpl> connection;
    RunOnIo([&] {
      connection = std::make_unique<XmppConnectionImpl>("127.0.0.1", server.port(), &handler,
                                                        nullptr, c.asked, builder);
      // The type reads 0 until Connect makes the transport. For the last row it then goes from 0
      // to 5, while the builder records 9.
      EXPECT_EQ(connection->transport_type(), 0);
      EXPECT_EQ(connection->Connect(), 0);
      EXPECT_EQ(connection->transport_type(), c.transport);
    });
    ASSERT_TRUE(handler.connected.Wait());
    RunOnIo([&] {
      // The braces make a list of one element, so this also proves that Connect asked the builder
      // for a single transport.
      EXPECT_EQ(builder->types, std::vector<int>{c.asked});
      connection.reset();
    });
  }
}

}  // namespace
