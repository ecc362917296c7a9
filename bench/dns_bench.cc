// Name lookups, measured in one run against the raw peer:
//   1. latency of one answered lookup, median and p99: a cached resolver's
//      hit (a new request, its callback and Lookup, answered at once on the
//      caller's looper) beside a raw uv_getaddrinfo of "localhost" on its
//      own loop;
//   2. answers per second from 8 threads, each on a looper of its own for
//      the library and a loop of its own for the peer, sharing one resolver
//      and the process-wide cache.
#include <netdb.h>
#include <netinet/in.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "xqt/log/logger.h"
#include "xqt/net/cached_dns_resolver.h"
#include "xqt/net/dns_resolver.h"
#include "xqt/net/inet_address.h"
#include "xqt/threading/looper_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using base::threading::LooperThread;

constexpr int kHitRounds = 20000;
constexpr int kRawRounds = 2000;
constexpr int kThreads = 8;
constexpr auto kThroughputTime = std::chrono::seconds(1);
constexpr char kCachedHost[] = "bench.cached.example";

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void PrintLatency(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  double p99 = samples[samples.size() * 99 / 100];
  std::printf("  %-34s median %8.2f us   p99 %8.2f us\n", name, median, p99);
}

void PrintRate(const char* name, long answers, Clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf("  %-34s %12.0f answers/s\n", name, static_cast<double>(answers) / seconds);
}

// One hit as a caller makes it: request, callback, Lookup; true once the
// callback has heard the cached address.
bool CachedHit(const std::shared_ptr<base::net::DnsResolver>& resolver,
               const std::shared_ptr<base::threading::Looper>& looper) {
  bool answered = false;
  auto request = base::net::CreateDnsRequest(kCachedHost, 443, 5000, looper, "bench", false, false);
  request->SetCallback(
      std::make_shared<base::net::DnsRequest::Callback>([&answered](base::net::DnsResult& result) {
        answered = result.error == 0 && result.socket_address != nullptr;
      }));
  resolver->Lookup(request);
  return answered;
}

// Runs on a thread that has been given a looper of its own.
std::vector<double> CachedHitLatency(const std::shared_ptr<base::net::DnsResolver>& resolver) {
  auto looper = LooperThread::CurrentLooper();
  std::vector<double> samples;
  samples.reserve(kHitRounds);
  for (int i = 0; i < kHitRounds; ++i) {
    Clock::time_point start = Clock::now();
    if (!CachedHit(resolver, looper)) {
      std::printf("  cached hit was not answered at once\n");
      break;
    }
    samples.push_back(Micros(Clock::now() - start));
  }
  return samples;
}

struct RawLookup {
  bool done = false;
  int status = 0;
};

// One uv_getaddrinfo of localhost on `loop`, run to its end.
int RawGetaddrinfo(uv_loop_t* loop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  RawLookup lookup;
  uv_getaddrinfo_t request{};
  request.data = &lookup;
  int started = uv_getaddrinfo(
      loop, &request,
      [](uv_getaddrinfo_t* r, int status, addrinfo* list) {
        auto* state = static_cast<RawLookup*>(r->data);
        state->status = status;
        state->done = true;
        uv_freeaddrinfo(list);
      },
      "localhost", "443", &hints);
  if (started != 0)
    return started;
  while (!lookup.done)
    uv_run(loop, UV_RUN_ONCE);
  return lookup.status;
}

std::vector<double> RawLatency() {
  uv_loop_t loop;
  uv_loop_init(&loop);
  std::vector<double> samples;
  samples.reserve(kRawRounds);
  for (int i = 0; i < kRawRounds; ++i) {
    Clock::time_point start = Clock::now();
    if (RawGetaddrinfo(&loop) != 0) {
      std::printf("  raw lookup of localhost failed\n");
      break;
    }
    samples.push_back(Micros(Clock::now() - start));
  }
  uv_loop_close(&loop);
  return samples;
}

// Runs `body` on kThreads threads at once for kThroughputTime; the sum of
// what they count and the time it took.
template <typename Body>
long Throughput(Body body, Clock::duration* elapsed) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<long> total{0};
  std::vector<std::thread> threads;
  Clock::time_point start;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      body.Prepare();
      ready.fetch_add(1);
      while (!go.load()) {
      }
      const Clock::time_point end = start + kThroughputTime;
      long count = 0;
      while (Clock::now() < end)
        count += body.Once() ? 1 : 0;
      total.fetch_add(count);
      body.Finish();
    });
  }
  while (ready.load() < kThreads) {
  }
  start = Clock::now();
  go.store(true);
  for (std::thread& thread : threads)
    thread.join();
  *elapsed = Clock::now() - start;
  return total.load();
}

struct CachedBody {
  std::shared_ptr<base::net::DnsResolver> resolver;
  static thread_local std::shared_ptr<base::threading::Looper> looper;
  void Prepare() {
    LooperThread::EnsureInitializedForCurrentThread();
    looper = LooperThread::CurrentLooper();
  }
  bool Once() { return CachedHit(resolver, looper); }
  void Finish() { looper.reset(); }
};
thread_local std::shared_ptr<base::threading::Looper> CachedBody::looper;

struct RawBody {
  static thread_local uv_loop_t* loop;
  void Prepare() {
    loop = new uv_loop_t;
    uv_loop_init(loop);
  }
  bool Once() { return RawGetaddrinfo(loop) == 0; }
  void Finish() {
    uv_loop_close(loop);
    delete loop;
  }
};
thread_local uv_loop_t* RawBody::loop = nullptr;

}  // namespace

int main() {
  base::log::SetLogLevel(3);
  // The cached address never expires and is never old enough to refresh.
  base::net::InetAddress address;
  address.ip = "127.0.0.1";
  base::net::InetAddressCache::GetInstance()->SetAddresses(kCachedHost, {address});
  auto resolver = base::net::CreateCachedDnsResolver(base::net::DnsResolver::GetLocal(), 1.0f);

  std::printf("Lookup latency, %d cached hits, %d raw lookups:\n", kHitRounds, kRawRounds);
  std::vector<double> hits;
  std::thread([&] {
    LooperThread::EnsureInitializedForCurrentThread();
    CachedHitLatency(resolver);  // warm both paths once
    hits = CachedHitLatency(resolver);
  }).join();
  RawLatency();
  PrintLatency("xqt cached resolver hit", hits);
  PrintLatency("raw uv_getaddrinfo localhost", RawLatency());

  std::printf("Answers per second from %d threads:\n", kThreads);
  Clock::duration elapsed{};
  long answers = Throughput(CachedBody{resolver}, &elapsed);
  PrintRate("xqt cached resolver hits", answers, elapsed);
  answers = Throughput(RawBody{}, &elapsed);
  PrintRate("raw uv_getaddrinfo localhost", answers, elapsed);
  return 0;
}
