// Spawn-to-exit of /bin/true: a child started on the io looper and its exit
// told on the worker looper, against posix_spawn and waitpid on the calling
// thread, in one run. A bare uv_spawn on a loop of the calling thread shows
// what the event loop itself costs.
#include <spawn.h>
#include <sys/wait.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xqt/log/logger.h"
#include "xqt/processing/process.h"
#include "xqt/threading/looper_thread.h"

// Three ways of starting the same program are timed by one harness, which runs a callable
// repeatedly and takes true to mean that the child was started and exited with 0. The library
// variant gets its result through a waiter that turns delegate callbacks into a blocking call,
// while the other two finish on the calling thread. The loopers must be initialized before the
// first measurement fetches them, and they are torn down after the last.
extern char** environ;

namespace {

using base::threading::LooperThread;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 500;
constexpr const char kProgram[] = "/bin/true";

class ExitWaiter : public base::processing::Process::Delegate {
 public:
  // Success is not signalled here, since the exit callback ends the round. A nonzero result wakes
  // the waiter at once, so a failed start makes the round fail.
  void OnProcessCreated(base::processing::Process*, int result) override {
    if (result != 0)
      Raise(result);
  }
  void OnProcessExited(base::processing::Process*, int64_t status) override {
    Raise(static_cast<int>(status));
  }
  int Await() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return done_; });
    // Rearms the waiter for the next round; left set, the next Await would return at once with the
    // old result.
    done_ = false;
    return result_;
  }

 private:
  void Raise(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    done_ = true;
    cond_.notify_one();
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  int result_ = 0;
};

struct Stats {
  double median_us, min_us, max_us;
};

Stats Measure(const std::function<bool()>& once) {
  std::vector<double> us;
  // Warm-up runs, neither timed nor checked for failure.
  for (int i = 0; i < 20; ++i)
    once();
  for (int i = 0; i < kRounds; ++i) {
    Clock::time_point start = Clock::now();
    if (!once()) {
      std::fprintf(stderr, "a spawn failed\n");
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  // With 500 sorted samples the median is us[250], the upper of the two middle values.
  return {us[us.size() / 2], us.front(), us.back()};
}

void Print(const char* name, const Stats& s) {
  std::printf("  %-30s median %8.1f us  min %8.1f us  max %8.1f us\n", name, s.median_us, s.min_us,
              s.max_us);
}

}  // namespace

int main() {
  base::log::SetLogLevel(3);
  LooperThread::InitializeLoopers("bench");
  auto io = LooperThread::IOLooper();
  auto worker = LooperThread::WorkerLooper();
  std::printf("spawn to exit of %s (%d rounds each)\n", kProgram, kRounds);

  ExitWaiter waiter;
  Print("CreateSubProcess", Measure([&] {
          auto request = std::make_unique<base::processing::Process::Request>();
          request->path = kProgram;
          auto process =
              base::processing::CreateSubProcess(std::move(request), io, worker, &waiter);
          return waiter.Await() == 0;
        }));
  uv_loop_t loop;
  uv_loop_init(&loop);
  Print("bare uv_spawn + uv_run", Measure([&loop] {
          // Static because exit_cb is a plain function pointer, so its lambda cannot capture. The
          // reset below keeps an earlier round's 0 from passing for this one.
          static int64_t exit_status = -1;
          exit_status = -1;
          char* argv[] = {const_cast<char*>(kProgram), nullptr};
          uv_process_options_t options{};
          options.file = kProgram;
          options.args = argv;
          options.exit_cb = [](uv_process_t* handle, int64_t status, int) {
            exit_status = status;
            // The handle lives on this round's stack, so it must be closed before the lambda
            // returns; uv_run goes on until the close is done.
            uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
          };
          uv_process_t handle;
          if (uv_spawn(&loop, &handle, &options) != 0)
            return false;
          uv_run(&loop, UV_RUN_DEFAULT);
          return exit_status == 0;
        }));
  uv_loop_close(&loop);
  Print("posix_spawn + waitpid", Measure([] {
          pid_t pid = 0;
          char* argv[] = {const_cast<char*>(kProgram), nullptr};
          if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0)
            return false;
          int status = 0;
          // WEXITSTATUS is meaningful only after WIFEXITED, so a child ended by a signal counts as
          // a failure.
          return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }));
  LooperThread::UnInitializeLoopers();
  return 0;
}
