// TCP connections on loopback, measured in one run against raw peers:
//   1. connect latency (connect started to connected reported), median and
//      p99: the library's connection client, a raw libuv connect loop on its
//      own loop, and blocking POSIX connects;
//   2. memory per idle connection (resident set growth over many open
//      connections): the library against raw libuv handles.
// The server accepts on its own thread and closes (1) or keeps (2) peers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "xqt/log/logger.h"
#include "xqt/net/connection.h"
#include "xqt/threading/looper_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLatencyRounds = 2000;
constexpr int kIdleConnections = 1000;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void PrintLatency(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  double p99 = samples[samples.size() * 99 / 100];
  std::printf("  %-28s median %8.1f us   p99 %8.1f us\n", name, median, p99);
}

long ResidentKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Accepts on 127.0.0.1 until stopped; closes or keeps what it accepts.
class Server {
 public:
  explicit Server(bool keep) : keep_(keep) {
    fd_ = xqt::testing::ListenLoopback(4096, &port_);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
          continue;
        int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
          continue;
        if (keep_)
          peers_.push_back(peer);
        else
          ::close(peer);
      }
    });
  }
  ~Server() {
    stop_.store(true);
    thread_.join();
    for (int fd : peers_)
      ::close(fd);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  bool keep_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> peers_;
  std::thread thread_;
};

// Counts events from the library's connections and wakes the bench thread.
class Delegate : public base::net::ConnectionDelegate {
 public:
  void OnConnected(base::net::Connection*) override {
    std::lock_guard<std::mutex> guard(mutex);
    ++connected;
    cond.notify_all();
  }
  void OnDataSent(base::net::Connection*, unsigned int) override {}
  void OnTlsHandshakeDone(base::net::Connection*) override {}
  void OnDataReceived(base::net::Connection*, unsigned char*, unsigned int) override {}
  void OnDisconnected(base::net::Connection*, base::net::ConnectionErrCode) override {}
  void WaitConnected(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return connected >= count; });
  }
  std::mutex mutex;
  std::condition_variable cond;
  int connected = 0;
};

std::shared_ptr<base::net::NetConnectionProperties> Properties(int port) {
  auto properties = std::make_shared<base::net::NetConnectionProperties>();
  properties->host = "127.0.0.1";
  properties->port = port;
  properties->enable_trace_log = false;
  properties->retry_times = 0;
  return properties;
}

void DrainLooper(const std::shared_ptr<base::threading::Looper>& looper) {
  std::mutex m;
  std::condition_variable c;
  bool done = false;
  looper->PostRunnable(
      [&] {
        std::lock_guard<std::mutex> g(m);
        done = true;
        c.notify_all();
      },
      20);
  std::unique_lock<std::mutex> lock(m);
  c.wait(lock, [&] { return done; });
}

// Connects one after the other from the io looper itself, as raw libuv
// does on its loop, so no thread hand-off is counted.
class Chain : public Delegate {
 public:
  Chain(int port, std::shared_ptr<base::threading::Looper> io) : port_(port), io_(std::move(io)) {}
  void Start() {
    io_->PostRunnable([this] { Next(); }, 0);
  }
  void OnConnected(base::net::Connection* connection) override {
    samples.push_back(Micros(Clock::now() - start_));
    connection->Disconnect();
    if (static_cast<int>(samples.size()) < kLatencyRounds) {
      Next();
    } else {
      Delegate::OnConnected(connection);
    }
  }
  std::vector<double> samples;

 private:
  void Next() {
    previous_ = std::move(current_);
    current_ =
        base::net::CreateConnection(base::net::kConnectionTypeTcp, this, Properties(port_), io_);
    start_ = Clock::now();
    current_->Connect();
  }
  int port_;
  std::shared_ptr<base::threading::Looper> io_;
  std::shared_ptr<base::net::Connection> current_;
  std::shared_ptr<base::net::Connection> previous_;
  Clock::time_point start_;
};

std::vector<double> LibraryLatency(int port) {
  auto io = base::threading::LooperThread::IOLooper();
  auto chain = std::make_unique<Chain>(port, io);
  chain->Start();
  chain->WaitConnected(1);
  DrainLooper(io);
  std::vector<double> samples = chain->samples;
  io->PostRunnable([raw = chain.release()] { delete raw; }, 0);
  DrainLooper(io);
  return samples;
}

// One libuv loop on this thread, connects one after the other.
struct RawUv {
  uv_loop_t loop;
  sockaddr_in addr;
  int remaining = 0;
  Clock::time_point start;
  std::vector<double> samples;
};

void StartRawConnect(RawUv* raw);

void OnRawClose(uv_handle_t* handle) {
  delete reinterpret_cast<uv_tcp_t*>(handle);
}

void OnRawConnect(uv_connect_t* request, int status) {
  auto* raw = static_cast<RawUv*>(request->data);
  if (status == 0)
    raw->samples.push_back(Micros(Clock::now() - raw->start));
  uv_close(reinterpret_cast<uv_handle_t*>(request->handle), &OnRawClose);
  delete request;
  if (--raw->remaining > 0)
    StartRawConnect(raw);
}

void StartRawConnect(RawUv* raw) {
  auto* tcp = new uv_tcp_t;
  uv_tcp_init(&raw->loop, tcp);
  uv_tcp_nodelay(tcp, 1);
  auto* request = new uv_connect_t;
  request->data = raw;
  raw->start = Clock::now();
  uv_tcp_connect(request, tcp, reinterpret_cast<const sockaddr*>(&raw->addr), &OnRawConnect);
}

std::vector<double> RawUvLatency(int port) {
  RawUv raw;
  uv_loop_init(&raw.loop);
  uv_ip4_addr("127.0.0.1", port, &raw.addr);
  raw.remaining = kLatencyRounds;
  StartRawConnect(&raw);
  uv_run(&raw.loop, UV_RUN_DEFAULT);
  uv_loop_close(&raw.loop);
  return raw.samples;
}

std::vector<double> PosixLatency(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<double> samples;
  for (int i = 0; i < kLatencyRounds; ++i) {
    auto start = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
      samples.push_back(Micros(Clock::now() - start));
    ::close(fd);
  }
  return samples;
}

double LibraryIdleKb(int port) {
  auto io = base::threading::LooperThread::IOLooper();
  Delegate delegate;
  std::vector<std::shared_ptr<base::net::Connection>> connections;
  long before = ResidentKb();
  for (int i = 0; i < kIdleConnections; ++i) {
    connections.push_back(base::net::CreateConnection(base::net::kConnectionTypeTcp, &delegate,
                                                      Properties(port), io));
    connections.back()->Connect();
  }
  delegate.WaitConnected(kIdleConnections);
  DrainLooper(io);
  long after = ResidentKb();
  for (auto& connection : connections)
    connection->Disconnect();
  connections.clear();
  DrainLooper(io);
  return static_cast<double>(after - before) / kIdleConnections;
}

double RawUvIdleKb(int port) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  sockaddr_in addr;
  uv_ip4_addr("127.0.0.1", port, &addr);
  std::vector<uv_tcp_t*> handles;
  int connected = 0;
  long before = ResidentKb();
  for (int i = 0; i < kIdleConnections; ++i) {
    auto* tcp = new uv_tcp_t;
    uv_tcp_init(&loop, tcp);
    auto* request = new uv_connect_t;
    request->data = &connected;
    uv_tcp_connect(request, tcp, reinterpret_cast<const sockaddr*>(&addr),
                   [](uv_connect_t* r, int status) {
                     if (status == 0)
                       ++*static_cast<int*>(r->data);
                     delete r;
                   });
    handles.push_back(tcp);
  }
  while (connected < kIdleConnections && uv_run(&loop, UV_RUN_ONCE) != 0) {
  }
  long after = ResidentKb();
  for (uv_tcp_t* tcp : handles)
    uv_close(reinterpret_cast<uv_handle_t*>(tcp), &OnRawClose);
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  return static_cast<double>(after - before) / kIdleConnections;
}

}  // namespace

int main() {
  base::log::SetLogLevel(3);
  base::threading::LooperThread::InitializeLoopers("bench");
  {
    Server server(/*keep=*/false);
    std::printf("TCP connect latency on loopback, %d connects each:\n", kLatencyRounds);
    // Warm both paths once so first-use costs do not count.
    LibraryLatency(server.port());
    RawUvLatency(server.port());
    PrintLatency("xqt connection client", LibraryLatency(server.port()));
    PrintLatency("raw libuv connect loop", RawUvLatency(server.port()));
    PrintLatency("blocking POSIX connect", PosixLatency(server.port()));
  }
  {
    Server server(/*keep=*/true);
    std::printf("Memory per idle connection, %d connections:\n", kIdleConnections);
    RawUvIdleKb(server.port());  // warm the allocator once
    std::printf("  %-28s %8.2f KB\n", "xqt connection client", LibraryIdleKb(server.port()));
    std::printf("  %-28s %8.2f KB\n", "raw libuv handle", RawUvIdleKb(server.port()));
  }
  base::threading::LooperThread::UnInitializeLoopers();
  return 0;
}
