/*
 * Drives the plain TCP transport against local servers and compares the exact sequence of events
 * it reports. Calls to the transport are posted to the IO looper, and its delegate turns each
 * callback into a line of text that the test thread waits for. Most of the checks are about order
 * and number: queued writes leave in the order they were made, and a connection reports its end
 * once, whoever closed it.
 */
#include "core/net/tcp_net_connection_impl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>

#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/connection_recorders.h"
#include "tests/support/net/test_server.h"
#include "xqt/net/proxy_setting.h"
#include "xqt/threading/looper_thread.h"

namespace base::net {
namespace {

using base::threading::LooperThread;
using xqt::testing::EventRecord;
using xqt::testing::Latch;
using xqt::testing::TestServer;

// Code and detail become part of the text, as in "disconnected:0:-72", so a single comparison of
// the list covers order, arguments and unwanted extra events.
class TransportRecorder : public NetConnection::Delegate {
 public:
  void OnConnected() override { record.Add("connected"); }
  void OnTlsHandshaked() override { record.Add("tls"); }
  // Has to be defined but records nothing, as the transport under test does no TLS.
  int HandleSSLVerify(int, const std::string&, const std::string&, const std::tm&) override {
    return 0;
  }
  void OnSocks5Handshaked() override { record.Add("proxied"); }
  void OnDataSent(unsigned int size) override { record.Add("sent:" + std::to_string(size)); }
  void OnDataReceived(unsigned char* data, unsigned int size) override {
    record.Add("recv:" + std::string(reinterpret_cast<char*>(data), size));
  }
  void OnDisconnected(ConnectionErrCode code, int detail) override {
    record.Add("disconnected:" + std::to_string(code) + ":" + std::to_string(detail));
  }
  EventRecord record;
};

// The buffer is shared because a write can still be in flight after Send has returned.
std::shared_ptr<std::vector<uint8_t>> Bytes(const std::string& text) {
  return std::make_shared<std::vector<uint8_t>>(text.begin(), text.end());
}

class TcpTransportTest : public xqt::testing::LooperFixture {
 protected:
  TcpTransportTest() : LooperFixture("tt") {}
  void SetUp() override {
    LooperFixture::SetUp();
    properties_ = std::make_shared<NetConnectionProperties>();
    properties_->host = "127.0.0.1";
    recorder_ = std::make_shared<TransportRecorder>();
    transport_ = std::make_shared<TcpNetConnectionImpl>(properties_, recorder_);
    // The id brings its own brackets, so log lines that add a pair show it as [[conn:test_1]].
    transport_->SetConnectionId("[conn:test_1]");
  }
  void TearDown() override {
    // Also runs after tests whose connection has already ended, so Disconnect must be harmless
    // when repeated. The reset needs a task of its own: within this one the close could not have
    // finished.
    RunOnIo([this] { transport_->Disconnect(); });
    RunOnIo([this] { transport_.reset(); });  // the close callback has run
    LooperFixture::TearDown();
  }
  // Only starts the connect; the outcome arrives later through the recorder. libuv handles may be
  // used just on their loop's thread, hence the task.
  void ConnectTo(int port) {
    RunOnIo([this, port] {
      sockaddr_in addr{};
      uv_ip4_addr("127.0.0.1", port, &addr);
      transport_->Connect("127.0.0.1", &addr);
    });
  }
  std::shared_ptr<NetConnectionProperties> properties_;
  std::shared_ptr<TransportRecorder> recorder_;
  std::shared_ptr<NetConnection> transport_;
};

TEST_F(TcpTransportTest, RefusedConnectCloses298WithDetail26) {
  // Capturing begins before the connect, since the error line may be written as soon as the port
  // refuses.
  xqt::testing::LogCapture log;
  ConnectTo(xqt::testing::RefusingPort());
  ASSERT_TRUE(recorder_->record.WaitFor("disconnected:"));
  // The full list is compared, so a "connected" before the failure would be caught.
  EXPECT_EQ(recorder_->record.Events(), std::vector<std::string>{"disconnected:-298:-26"});
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "Connect error:").size(), 1u);
  // A captured line starts with a number and a space before its text.
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "Connect error:")[0].substr(0, 2), "3 ");
}

TEST_F(TcpTransportTest, WritesGoOutInOrderAndReportTheirSizes) {
  TestServer server(TestServer::kEcho);
  ASSERT_TRUE(server.ok());
  ConnectTo(server.port());
  ASSERT_TRUE(recorder_->record.WaitFor("connected"));
  std::string big(300000, 'x');  // stays in flight while the next is queued
  // Both writes are made in one task, so no completion can run between them and the second meets
  // the first still unfinished.
  RunOnIo([&] {
    transport_->Send(Bytes(big));
    transport_->Send(Bytes("tail"));
  });
  ASSERT_TRUE(recorder_->record.WaitFor("sent:", 2));
  // 300000 bytes and the 4 of "tail"; the server must get them without "tail" cutting into the
  // large block.
  ASSERT_TRUE(server.WaitReceived(big.size() + 4));
  EXPECT_EQ(server.received(), big + "tail");
  std::vector<std::string> events = recorder_->record.Events();
  std::vector<std::string> sent;
  // The echo mixes "recv:" events in at unpredictable points and sizes, so the size reports are
  // picked out by prefix before comparing.
  for (const std::string& e : events) {
    if (e.rfind("sent:", 0) == 0)
      sent.push_back(e);
  }
  // One report for each Send with its full size, even if the socket took the data in pieces.
  EXPECT_EQ(sent, (std::vector<std::string>{"sent:300000", "sent:4"}));
}

TEST_F(TcpTransportTest, WritesMadeBeforeTheConnectWaitAndLeaveInOrderOnce) {
  TestServer server(TestServer::kEcho);
  ASSERT_TRUE(server.ok());
  RunOnIo([&] {
    // No socket yet: both wait in the queue until the connect is reported.
    transport_->Send(Bytes("first,"));
    transport_->Send(Bytes("second"));
  });
  ConnectTo(server.port());
  ASSERT_TRUE(recorder_->record.WaitFor("sent:", 2));
  // "first," and "second" are 6 bytes each, which makes 12; "+third" later brings it to 18.
  ASSERT_TRUE(server.WaitReceived(12));
  EXPECT_EQ(server.received(), "first,second");
  // A later write finds the queue empty and goes straight out.
  RunOnIo([&] { transport_->Send(Bytes("+third")); });
  ASSERT_TRUE(server.WaitReceived(18));
  EXPECT_EQ(server.received(), "first,second+third");
  ASSERT_TRUE(recorder_->record.WaitFor("sent:", 3));
  std::vector<std::string> events = recorder_->record.Events();
  ASSERT_FALSE(events.empty());
  // No write may be reported as sent before the connection is up, although two were made earlier.
  EXPECT_EQ(events[0], "connected");
  // A third report for three writes: emptying the queue must not send or report an entry twice.
  EXPECT_EQ(recorder_->record.Count("sent:"), 3u);
}

TEST_F(TcpTransportTest, PeerCloseReportsOnceWithCode0AndDetail72) {
  TestServer server(TestServer::kSendThenClose, "bye");
  ASSERT_TRUE(server.ok());
  xqt::testing::LogCapture log;
  ConnectTo(server.port());
  ASSERT_TRUE(recorder_->record.WaitFor("disconnected:"));
  RunOnIo([this] {
    transport_->Send(Bytes("dropped"));  // after the close: dropped silently
    transport_->Disconnect();            // reports nothing more
  });
  // Gives anything the two calls may have put off a chance to run before the list is compared.
  RunOnIo([] {});
  // Neither a "sent:7" for the dropped write nor a second "disconnected" may follow.
  EXPECT_EQ(recorder_->record.Events(),
            (std::vector<std::string>{"connected", "recv:bye", "disconnected:0:-72"}));
  EXPECT_EQ(
      xqt::testing::LogLinesContaining(log, "Handle UV_EOF, connection_id [[conn:test_1]]").size(),
      1u);
}

TEST_F(TcpTransportTest, OwnDisconnectReportsCode0Detail0Once) {
  TestServer server(TestServer::kSilent);
  ConnectTo(server.port());
  ASSERT_TRUE(recorder_->record.WaitFor("connected"));
  // In one task no close callback can run between the calls, so the second one meets a close that
  // is still under way.
  RunOnIo([this] {
    transport_->Disconnect();
    transport_->Disconnect();
  });
  EXPECT_EQ(recorder_->record.Events(),
            (std::vector<std::string>{"connected", "disconnected:0:0"}));
}

TEST_F(TcpTransportTest, TcpTransportAskedForTlsLogsAndCarriesOn) {
  TestServer server(TestServer::kEcho);
  ConnectTo(server.port());
  ASSERT_TRUE(recorder_->record.WaitFor("connected"));
  // Started after the connect, so the log holds what the handshake request and the write produce.
  xqt::testing::LogCapture log;
  RunOnIo([this] {
    transport_->TlsHandshake();
    transport_->Send(Bytes("still"));
  });
  // The echo of "still" proves that the refused handshake left the connection usable.
  ASSERT_TRUE(recorder_->record.WaitFor("recv:"));
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "Current connection Unsupport Tls!!!"),
            std::vector<std::string>{"1 Current connection Unsupport Tls!!!"});
  EXPECT_EQ(recorder_->record.Count("disconnected"), 0u);
}

TEST_F(TcpTransportTest, ProxyTypeWithoutClientFailsTheProxyStepWith501) {
  TestServer server(TestServer::kSilent);
  ConnectTo(server.port());
  ASSERT_TRUE(recorder_->record.WaitFor("connected"));
  ProxySetting::GetSharedInstance()->SetProxyInfo(ProxyInfo{});  // type 0: nobody serves it
  // The proxy step is called directly, without enabling the setting, and reads the type from the
  // shared details.
  RunOnIo([this] { transport_->Socks5Handshake(); });
  // The failure ends the connection, with no "proxied" event before it.
  EXPECT_EQ(recorder_->record.Events(),
            (std::vector<std::string>{"connected", "disconnected:-501:-999"}));
}

}  // namespace
}  // namespace base::net
