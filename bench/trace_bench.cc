// Stack traces and timeline traces beside their peers, in one run.
//
// Stack: writing the trace of a thread parked 200 calls deep (another
// thread: signal, capture, names and lines through libdw; the calling
// thread: capture directly) against glibc's backtrace with
// backtrace_symbols_fd on the calling thread (names from the dynamic
// symbol table only, no lines). Milliseconds per trace, median of runs.
//
// Timeline: one node logged and its progress saved in the session's
// key-value store, against the same text written as one row of an SQLite
// table (WAL, synchronous off: neither syncs). Microseconds per node.
#include <execinfo.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xqt/trace/stack_trace.h"
#include "xqt/trace/timeline_trace.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Median duration of `runs` calls, in `unit` per call.
template <typename Unit>
double Time(int runs, const std::function<void()>& call) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    call();
    samples.push_back(std::chrono::duration<double, Unit>(Clock::now() - start).count());
  }
  return Median(samples);
}

std::mutex park_lock;
std::condition_variable park_wake;
bool released = false;

__attribute__((noinline)) int Park(int depth, std::atomic<int>* tid) {
  if (depth == 0) {
    tid->store(static_cast<int>(syscall(SYS_gettid)));
    std::unique_lock<std::mutex> hold(park_lock);
    park_wake.wait(hold, [] { return released; });
    return 0;
  }
  return Park(depth - 1, tid) + 1;
}

__attribute__((noinline)) int Deep(int depth, const std::function<void()>& call) {
  if (depth == 0) {
    call();
    return 0;
  }
  return Deep(depth - 1, call) + 1;
}

void StackBench(const std::string& dir) {
  std::atomic<int> tid{0};
  std::thread parked([&] { Park(200, &tid); });
  while (tid.load() == 0)
    std::this_thread::yield();
  const unsigned pid = static_cast<unsigned>(getpid());
  const std::string file = dir + "/stack.txt";
  const int runs = 30;

  double other = Time<std::milli>(runs, [&] {
    base::trace::TraceThreadStack(pid, static_cast<unsigned>(tid.load()), file, "bench");
  });
  double own = 0;
  Deep(200, [&] {
    own = Time<std::milli>(runs, [&] {
      base::trace::TraceThreadStack(pid, static_cast<unsigned>(syscall(SYS_gettid)), file, "bench");
    });
  });
  double peer = 0;
  Deep(200, [&] {
    peer = Time<std::milli>(runs, [&] {
      int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      void* frames[64];
      int count = backtrace(frames, 64);
      backtrace_symbols_fd(frames, count, fd);
      close(fd);
    });
  });
  {
    std::lock_guard<std::mutex> hold(park_lock);
    released = true;
  }
  park_wake.notify_all();
  parked.join();

  std::printf("stack trace, 64 frames (ms per trace, median of %d)\n", runs);
  std::printf("  %-44s %8.3f\n", "ours, another thread (names + lines)", other);
  std::printf("  %-44s %8.3f\n", "ours, calling thread (names + lines)", own);
  std::printf("  %-44s %8.3f\n", "glibc backtrace_symbols_fd, calling thread", peer);
}

void TimelineBench(const std::string& dir) {
  const int nodes = 2000;
  auto* traces = base::trace::TimelineTrace::GetInstance();
  traces->Initialize(dir + "/traces",
                     [](const std::string&, const base::trace::TimelineTrace::TraceSessionNode&,
                        const std::vector<base::trace::TimelineTrace::TraceSessionNode>&) {});
  auto session = traces->CreateTimelineTrace("bench", {"resolve", "connect", "login", "done"});
  const char* steps[] = {"resolve", "connect", "login"};
  int step = 0;
  double ours = Time<std::micro>(nodes, [&] {
    session->LogNode(steps[step++ % 3], 0, {{"host", "chat.example.org"}, {"port", "5222"}});
  });

  sqlite3* db = nullptr;
  sqlite3_open((dir + "/peer.db").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
               "CREATE TABLE t(name TEXT PRIMARY KEY, content TEXT);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t VALUES('bench', ?)", -1, &put, nullptr);
  // About the size of the session's saved text after three nodes.
  const std::string text(240, 'A');
  double peer = Time<std::micro>(nodes, [&] {
    sqlite3_bind_text(put, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_step(put);
    sqlite3_reset(put);
  });
  sqlite3_finalize(put);
  sqlite3_close(db);

  std::printf("timeline node saved (us per node, median of %d)\n", nodes);
  std::printf("  %-44s %8.2f\n", "ours, key-value store", ours);
  std::printf("  %-44s %8.2f\n", "sqlite3 row, WAL, synchronous off", peer);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/xqt_trace_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  std::string dir = pattern;
  StackBench(dir);
  TimelineBench(dir);
  std::string command = "rm -rf '" + dir + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
