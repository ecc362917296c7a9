// The log call against spdlog's asynchronous file logger, in one run:
// caller-side latency (median, 99th percentile) and lines per second drained
// to the file, from 1 and 8 threads. Every line is counted afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include "xqt/log/logger.h"
#include "xqt/log/logging.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double median_ns;
  double p99_ns;
  double lines_per_second;
  long lines_found;
  long lines_expected;
};

long CountLines(const std::string& dir, const std::string& prefix) {
  long lines = 0;
  // Only the benchmark's own lines: the library logs its own (the cache
  // file's mapping, for one) into the same files.
  std::string command =
      "cat " + dir + "/" + prefix + "* 2>/dev/null | grep -c 'benchmark line i='";
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%ld", &lines) != 1)
      lines = -1;
    pclose(pipe);
  }
  return lines;
}

// Runs `call` per message on `threads` threads, timing each call, then
// `drain` until every line is in the file.
Result Run(int threads,
           int per_thread,
           const std::function<void(int)>& call,
           const std::function<void()>& drain,
           const std::function<long()>& count) {
  std::vector<std::vector<int64_t>> samples(threads);
  std::vector<std::thread> workers;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto& mine = samples[t];
      mine.reserve(per_thread);
      for (int i = 0; i < per_thread; ++i) {
        auto before = Clock::now();
        call(i);
        mine.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
      }
    });
  }
  for (auto& w : workers)
    w.join();
  drain();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<int64_t> all;
  for (auto& s : samples)
    all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.median_ns = static_cast<double>(all[all.size() / 2]);
  r.p99_ns = static_cast<double>(all[all.size() * 99 / 100]);
  r.lines_expected = static_cast<long>(threads) * per_thread;
  r.lines_per_second = static_cast<double>(r.lines_expected) / seconds;
  r.lines_found = count();
  return r;
}

void Print(const char* who, int threads, const Result& r) {
  std::printf(
      "%-10s threads=%d  call median %6.0f ns  p99 %7.0f ns  drained %9.0f lines/s  lines "
      "%ld/%ld%s\n",
      who, threads, r.median_ns, r.p99_ns, r.lines_per_second, r.lines_found, r.lines_expected,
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
        [] { base::log::Flush(); }, [&] { return CountLines(xdir, "xqt_"); });
    Print("xqt", threads, x);

    // The same with the crash-surviving cache file (taken up at the next
    // opening of a log file, here the new directory's).
    std::string cdir = MakeDir("xqt-cache");
    base::log::SetUseMMapCache(true);
    base::log::SetLogDir(cdir.c_str());
    base::log::Flush();
    Result c = Run(
        threads, per_thread, [](int i) { XQT_LOG(6) << "benchmark line i=" << i; },
        [] { base::log::Flush(); }, [&] { return CountLines(cdir, "xqt_"); });
    Print("xqt+cache", threads, c);
    base::log::SetUseMMapCache(false);
    lost = lost || c.lines_found != c.lines_expected;

    std::string sdir = MakeDir("spdlog");
    spdlog::init_thread_pool(static_cast<size_t>(total) + 1024, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(sdir + "/spdlog.log");
    auto logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
    logger->set_pattern("%Y/%m/%d %H:%M:%S.%e|%-8l|%-8P|%-8t|%-30s:%#|%-10!|%v");
    Result s = Run(
        threads, per_thread,
        [&logger](int i) { SPDLOG_LOGGER_INFO(logger, "benchmark line i={}", i); },
        [&] {
          logger->flush();
          // flush() on an async logger is queued; wait until the pool is idle.
          while (spdlog::thread_pool()->queue_size() > 0)
            std::this_thread::yield();
          logger->flush();
          logger.reset();
          spdlog::shutdown();
        },
        [&] { return CountLines(sdir, "spdlog"); });
    Print("spdlog", threads, s);

    lost = lost || x.lines_found != x.lines_expected;
    std::system(("rm -rf " + xdir + " " + cdir + " " + sdir).c_str());
  }
  base::log::UnitializeLogger();
  return lost ? 1 : 0;
}
