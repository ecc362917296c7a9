// The loopers on the library's main road: the main thread becomes looper 1
// and drives it with its message pump; work hops across the io, worker and
// file loopers, a repeating timer ticks on the worker, a future is answered
// from the file looper and another one times out; then all shuts down.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "xqt/future.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/message_pump.h"
#include "xqt/threading/timer.h"

namespace {

using base::threading::Looper;
using base::threading::LooperThread;

// The directory of this program, so the logs land in the build folder.
std::string ProgramDir() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return ".";
  std::string text(path, static_cast<size_t>(length));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::vector<std::string> LogFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
        files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

// Everything printed comes back to the main looper first, so the lines
// appear in the order the main thread learnt of them.
std::vector<std::string> g_lines;
int g_finished = 0;  // main thread only
void Say(const std::string& line) {
  std::printf("  %s\n", line.c_str());
  g_lines.push_back(line);
}

}  // namespace

int main() {
  std::string log_dir = ProgramDir() + "/demo_logs";
  mkdir(log_dir.c_str(), 0755);
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(log_dir.c_str());

  LooperThread::InitializeLoopers("demo");
  XQT_LOG(6) << "demo started";
  std::shared_ptr<Looper> main_looper = LooperThread::MainLooper();
  std::printf("loopers: %s, %s, %s, %s, %s\n", main_looper->Name(),
              LooperThread::IOLooper()->Name(), LooperThread::WorkerLooper()->Name(),
              LooperThread::FileLooper()->Name(), LooperThread::IsolateWorkerLooper()->Name());

  int& finished = g_finished;
  const int kExpected = 4;  // the hop chain, the timer, the answered and the timed-out future

  // 1. A task that hops io -> worker -> file and reports back to main.
  LooperThread::IOLooper()->PostRunnable(
      [main_looper] {
        std::string path = std::string(LooperThread::CurrentLooper()->Name());
        LooperThread::WorkerLooper()->PostRunnable(
            [main_looper, path] {
              std::string more = path + " -> " + LooperThread::CurrentLooper()->Name();
              LooperThread::FileLooper()->PostRunnable(
                  [main_looper, more] {
                    std::string all = more + " -> " + LooperThread::CurrentLooper()->Name();
                    XQT_LOG(6) << "hops: " << all;
                    main_looper->PostRunnable(
                        [all] {
                          Say("work hopped " + all + " -> main");
                          ++g_finished;
                        },
                        0);
                  },
                  0);
            },
            0);
      },
      0);

  // 2. A repeating timer on the worker looper: five ticks, then it stops itself.
  int ticks = 0;
  std::unique_ptr<base::threading::Timer> timer;
  timer = base::threading::CreateTimer(LooperThread::WorkerLooper(), [&] {
    int tick = ++ticks;  // only the worker thread touches the count
    XQT_LOG(6) << "timer tick " << tick;
    main_looper->PostRunnable(
        [tick, &finished] {
          Say("timer tick " + std::to_string(tick) + " on the worker looper");
          if (tick == 5)
            ++finished;
        },
        0);
    if (tick == 5)
      timer->Stop();
  });
  timer->Start(40, true);

  // 3. A future answered by the file looper 50 ms from now, continued on main.
  base::future::PromiseBase<int> answer;
  answer.GetFuture().Then(
      [&finished](int value) {
        Say("future answered with " + std::to_string(value) + " on the main looper");
        ++finished;
      },
      main_looper, 1000);
  LooperThread::FileLooper()->PostRunnable([answer]() mutable { answer.SetValue(42); }, 50);

  // 4. A future nobody answers: its 150 ms time-out fires instead.
  base::future::PromiseBase<std::string> silent;
  auto silent_future = silent.GetFuture();
  silent_future.Then([](std::string) { Say("never printed"); }, main_looper, 150);
  main_looper->PostRunnable(
      [&finished, silent_future, silent]() mutable {
        if (silent_future.state() == base::future::kFutureStateTimedOut) {
          Say("the unanswered future timed out (\"Future call timeout!\"), later value refused: " +
              std::string(silent.SetValue("late") ? "no" : "yes"));
        }
        ++finished;
      },
      400);

  std::printf("pumping the main thread's messages:\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished < kExpected && std::chrono::steady_clock::now() < deadline)
    base::threading::PumpOneMessage(50);

  timer.reset();
  LooperThread::UnInitializeLoopers();
  XQT_LOG(6) << "demo finished";
  base::log::UnitializeLogger();

  std::printf("%s after %zu reports\n", finished == kExpected ? "done" : "gave up", g_lines.size());
  for (const std::string& file : LogFiles(log_dir))
    std::printf("log file: %s\n", file.c_str());
  return finished == kExpected ? 0 : 1;
}
