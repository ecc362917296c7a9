// TCP connections on loopback, measured in one run against raw peers:
//   1. connect latency (connect started to connected reported), median and
//      p99: the library's connection client, a raw libuv connect loop on its
//      own loop, and blocking POSIX connects;
//   2. memory per idle connection: the live heap bytes (every operator new
//      of the process and every libuv allocation, counted by malloc's usable
//      size) that many open idle connections add, with the resident set
//      growth beside it: the library against raw libuv handles.
// The server accepts on its own thread and closes (1) or keeps (2) peers.
// XQT_BENCH_VERBOSE=1 lists the heap blocks an idle connection of the
// library keeps, by size.
#include <arpa/inet.h>
#include <malloc.h>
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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "xqt/log/logger.h"
#include "xqt/net/connection.h"
#include "xqt/threading/looper_thread.h"

namespace {

// Live heap bytes and, for the verbose listing, live blocks by usable size
// (8-byte classes up to 4 KiB, larger ones in the last).
constexpr size_t kSizeClasses = 513;
std::atomic<int64_t> g_live_bytes{0};
std::atomic<int64_t> g_live_blocks[kSizeClasses];

void CountBlock(void* block, int sign) {
  if (block == nullptr)
    return;
  const size_t size = malloc_usable_size(block);
  g_live_bytes.fetch_add(sign * static_cast<int64_t>(size), std::memory_order_relaxed);
  g_live_blocks[std::min(size / 8, kSizeClasses - 1)].fetch_add(sign, std::memory_order_relaxed);
}

void* CountedMalloc(size_t size) {
  void* block = std::malloc(size);
  CountBlock(block, 1);
  return block;
}

void CountedFree(void* block) {
  CountBlock(block, -1);
  std::free(block);
}

void* CountedRealloc(void* block, size_t size) {
  CountBlock(block, -1);
  void* moved = std::realloc(block, size);
  CountBlock(moved != nullptr ? moved : (size == 0 ? nullptr : block), 1);
  return moved;
}

void* CountedCalloc(size_t count, size_t size) {
  void* block = std::calloc(count, size);
  CountBlock(block, 1);
  return block;
}

struct HeapSnapshot {
  int64_t bytes = 0;
  int64_t blocks[kSizeClasses] = {};
};

HeapSnapshot TakeHeapSnapshot() {
  HeapSnapshot snapshot;
  snapshot.bytes = g_live_bytes.load();
  for (size_t i = 0; i < kSizeClasses; ++i)
    snapshot.blocks[i] = g_live_blocks[i].load();
  return snapshot;
}

// Blocks of each size class that `after` holds beyond `before`, per
// connection, when at least half of the connections keep one.
void PrintKeptBlocks(const HeapSnapshot& before, const HeapSnapshot& after, int connections) {
  for (size_t i = 0; i < kSizeClasses; ++i) {
    const int64_t kept = after.blocks[i] - before.blocks[i];
    if (kept * 2 < connections)
      continue;
    std::printf("      %5zu%s B blocks: %.2f per connection\n", i * 8,
                i + 1 == kSizeClasses ? "+" : " ", static_cast<double>(kept) / connections);
  }
}

using Clock = std::chrono::steady_clock;

constexpr int kLatencyRounds = 2000;
constexpr int kLatencyRepeats = 3;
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

// Per idle connection: live heap bytes and resident kilobytes.
struct IdleCost {
  double heap_bytes = 0;
  double resident_kb = 0;
};

bool Verbose() {
  const char* verbose = std::getenv("XQT_BENCH_VERBOSE");
  return verbose != nullptr && std::strcmp(verbose, "0") != 0;
}

IdleCost LibraryIdle(int port, bool list) {
  auto io = base::threading::LooperThread::IOLooper();
  Delegate delegate;
  std::vector<std::shared_ptr<base::net::Connection>> connections;
  connections.reserve(kIdleConnections);
  DrainLooper(io);
  const HeapSnapshot before = TakeHeapSnapshot();
  const long resident_before = ResidentKb();
  for (int i = 0; i < kIdleConnections; ++i) {
    connections.push_back(base::net::CreateConnection(base::net::kConnectionTypeTcp, &delegate,
                                                      Properties(port), io));
    connections.back()->Connect();
  }
  delegate.WaitConnected(kIdleConnections);
  DrainLooper(io);
  const HeapSnapshot after = TakeHeapSnapshot();
  const long resident_after = ResidentKb();
  for (auto& connection : connections)
    connection->Disconnect();
  connections.clear();
  DrainLooper(io);
  if (list && Verbose())
    PrintKeptBlocks(before, after, kIdleConnections);
  IdleCost cost;
  cost.heap_bytes = static_cast<double>(after.bytes - before.bytes) / kIdleConnections;
  cost.resident_kb = static_cast<double>(resident_after - resident_before) / kIdleConnections;
  return cost;
}

IdleCost RawUvIdle(int port) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  sockaddr_in addr;
  uv_ip4_addr("127.0.0.1", port, &addr);
  std::vector<uv_tcp_t*> handles;
  handles.reserve(kIdleConnections);
  int connected = 0;
  const int64_t before = g_live_bytes.load();
  const long resident_before = ResidentKb();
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
  const int64_t after = g_live_bytes.load();
  const long resident_after = ResidentKb();
  for (uv_tcp_t* tcp : handles)
    uv_close(reinterpret_cast<uv_handle_t*>(tcp), &OnRawClose);
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  IdleCost cost;
  cost.heap_bytes = static_cast<double>(after - before) / kIdleConnections;
  cost.resident_kb = static_cast<double>(resident_after - resident_before) / kIdleConnections;
  return cost;
}

double MedianOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

// Every C++ allocation of the process is counted; the default array, sized
// and nothrow forms end up here.
void* operator new(size_t size) {
  if (void* block = CountedMalloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  CountedFree(block);
}

void operator delete(void* block, size_t) noexcept {
  CountedFree(block);
}

int main() {
  // Before libuv allocates anything, so that its blocks are counted too.
  uv_replace_allocator(&CountedMalloc, &CountedRealloc, &CountedCalloc, &CountedFree);
  base::log::SetLogLevel(3);
  base::threading::LooperThread::InitializeLoopers("bench");
  {
    Server server(/*keep=*/false);
    std::printf("TCP connect latency on loopback, %d connects each:\n",
                kLatencyRounds * kLatencyRepeats);
    // Warm both paths once so first-use costs do not count.
    LibraryLatency(server.port());
    RawUvLatency(server.port());
    // Rounds alternate, so load from elsewhere on the machine falls on both.
    std::vector<double> ours, raw;
    for (int round = 0; round < kLatencyRepeats; ++round) {
      std::vector<double> ours_round = LibraryLatency(server.port());
      std::vector<double> raw_round = RawUvLatency(server.port());
      ours.insert(ours.end(), ours_round.begin(), ours_round.end());
      raw.insert(raw.end(), raw_round.begin(), raw_round.end());
    }
    PrintLatency("xqt connection client", ours);
    PrintLatency("raw libuv connect loop", raw);
    PrintLatency("blocking POSIX connect", PosixLatency(server.port()));
    std::printf("  %-28s %8.2f (median)\n", "ratio xqt / raw libuv",
                MedianOf(ours) / MedianOf(raw));
  }
  {
    Server server(/*keep=*/true);
    std::printf(
        "Memory per idle connection, %d connections (live heap bytes; resident growth beside):\n",
        kIdleConnections);
    // Warm both once: the allocator, and the looper's queues that grow to
    // the burst of connects and keep their capacity.
    RawUvIdle(server.port());
    LibraryIdle(server.port(), /*list=*/false);
    const IdleCost ours = LibraryIdle(server.port(), /*list=*/true);
    const IdleCost raw = RawUvIdle(server.port());
    std::printf("  %-28s %8.0f B   resident %6.2f KB\n", "xqt connection client", ours.heap_bytes,
                ours.resident_kb);
    std::printf("  %-28s %8.0f B   resident %6.2f KB\n", "raw libuv handle", raw.heap_bytes,
                raw.resident_kb);
    std::printf("  %-28s %8.2f (heap bytes)\n", "ratio xqt / raw libuv",
                ours.heap_bytes / raw.heap_bytes);
  }
  base::threading::LooperThread::UnInitializeLoopers();
  return 0;
}
