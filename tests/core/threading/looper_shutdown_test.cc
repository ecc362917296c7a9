// Loopers shut down under work that is still going on. The sanitizer
// build's leak checker fails these tests when a handle left open at
// shutdown keeps its record, or what the record holds, alive.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "core/net/tcp_net_connection_impl.h"
#include "tests/support/latch.h"
#include "tests/support/loopback.h"
#include "tests/support/net/connection_recorders.h"
#include "tests/support/net/test_server.h"
#include "tests/support/temp_dir.h"
#include "xqt/file/file_digest.h"
#include "xqt/net/connection.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/timer.h"

namespace base::threading {
namespace {

using base::net::TcpNetConnectionImpl;
using xqt::testing::Latch;
using xqt::testing::RecordingDelegate;
using xqt::testing::TempDir;
using xqt::testing::TestServer;

// Makes the default transports and keeps a weak reference to each, so a
// test can see whether they were freed.
class WatchingBuilder : public base::net::ConnectionBuilder {
 public:
  std::shared_ptr<base::net::NetConnection> CreateConnection(
      std::shared_ptr<base::net::NetConnectionProperties> properties,
      std::weak_ptr<base::net::NetConnection::Delegate> delegate) override {
    auto transport = base::net::GetDefaultConnectionBuilder()->CreateConnection(
        std::move(properties), std::move(delegate));
    std::lock_guard<std::mutex> guard(mutex_);
    made_ = transport;
    return transport;
  }
  std::weak_ptr<base::net::NetConnection> made() {
    std::lock_guard<std::mutex> guard(mutex_);
    return made_;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<base::net::NetConnection> made_;
};

// A TCP transport whose close waits for the bytes already queued (as the
// TLS transport's close_notify does).
class FlushingTransport : public TcpNetConnectionImpl {
 public:
  using TcpNetConnectionImpl::FlushOnClose;
  using TcpNetConnectionImpl::TcpNetConnectionImpl;
};

class ConnectedLatch : public base::net::NetConnection::Delegate {
 public:
  void OnConnected() override { connected.CountDown(); }
  void OnTlsHandshaked() override {}
  int HandleSSLVerify(int, const std::string&, const std::string&, const std::tm&) override {
    return 0;
  }
  void OnSocks5Handshaked() override {}
  void OnDataSent(unsigned int) override {}
  void OnDataReceived(unsigned char*, unsigned int) override {}
  void OnDisconnected(base::net::ConnectionErrCode, int) override {}
  Latch connected{1};
};

TEST(LooperShutdownTest, WorkStillOpenAtShutdownIsClosedAndFreed) {
  LooperThread::InitializeLoopers("shutdown");
  std::shared_ptr<Looper> io = LooperThread::IOLooper();
  std::shared_ptr<Looper> file = LooperThread::FileLooper();

  // A connection to a local listener, connected and left open.
  TestServer server(TestServer::kSilent);
  ASSERT_TRUE(server.ok());
  auto builder = std::make_shared<WatchingBuilder>();
  auto properties = std::make_shared<base::net::NetConnectionProperties>();
  properties->host = "127.0.0.1";
  properties->port = server.port();
  properties->connection_builder = builder;
  RecordingDelegate delegate;
  std::shared_ptr<base::net::Connection> connection =
      base::net::CreateConnection(base::net::kConnectionTypeTcp, &delegate, properties, io);
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(connection->Connect());
  ASSERT_TRUE(delegate.record.WaitFor("connected"));
  std::weak_ptr<base::net::NetConnection> transport = builder->made();
  ASSERT_FALSE(transport.expired());

  // A repeating timer, ticking.
  Latch ticked(1);
  std::unique_ptr<Timer> timer = CreateTimer(io, [&ticked] { ticked.CountDown(); });
  timer->StartRepeating(10, 0);
  ASSERT_TRUE(ticked.Wait());

  // A digest in the middle of its file: the file looper is told to stop in
  // the turn that starts the digest, so its loop stops right after the
  // first read has gone out, many chunks before the end.
  TempDir dir;
  std::string path = dir.File("big");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(4 * 1024 * 1024, 'x');
  }
  auto request = std::make_unique<base::file::FileDigest::Request>();
  request->path = path;
  request->type = base::file::FileDigest::kMd5;
  std::unique_ptr<base::file::FileDigest> digest = base::file::CreateFileDigest(
      std::move(request), file, [](base::file::FileDigest::Response*) {});
  Latch started(1);
  file->PostRunnable(
      [&] {
        digest->Start();
        file->Quit();
        started.CountDown();
      },
      0);
  ASSERT_TRUE(started.Wait());

  LooperThread::UnInitializeLoopers();

  // The objects outlive their loopers: calls and destruction now reach no
  // freed handle.
  EXPECT_TRUE(connection->Disconnect());
  connection.reset();
  // The socket's close callback has dropped its reference to the transport.
  EXPECT_TRUE(transport.expired());
  timer->Stop();
  timer.reset();
  digest->Stop();
  digest.reset();
  io.reset();
  file.reset();
}

// The socket of a closed transport, still sending what was queued before
// the close, and the timer bounding that wait, are both open at shutdown.
TEST(LooperShutdownTest, ASocketStillFlushingAtShutdownIsClosedAndFreed) {
  LooperThread::InitializeLoopers("shutdown");
  std::shared_ptr<Looper> io = LooperThread::IOLooper();
  // Connects complete into the backlog of a listener that never accepts,
  // so nothing is read and a big write stays in flight.
  int port = 0;
  int listener = xqt::testing::ListenLoopback(16, &port);
  ASSERT_GE(listener, 0);
  auto properties = std::make_shared<base::net::NetConnectionProperties>();
  properties->host = "127.0.0.1";
  auto delegate = std::make_shared<ConnectedLatch>();
  auto transport = std::make_shared<FlushingTransport>(properties, delegate);
  std::weak_ptr<FlushingTransport> watched = transport;
  sockaddr_in address{};
  uv_ip4_addr("127.0.0.1", port, &address);
  io->PostRunnable([&] { transport->Connect("127.0.0.1", &address); }, 0);
  ASSERT_TRUE(delegate->connected.Wait());
  Latch closed(1);
  io->PostRunnable(
      [&] {
        transport->FlushOnClose();
        transport->Send(std::make_shared<std::vector<uint8_t>>(16 * 1024 * 1024, 'x'));
        transport->Disconnect();
        transport.reset();  // only the socket holds it now
        closed.CountDown();
      },
      0);
  ASSERT_TRUE(closed.Wait());

  LooperThread::UnInitializeLoopers();
  EXPECT_TRUE(watched.expired());
  ::close(listener);
  io.reset();
}

}  // namespace
}  // namespace base::threading
