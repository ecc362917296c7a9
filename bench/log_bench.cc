// The log call against spdlog's asynchronous file logger, in one run:
// caller-side latency (median, 99th percentile) and lines per second drained
// to the file, from 1 and 8 threads, and the heap allocations per call on the
// calling threads: in the burst, and in a steady state after it (calls in
// small rounds, each round drained before the next). Every line is counted
// afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include "tests/support/counting_new.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady state: rounds of calls, each drained before the next.
constexpr int kSteadyRounds = 20;
constexpr int kSteadyRoundCalls = 50;

struct Result {
  double median_ns;
  double p99_ns;
  double lines_per_second;
  double burst_allocations;   // per call
  double steady_allocations;  // per call
  long lines_found;
  long lines_expected;
};

// Lets the burst's threads wait while their lines are drained and timed.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      open_ = true;
    }
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

long CountLines(const std::string& dir, const std::string& prefix) {
  long lines = 0;
  // Only the benchmark's own lines: the library logs its own (the cache
  // file's mapping, for one) into the same files.
  std::string command = "cat " + dir + "/" + prefix + "* 2>/dev/null | grep -c 'benchmark line i='";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%ld", &lines) != 1)
      lines = -1;
    pclose(pipe);
  }
  return lines;
}

// Runs `call` per message on `threads` threads, timing each call, then
// `drain` until every line is in the file; then, on the same threads, the
// steady-state rounds, each ended by `settle` (the thread waits until what
// it logged has been handled).
Result Run(int threads,
           int per_thread,
           const std::function<void(int)>& call,
           const std::function<void()>& settle,
           const std::function<void()>& drain,
           const std::function<long()>& count) {
  std::vector<std::vector<int64_t>> samples(threads);
  std::vector<long> burst_allocations(threads, 0);
  std::vector<long> steady_allocations(threads, 0);
  std::vector<std::thread> workers;
  std::atomic<int> burst_done{0};
  Gate steady;
  std::atomic<int> warm{0};
  Gate timed;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto& mine = samples[t];
      mine.reserve(per_thread);
      // A first burst on the same threads, drained before the timed one, so
      // both loggers start warm (spdlog's queue is allocated up front).
      for (int i = 0; i < per_thread; ++i)
        call(i);
      warm.fetch_add(1);
      timed.Wait();
      long before_burst = xqt::testing::ThreadAllocations();
      for (int i = 0; i < per_thread; ++i) {
        auto before = Clock::now();
        call(i);
        mine.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
      }
      // The samples were reserved up front: what is counted is the calls'.
      burst_allocations[t] = xqt::testing::ThreadAllocations() - before_burst;
      burst_done.fetch_add(1);
      steady.Wait();
      for (int round = 0; round < kSteadyRounds; ++round) {
        long before_round = xqt::testing::ThreadAllocations();
        for (int i = 0; i < kSteadyRoundCalls; ++i)
          call(i);
        steady_allocations[t] += xqt::testing::ThreadAllocations() - before_round;
        settle();
      }
    });
  }
  while (warm.load() < threads)
    std::this_thread::yield();
  settle();
  auto start = Clock::now();
  timed.Open();
  while (burst_done.load() < threads)
    std::this_thread::yield();
  drain();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  steady.Open();
  for (auto& w : workers)
    w.join();
  drain();

  std::vector<int64_t> all;
  for (auto& s : samples)
    all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.median_ns = static_cast<double>(all[all.size() / 2]);
  r.p99_ns = static_cast<double>(all[all.size() * 99 / 100]);
  long burst_calls = static_cast<long>(threads) * per_thread;
  long steady_calls = static_cast<long>(threads) * kSteadyRounds * kSteadyRoundCalls;
  long warm_calls = burst_calls;
  r.lines_per_second = static_cast<double>(burst_calls) / seconds;
  long burst_total = 0, steady_total = 0;
  for (int t = 0; t < threads; ++t) {
    burst_total += burst_allocations[t];
    steady_total += steady_allocations[t];
  }
  r.burst_allocations = static_cast<double>(burst_total) / static_cast<double>(burst_calls);
  r.steady_allocations = static_cast<double>(steady_total) / static_cast<double>(steady_calls);
  r.lines_expected = warm_calls + burst_calls + steady_calls;
  r.lines_found = count();
  return r;
}

void Print(const char* who, int threads, const Result& r) {
  std::printf(
      "%-10s threads=%d  call median %6.0f ns  p99 %7.0f ns  drained %9.0f lines/s  "
      "allocs/call burst %.2f steady %.2f  lines %ld/%ld%s\n",
      who, threads, r.median_ns, r.p99_ns, r.lines_per_second, r.burst_allocations,
      r.steady_allocations, r.lines_found, r.lines_expected,
      r.lines_found == r.lines_expected ? "" : "  LOST LINES");
}

std::string MakeDir(const char* tag) {
  std::string pattern = std::string("/tmp/xqt-bench-") + tag + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data());
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 200000;
  bool lost = false;
  base::log::SetLogPrintf(false);
  base::log::SetUseMMapCache(false);

  for (int threads : {1, 8}) {
    int per_thread = total / threads;

    std::string xdir = MakeDir("xqt");
    base::log::SetLogDir(xdir.c_str());
    base::log::Flush();
    Result x = Run(
        threads, per_thread, [](int i) { XQT_LOG(6) << "benchmark line i=" << i; },
        [] { base::log::Flush(); }, [] { base::log::Flush(); },
        [&] { return CountLines(xdir, "xqt_"); });
    Print("xqt", threads, x);

    // The same with the crash-surviving cache file (taken up at the next
    // opening of a log file, here the new directory's).
    std::string cdir = MakeDir("xqt-cache");
    base::log::SetUseMMapCache(true);
    base::log::SetLogDir(cdir.c_str());
    base::log::Flush();
    Result c = Run(
        threads, per_thread, [](int i) { XQT_LOG(6) << "benchmark line i=" << i; },
        [] { base::log::Flush(); }, [] { base::log::Flush(); },
        [&] { return CountLines(cdir, "xqt_"); });
    Print("xqt+cache", threads, c);
    base::log::SetUseMMapCache(false);
    lost = lost || c.lines_found != c.lines_expected;

    std::string sdir = MakeDir("spdlog");
    spdlog::init_thread_pool(static_cast<size_t>(total) + 1024, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(sdir + "/spdlog.log");
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
    logger->set_pattern("%Y/%m/%d %H:%M:%S.%e|%-8l|%-8P|%-8t|%-30s:%#|%-10!|%v");
    auto idle = [] {
      // flush() on an async logger is queued; wait until the pool is idle.
      while (spdlog::thread_pool()->queue_size() > 0)
        std::this_thread::yield();
    };
    bool drained_once = false;
    Result s = Run(
        threads, per_thread,
        [&logger](int i) { SPDLOG_LOGGER_INFO(logger, "benchmark line i={}", i); }, idle,
        [&] {
          logger->flush();
          idle();
          logger->flush();
          // The second drain, after the steady rounds, ends the logger.
          if (drained_once) {
            logger.reset();
            spdlog::shutdown();
          }
          drained_once = true;
        },
        [&] { return CountLines(sdir, "spdlog"); });
    Print("spdlog", threads, s);

    lost = lost || x.lines_found != x.lines_expected;
    std::system(("rm -rf " + xdir + " " + cdir + " " + sdir).c_str());
  }
  base::log::UnitializeLogger();
  return lost ? 1 : 0;
}
