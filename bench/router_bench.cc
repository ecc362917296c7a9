// A routed request's round trip against a bare looper post, in one run:
// the caller sends from its own thread, the router and its services run on
// the io looper, and the answer comes back on the worker looper. The bare
// peer posts a task to the io looper that hands the same signal to the
// worker looper: the two hops every routed request makes, without routing.
// Both are dominated by the threads' wake-ups, so the routing's own cost is
// also measured alone: requests sent on the router's looper with the answer
// taken there run inline from end to end, beside an inline Execute.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xqt/datarouter/data_route_service.h"
#include "xqt/datarouter/data_router.h"
#include "xqt/log/logger.h"
#include "xqt/threading/looper.h"
#include "xqt/threading/looper_thread.h"

namespace {

using base::datarouter::DataRouter;
using base::threading::LooperThread;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20000;

// One signal per round trip.
class Signal {
 public:
  void Raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    cond_.notify_one();
  }
  void Await() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return raised_; });
    raised_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool raised_ = false;
};

class Answering : public DataRouter::Handler {
 public:
  explicit Answering(std::shared_ptr<DataRouter::ReqPacket> packet) : packet_(std::move(packet)) {}
  void Handle(DataRouter::Done done) override {
    done(packet_, base::datarouter::CreateDataRouteResponsePacket(0, "ok", nullptr));
  }

 private:
  std::shared_ptr<DataRouter::ReqPacket> packet_;
};

// Passes everything on, except at the last service, which answers.
class Factory : public DataRouter::HandlerFactory {
 public:
  explicit Factory(bool answers) : answers_(answers) {}
  std::shared_ptr<DataRouter::Handler> CreateRequestHandler(
      std::shared_ptr<DataRouter::ReqPacket> packet) override {
    return answers_ ? std::make_shared<Answering>(std::move(packet)) : nullptr;
  }
  std::shared_ptr<DataRouter::Handler> CreateResponseHandler(
      std::shared_ptr<DataRouter::ReqPacket>,
      std::shared_ptr<DataRouter::RspPacket>) override {
    return nullptr;
  }

 private:
  const bool answers_;
};

struct Stats {
  double median_us;
  double p99_us;
  double mean_us;
};

Stats Measure(const std::function<void()>& round_trip) {
  std::vector<double> us;
  us.reserve(kRounds);
  for (int i = 0; i < kRounds / 10; ++i)
    round_trip();  // warm-up
  for (int i = 0; i < kRounds; ++i) {
    Clock::time_point start = Clock::now();
    round_trip();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  double sum = 0;
  for (double u : us)
    sum += u;
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100], sum / us.size()};
}

void Print(const char* name, const Stats& s) {
  std::printf("  %-34s median %7.2f us  p99 %7.2f us  mean %7.2f us\n", name, s.median_us, s.p99_us,
              s.mean_us);
}

std::shared_ptr<DataRouter> MakeRouter(int services) {
  std::shared_ptr<DataRouter> router = base::datarouter::CreateDataRouter(LooperThread::IOLooper());
  for (int i = 0; i < services; ++i) {
    router->AddService(std::make_unique<base::datarouter::DataRouteService>(
        std::make_unique<Factory>(i == services - 1)));
  }
  router->Start();
  return router;
}

// Nanoseconds per `one`, run `kRounds` times in one task on the io looper.
double InlineNs(const std::function<void()>& one) {
  auto io = LooperThread::IOLooper();
  Signal signal;
  double ns = 0;
  io->PostRunnable(
      [&] {
        for (int i = 0; i < kRounds / 10; ++i)
          one();
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kRounds; ++i)
          one();
        ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
        signal.Raise();
      },
      0);
  signal.Await();
  return ns;
}

double RoutedInlineNs(int services) {
  auto io = LooperThread::IOLooper();
  std::shared_ptr<DataRouter> router = MakeRouter(services);
  int answered = 0;
  double ns = InlineNs([&] {
    auto request = base::datarouter::CreateDataRouterRequest(router, "bench", {nullptr, nullptr});
    request->Send([&answered](DataRouter::Response&&) { ++answered; }, io, 0);
  });
  if (answered < kRounds) {
    std::fprintf(stderr, "inline requests were not answered inline\n");
    std::exit(1);
  }
  return ns;
}

double BareInlineNs() {
  auto io = LooperThread::IOLooper();
  int ran = 0;
  return InlineNs([&] { io->Execute([&ran] { ++ran; }); });
}

Stats Routed(int services) {
  auto worker = LooperThread::WorkerLooper();
  std::shared_ptr<DataRouter> router = MakeRouter(services);
  Signal signal;
  return Measure([&] {
    auto request = base::datarouter::CreateDataRouterRequest(router, "bench", {nullptr, nullptr});
    request->Send([&signal](DataRouter::Response&&) { signal.Raise(); }, worker, 0);
    signal.Await();
  });
}

Stats BarePost() {
  auto io = LooperThread::IOLooper();
  auto worker = LooperThread::WorkerLooper();
  Signal signal;
  return Measure([&] {
    io->PostRunnable([&] { worker->Execute([&signal] { signal.Raise(); }); }, 0);
    signal.Await();
  });
}

}  // namespace

int main() {
  base::log::SetLogLevel(3);
  LooperThread::InitializeLoopers("bench");
  std::printf("routed round trip against a bare looper post (%d rounds each)\n", kRounds);
  Print("bare post io -> worker", BarePost());
  Print("router, 1 service", Routed(1));
  Print("router, 4 services", Routed(4));
  std::printf("the same work inline on the router's looper, per request\n");
  std::printf("  %-34s %8.0f ns\n", "bare Execute", BareInlineNs());
  std::printf("  %-34s %8.0f ns\n", "router, 1 service", RoutedInlineNs(1));
  std::printf("  %-34s %8.0f ns\n", "router, 4 services", RoutedInlineNs(4));
  LooperThread::UnInitializeLoopers();
  return 0;
}
