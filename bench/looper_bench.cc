// Loopers against a plain libuv queue and boost::asio, measured in one run:
//   1. cross-thread post-and-run throughput, one, four and eight producers;
//   2. same-thread immediate and delayed post cost per task (thread CPU
//      time, so the waits for due times do not count), tasks in flight capped;
//   3. round-trip wake-up latency between two threads, median and p99.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xqt/log/logger.h"
#include "xqt/threading/looper.h"
#include "xqt/threading/looper_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using base::threading::Looper;
using base::threading::LooperThread;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// XQT_BENCH_PIN="c,p1,p2,..." pins every consumer to CPU c and producer i
// to CPU p(i+1) in the throughput part, so all peers run on the same cores:
// on a machine whose cores sit on several dies, where the two ends of a
// queue land decides its speed more than the queue does.
std::vector<int> PinList() {
  std::vector<int> cpus;
  if (const char* text = std::getenv("XQT_BENCH_PIN")) {
    for (const char* p = text; *p;) {
      cpus.push_back(std::atoi(p));
      while (*p && *p != ',')
        ++p;
      if (*p == ',')
        ++p;
    }
  }
  return cpus;
}

void PinCurrentThread(size_t slot) {
  static const std::vector<int> cpus = PinList();
  if (slot >= cpus.size())
    return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpus[slot], &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A libuv loop on its own thread fed through a mutex-guarded queue and
// woken by uv_async_send: the plain way to hand work to an event loop.
class UvQueue {
 public:
  UvQueue() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      PinCurrentThread(0);
      uv_loop_init(&loop_);
      uv_async_init(&loop_, &async_, &UvQueue::OnAsync);
      async_.data = this;
      ready.set_value();
      uv_run(&loop_, UV_RUN_DEFAULT);
      uv_loop_close(&loop_);
    });
    ready.get_future().wait();
  }
  ~UvQueue() {
    Post([this] { uv_close(reinterpret_cast<uv_handle_t*>(&async_), nullptr); });
    thread_.join();
  }
  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      queue_.push_back(std::move(task));
    }
    uv_async_send(&async_);
  }

 private:
  static void OnAsync(uv_async_t* handle) {
    auto* self = static_cast<UvQueue*>(handle->data);
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> guard(self->mutex_);
      batch.swap(self->queue_);
    }
    for (auto& task : batch)
      task();
  }

  uv_loop_t loop_{};
  uv_async_t async_{};
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  std::thread thread_;
};

// An io_context run by one thread.
class AsioThread {
 public:
  explicit AsioThread(bool pin = false)
      : guard_(io_.get_executor()), thread_([this, pin] {
          if (pin)
            PinCurrentThread(0);
          io_.run();
        }) {}
  ~AsioThread() {
    guard_.reset();
    thread_.join();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Runs `producers` threads that each call post(task) `per_producer` times;
// returns tasks per second until the last task ran.
//
// Every side does the same work per task: the producer makes one
// std::function from the same lambda (24 bytes of captures, so one heap
// chunk from the producer's thread) and moves it in; the consumer runs it
// and frees it on its own thread. What differs is each queue's own part:
//   xqt looper: the function moved into a 64-byte node of the producer's
//     8 KiB block, one id from an atomic counter, one compare-and-swap onto
//     the lock-free list; the looper takes the list whole, runs each task
//     and destroys it right after, and frees a block once all its nodes
//     are handed back.
//   libuv queue: the function moved into a std::vector under a mutex, then
//     uv_async_send (an atomic flag; a write to the loop's wake-up only
//     when none is pending); the loop swaps the vector out under the mutex,
//     runs every task, then destroys them all with the vector, and the
//     producers grow a new vector for the next batch.
//   asio post: the function moved into an operation from asio's per-thread
//     recycled memory, queued under the io_context's mutex (a wake-up when
//     the runner waits); the runner destroys each task right after it runs.
// Destroying the libuv queue's tasks one by one right after each runs
// instead measured the same here.
double Throughput(int producers,
                  int per_producer,
                  const std::function<void(std::function<void()>)>& post) {
  const int64_t total = static_cast<int64_t>(producers) * per_producer;
  // The count the consumer bumps lives on its own cache line: beside the
  // producers' loop bounds it would bounce between their cores on every task.
  struct alignas(64) Counter {
    std::atomic<int64_t> ran{0};
    char pad[64 - sizeof(std::atomic<int64_t>)];
  };
  auto counter = std::make_unique<Counter>();
  std::atomic<int64_t>& ran = counter->ran;
  std::promise<void> done;
  auto task = [&ran, &done, total] {
    if (ran.fetch_add(1, std::memory_order_relaxed) + 1 == total)
      done.set_value();
  };
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      PinCurrentThread(static_cast<size_t>(p) + 1);
      for (int i = 0; i < per_producer; ++i)
        post(task);
    });
  }
  done.get_future().wait();
  double elapsed = Seconds(Clock::now() - start);
  for (auto& t : threads)
    t.join();
  return static_cast<double>(total) / elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Which peers run; all of them unless one is named (for profiling).
std::string g_impl;
int g_producers = 0;  // 0: every count
bool Runs(const char* impl) {
  return g_impl.empty() || g_impl == impl;
}

void ReportThroughput() {
  const int kTasks = 1000000;
  // The three take turns, several rounds, and each reports its median: a
  // single run on a busy machine says more about the neighbours than the queue.
  const int kRounds = 5;
  std::printf(
      "1. cross-thread post-and-run throughput (million tasks/s, higher is better;\n"
      "   median of %d interleaved rounds)\n",
      kRounds);
  std::printf("   %-12s %12s %12s %12s\n", "producers", "xqt looper", "libuv queue", "asio post");
  for (int producers : {1, 4, 8}) {
    if (g_producers != 0 && g_producers != producers)
      continue;
    int per = kTasks / producers;
    std::vector<double> xqt_runs, uv_runs, asio_runs;
    for (int round = 0; round < kRounds; ++round) {
      if (Runs("xqt")) {
        auto looper = LooperThread::WorkerLooper();
        std::promise<void> pinned;
        looper->PostRunnable(
            [&pinned] {
              PinCurrentThread(0);
              pinned.set_value();
            },
            0);
        pinned.get_future().wait();
        xqt_runs.push_back(Throughput(producers, per, [&looper](std::function<void()> task) {
          looper->PostRunnable(std::move(task), 0);
        }));
      }
      if (Runs("uv")) {
        UvQueue queue;
        uv_runs.push_back(Throughput(
            producers, per, [&queue](std::function<void()> task) { queue.Post(std::move(task)); }));
      }
      if (Runs("asio")) {
        AsioThread thread(true);
        asio_runs.push_back(Throughput(producers, per, [&thread](std::function<void()> task) {
          boost::asio::post(thread.io(), std::move(task));
        }));
      }
    }
    if (!g_impl.empty()) {
      for (double v : xqt_runs.empty() ? (uv_runs.empty() ? asio_runs : uv_runs) : xqt_runs)
        std::printf("   round %.2f\n", v / 1e6);
    }
    double xqt = xqt_runs.empty() ? 0 : Median(xqt_runs);
    double uv = uv_runs.empty() ? 0 : Median(uv_runs);
    double asio = asio_runs.empty() ? 0 : Median(asio_runs);
    std::printf("   %-12d %12.2f %12.2f %12.2f   xqt/asio %.2f  xqt/libuv %.2f\n", producers,
                xqt / 1e6, uv / 1e6, asio / 1e6, asio > 0 ? xqt / asio : 0, uv > 0 ? xqt / uv : 0);
  }
}

// Same-thread posting: `cap` tasks in flight, each run posts the next until
// `total` ran. Returns CPU nanoseconds per task on the running thread.
struct SameThreadRun {
  int64_t total;
  int cap;
  bool delayed;
};

double XqtSameThread(const SameThreadRun& run) {
  auto looper = LooperThread::IOLooper();
  std::promise<double> result;
  struct State {
    std::shared_ptr<Looper> looper;
    int64_t posted = 0;
    int64_t ran = 0;
    int64_t cpu_start = 0;
    SameThreadRun run;
    std::promise<double>* result;
    std::function<void()> task;
  };
  auto state = std::make_shared<State>();
  state->looper = looper;
  state->run = run;
  state->result = &result;
  State* s = state.get();
  s->task = [s] {
    if (++s->ran == s->run.total) {
      s->result->set_value(static_cast<double>(ThreadCpuNs() - s->cpu_start) /
                           static_cast<double>(s->run.total));
      return;
    }
    if (s->posted < s->run.total) {
      s->looper->PostRunnable(s->task, s->run.delayed ? 1 + s->posted % 8 : 0);
      ++s->posted;
    }
  };
  looper->PostRunnable(
      [s] {
        s->cpu_start = ThreadCpuNs();
        for (int i = 0; i < s->run.cap && s->posted < s->run.total; ++i, ++s->posted)
          s->looper->PostRunnable(s->task, s->run.delayed ? 1 + s->posted % 8 : 0);
      },
      0);
  double ns = result.get_future().get();
  // Let the looper drop its last reference to the task before `state` goes.
  std::promise<void> drained;
  looper->PostRunnable([&drained] { drained.set_value(); }, 0);
  drained.get_future().wait();
  return ns;
}

double AsioSameThread(const SameThreadRun& run) {
  AsioThread thread;
  boost::asio::io_context& io = thread.io();
  std::promise<double> result;
  int64_t posted = 0;
  int64_t ran = 0;
  int64_t cpu_start = 0;
  std::function<void()> task;
  std::function<void()> post_one = [&] {
    if (run.delayed) {
      auto timer = std::make_shared<boost::asio::steady_timer>(
          io, std::chrono::milliseconds(1 + posted % 8));
      timer->async_wait([timer, &task](const boost::system::error_code&) { task(); });
    } else {
      boost::asio::post(io, [&task] { task(); });
    }
    ++posted;
  };
  task = [&] {
    if (++ran == run.total) {
      result.set_value(static_cast<double>(ThreadCpuNs() - cpu_start) /
                       static_cast<double>(run.total));
      return;
    }
    if (posted < run.total)
      post_one();
  };
  boost::asio::post(io, [&] {
    cpu_start = ThreadCpuNs();
    for (int i = 0; i < run.cap && posted < run.total; ++i)
      post_one();
  });
  return result.get_future().get();
}

void ReportSameThread() {
  std::printf(
      "2. same-thread post cost (CPU ns per task on the running thread, lower is better)\n");
  std::printf("   %-24s %12s %12s\n", "", "xqt looper", "asio");
  const SameThreadRun runs[] = {
      {200000, 1000, false},
      {200000, 1000, true},
  };
  for (const SameThreadRun& run : runs) {
    double xqt = XqtSameThread(run);
    double asio = AsioSameThread(run);
    char label[64];
    std::snprintf(label, sizeof(label), "%s, %d in flight", run.delayed ? "delayed" : "immediate",
                  run.cap);
    std::printf("   %-24s %12.0f %12.0f   xqt/asio %.2f\n", label, xqt, asio, xqt / asio);
  }
}

struct Percentiles {
  double median_us;
  double p99_us;
};

Percentiles Summarise(std::vector<int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  return {static_cast<double>(ns[ns.size() / 2]) / 1000.0,
          static_cast<double>(ns[ns.size() * 99 / 100]) / 1000.0};
}

const int kRounds = 20000;

Percentiles XqtPingPong() {
  auto a = LooperThread::IOLooper();
  auto b = LooperThread::WorkerLooper();
  std::vector<int64_t> samples;
  samples.reserve(kRounds);
  std::promise<void> done;
  std::function<void()> round;
  Clock::time_point sent;
  round = [&] {
    sent = Clock::now();
    b->PostRunnable(
        [&] {
          a->PostRunnable(
              [&] {
                samples.push_back((Clock::now() - sent).count());
                if (static_cast<int>(samples.size()) == kRounds)
                  done.set_value();
                else
                  round();
              },
              0);
        },
        0);
  };
  a->PostRunnable([&] { round(); }, 0);
  done.get_future().wait();
  return Summarise(samples);
}

// libuv's own async ping-pong: two loops on two threads.
Percentiles UvPingPong() {
  struct Side {
    uv_loop_t loop;
    uv_async_t async;
    Side* other;
    std::atomic<bool>* stop;
    std::vector<int64_t>* samples;  // set on the measuring side only
    Clock::time_point sent;
  };
  std::atomic<bool> stop{false};
  std::vector<int64_t> samples;
  samples.reserve(kRounds);
  Side sides[2];
  std::promise<void> ready[2];
  auto on_async = [](uv_async_t* handle) {
    auto* side = static_cast<Side*>(handle->data);
    if (side->stop->load()) {
      uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
      return;
    }
    if (side->samples) {
      side->samples->push_back((Clock::now() - side->sent).count());
      if (static_cast<int>(side->samples->size()) == kRounds) {
        side->stop->store(true);
        uv_async_send(&side->other->async);
        uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
        return;
      }
      side->sent = Clock::now();
    }
    uv_async_send(&side->other->async);
  };
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    sides[i].other = &sides[1 - i];
    sides[i].stop = &stop;
    sides[i].samples = i == 0 ? &samples : nullptr;
    threads[i] = std::thread([&, i] {
      uv_loop_init(&sides[i].loop);
      uv_async_init(&sides[i].loop, &sides[i].async, on_async);
      sides[i].async.data = &sides[i];
      ready[i].set_value();
      uv_run(&sides[i].loop, UV_RUN_DEFAULT);
      uv_loop_close(&sides[i].loop);
    });
  }
  ready[0].get_future().wait();
  ready[1].get_future().wait();
  sides[0].sent = Clock::now();
  uv_async_send(&sides[1].async);
  for (auto& t : threads)
    t.join();
  return Summarise(samples);
}

Percentiles AsioPingPong() {
  AsioThread a;
  AsioThread b;
  std::vector<int64_t> samples;
  samples.reserve(kRounds);
  std::promise<void> done;
  std::function<void()> round;
  Clock::time_point sent;
  round = [&] {
    sent = Clock::now();
    boost::asio::post(b.io(), [&] {
      boost::asio::post(a.io(), [&] {
        samples.push_back((Clock::now() - sent).count());
        if (static_cast<int>(samples.size()) == kRounds)
          done.set_value();
        else
          round();
      });
    });
  };
  boost::asio::post(a.io(), [&] { round(); });
  done.get_future().wait();
  return Summarise(samples);
}

void ReportLatency() {
  std::printf("3. round-trip wake-up latency between two threads (us, lower is better)\n");
  std::printf("   %-12s %12s %12s %12s\n", "", "xqt looper", "libuv async", "asio post");
  Percentiles xqt = XqtPingPong();
  Percentiles uv = UvPingPong();
  Percentiles asio = AsioPingPong();
  std::printf("   %-12s %12.1f %12.1f %12.1f\n", "p50", xqt.median_us, uv.median_us,
              asio.median_us);
  std::printf("   %-12s %12.1f %12.1f %12.1f\n", "p99", xqt.p99_us, uv.p99_us, asio.p99_us);
}

}  // namespace

// With an argument ("throughput", "same-thread" or "latency") only that
// part runs; a second one ("xqt", "uv" or "asio") and a third (1, 4 or 8) keep
// only that peer and producer count in the throughput part, for profiling.
int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  g_impl = argc > 2 ? argv[2] : "";
  g_producers = argc > 3 ? std::atoi(argv[3]) : 0;
  base::log::SetLogPrintf(false);
  LooperThread::InitializeLoopers("bench");
  if (only.empty() || only == "throughput")
    ReportThroughput();
  if (only.empty() || only == "same-thread")
    ReportSameThread();
  if (only.empty() || only == "latency")
    ReportLatency();
  LooperThread::UnInitializeLoopers();
  base::log::UnitializeLogger();
  return 0;
}
