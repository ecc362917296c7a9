// Futures on the process-wide loopers; the main looper is pumped by the test
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/message_window.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "xqt/future.h"
#include "xqt/threading/looper_thread.h"

namespace {

using base::future::FutureValue;
using base::future::PromiseBase;
using base::threading::Looper;
using base::threading::LooperThread;
using xqt::testing::Latch;
using xqt::testing::LogCapture;
using xqt::testing::PumpUntil;
using xqt::testing::RunOnLooper;

// InitializeLoopers has not been called here, so the main looper is the placeholder named "empty".
// The expectation therefore needs the other tests in this group to end with UnInitializeLoopers.
TEST(FutureLooperTest, WithoutLoopersTheDefaultExecutorDropsTheContinuation) {
  PromiseBase<int> promise;
  bool called = false;
  auto next = promise.GetFuture().Then([&called](int) { called = true; });
  EXPECT_TRUE(promise.SetValue(1));
  EXPECT_STREQ(LooperThread::MainLooper()->Name(), "empty");
  EXPECT_FALSE(called);
  // SetValue reports that the value was stored, not that anyone received it: with the continuation
  // dropped, nothing completes the future that Then returned.
  EXPECT_EQ(next.state(), base::future::kFutureStatePending);
}

TEST(FutureLooperTest, DefaultExecutorIsTheMainLooper) {
  LooperThread::InitializeLoopers("fut");
  PromiseBase<std::string> promise;
  std::atomic<bool> done{false};
  bool on_main = false;
  std::string seen;
  promise.GetFuture().Then([&](std::string v) {
    seen = std::move(v);
    on_main = LooperThread::IsCurrentLooper(LooperThread::MainLooper());
    done = true;
  });
  // Setting the value on the worker makes the result cross threads: the continuation is queued for
  // the main looper and runs only while PumpUntil pumps on this thread.
  RunOnLooper(LooperThread::WorkerLooper(), [&] { EXPECT_TRUE(promise.SetValue("from worker")); });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  EXPECT_TRUE(on_main);
  EXPECT_EQ(seen, "from worker");
  LooperThread::UnInitializeLoopers();
}

TEST(FutureLooperTest, TimeoutAndInlineValueOnAnEventLoopLooper) {
  LooperThread::InitializeLoopers("fto");
  std::shared_ptr<base::RunnableExecutor> io = LooperThread::IOLooper();

  PromiseBase<int> late;
  Latch timed_out(1);
  std::string error;
  bool called = false;
  auto next = late.GetFuture().Then([&called](int) { called = true; }, io, 100);
  // A plain Then continuation is skipped on failure, as the flag called shows, so the error is
  // read through a raw callback that receives the whole FutureValue.
  ASSERT_TRUE(next.client()->SetThenCallback(
      [&](FutureValue<void>&& result) {
        try {
          result.Get();
        } catch (const base::future::FutureExecption& e) {
          error = e.what();
        }
        timed_out.CountDown();
      },
      std::shared_ptr<base::RunnableExecutor>(io), 0));
  ASSERT_TRUE(timed_out.Wait());
  EXPECT_EQ(error, "Future call timeout!");
  EXPECT_FALSE(called);
  // The time-out has already settled the state, so a late value is refused.
  EXPECT_FALSE(late.SetValue(1));

  // Value first, continuation installed on the looper's own thread: inline.
  RunOnLooper(LooperThread::IOLooper(), [&] {
    // The lambda already runs on the IO looper's thread, the executor passed to Then, so seen is
    // written before Then returns.
    PromiseBase<int> ready;
    ASSERT_TRUE(ready.SetValue(5));
    int seen = 0;
    ready.GetFuture().Then([&seen](int v) { seen = v; }, io, 0);
    EXPECT_EQ(seen, 5);
  });
  LooperThread::UnInitializeLoopers();
}

TEST(FutureLooperTest, ValueSetOnTheIsolateWorkerCannotReachTheMainLooper) {
  LogCapture log;
  LooperThread::InitializeLoopers("fiso");
  PromiseBase<int> promise;
  std::atomic<bool> called{false};
  promise.GetFuture().Then([&called](int) { called = true; });
  RunOnLooper(LooperThread::IsolateWorkerLooper(), [&] { EXPECT_TRUE(promise.SetValue(1)); });
  EXPECT_EQ(log.Count(1, "Isolate looper is not allow post message to Man looper!"), 1);
  // A zero wait that times out shows that no message was queued for the main looper, although
  // SetValue returned true on the isolate worker.
  EXPECT_EQ(xqt::platform::PumpOneMessage(0), xqt::platform::PumpResult::kTimedOut);
  EXPECT_FALSE(called);
  LooperThread::UnInitializeLoopers();
}

}  // namespace
