// A small service on the loopers.
//
// The main thread becomes looper 1 and runs its message loop. The service
// does its work on the worker looper; a repeating timer ticks on the io
// looper; one request is answered through a future in time, a second one
// times out; finally a thread of its own quits the main message loop.
// Exits 0 when everything happened in that way.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "xqt/future.h"
#include "xqt/log/logger.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/message_pump.h"
#include "xqt/threading/timer.h"

namespace {

using base::future::FutureBase;
using base::future::FutureValue;
using base::future::PromiseBase;
using base::threading::LooperThread;

// Squares numbers on the worker looper. Ask may be called from any thread;
// the answer comes through the future it returns.
class SquareService {
 public:
  FutureBase<long> Ask(long number, int work_ms) {
    PromiseBase<long> promise;
    LooperThread::WorkerLooper()->PostRunnable(
        [promise, number, work_ms]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(work_ms));  // the "work"
          promise.SetValue(number * number);
        },
        0);
    return promise.GetFuture();
  }
};

}  // namespace

int main() {
  base::log::SetLogPrintf(false);  // on by default: every log line also goes to stdout
  LooperThread::InitializeLoopers("service");
  auto main_looper = LooperThread::MainLooper();
  SquareService service;
  std::atomic<int> ticks{0};
  bool answered = false;
  bool timed_out = false;

  // A repeating timer, on the io looper so the worker's work does not hold it up.
  auto timer = base::threading::CreateTimer(LooperThread::IOLooper(), [&ticks] { ++ticks; });
  timer->Start(20, /*repeat=*/true);

  // Answered in time: Then runs the callable on the main looper with the value.
  // Keep the future until its continuation has run: the task that runs it
  // holds only a weak reference to the future's state.
  FutureBase<long> quick = service.Ask(12, 10);
  quick.Then(
      [&answered](long square) {
        std::printf("12 squared is %ld\n", square);
        answered = square == 144;
      },
      main_looper, /*timeout_ms=*/2000);

  // Too slow for its time-out. The callable of Then would never run; the
  // time-out reaches a continuation installed with SetThenCallback, which
  // gets every outcome, the time-out's exception included.
  FutureBase<long> slow = service.Ask(13, 500);
  slow.client()->SetThenCallback(
      [&timed_out](FutureValue<long>&& result) {
        try {
          std::printf("13 squared is %ld\n", result.Get());
        } catch (const std::exception& error) {
          std::printf("the slow request failed: %s\n", error.what());
          timed_out = true;
        }
      },
      main_looper, /*timeout_ms=*/100);

  // Another thread ends the main message loop: it posts the quit to looper 1,
  // since QuitMessageLoop acts on the calling thread's loop.
  std::thread stopper([main_looper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    main_looper->PostRunnable([] { base::threading::QuitMessageLoop(7); }, 0);
  });
  int code = base::threading::RunMessageLoop();
  stopper.join();
  timer->Stop();
  std::printf("the main loop ended with %d after %d timer ticks\n", code, ticks.load());

  timer.reset();
  LooperThread::UnInitializeLoopers();
  const bool ok = code == 7 && answered && timed_out && ticks.load() > 5;
  std::printf("%s\n", ok ? "all as expected" : "something went wrong");
  return ok ? 0 : 1;
}
