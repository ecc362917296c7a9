/*
 * Checks when, where and how often a continuation given to Then runs, and what the returned future
 * receives. A value, a time-out or a cancel settles the promise's state once; the continuation
 * then runs inline or as a task on its executor, and its end completes the next future in the
 * chain. ManualExecutor holds tasks until RunAll, so delays and queue lengths can be read without
 * waiting, while ThreadExecutor supplies a real thread for checks of thread identity and elapsed
 * time. Outcome watches the returned future where a test needs the error that reached it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/future/test_executors.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "xqt/future.h"
#include "xqt/log/logger.h"

namespace {

using base::future::FutureBase;
using base::future::FutureExecption;
using base::future::FutureValue;
using base::future::PromiseBase;
using xqt::testing::Latch;
using xqt::testing::ManualExecutor;
using xqt::testing::ThreadExecutor;
using Clock = std::chrono::steady_clock;

// Attaches a raw continuation to the future Then returned, to see how it
// completed.
struct Outcome {
  // Opened as the last step of the callback, so error is complete once Wait has returned.
  Latch done{1};
  // Counts deliveries, so that a test can tell one completion from a repeated one.
  std::atomic<int> calls{0};
  std::string error;  // what() of the delivered exception; empty on success

  // The callback captures this, so the Outcome must outlive the delivery; tests wait on done
  // before it goes out of scope. The trailing 0 arms no time-out, which leaves the watched
  // future's own result as the only thing that can arrive.
  void Watch(const FutureBase<void>& future, std::shared_ptr<base::RunnableExecutor> executor) {
    ASSERT_TRUE(future.valid());
    ASSERT_TRUE(future.client()->SetThenCallback(
        [this](FutureValue<void>&& result) {
          if (result.HasException()) {
            try {
              // An exception_ptr gives no access to its text, so it is thrown again here and
              // caught by reference to read what().
              std::rethrow_exception(result.exception());
            } catch (const std::exception& e) {
              error = e.what();
            }
          }
          calls++;
          done.CountDown();
        },
        std::move(executor), 0));
  }
};

TEST(FutureThenTest, ValueBeforeThenRunsInlineOnTheExecutorThread) {
  auto executor = std::make_shared<ThreadExecutor>();
  PromiseBase<int> promise;
  executor->RunSync([&] {
    // The value is stored before any continuation exists, and RunSync has put this code on the
    // executor's own thread. Both conditions hold when Then is called, so it can run the
    // continuation directly.
    ASSERT_TRUE(promise.SetValue(7));
    int seen = 0;
    promise.GetFuture().Then([&seen](int v) { seen = v; }, executor, 0);
    // Ran before Then returned, without a trip through the queue.
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(executor->pending(), 0u);
  });
}

TEST(FutureThenTest, ValueSetOnTheExecutorThreadRunsTheContinuationInline) {
  auto executor = std::make_shared<ThreadExecutor>();
  PromiseBase<int> promise;
  executor->RunSync([&] {
    int seen = 0;
    promise.GetFuture().Then([&seen](int v) { seen = v; }, executor, 0);
    // Here the order is reversed: the continuation is already waiting, and SetValue itself runs it
    // because the caller is on the executor's thread.
    ASSERT_TRUE(promise.SetValue(8));
    EXPECT_EQ(seen, 8);
  });
}

TEST(FutureThenTest, ThenBeforeValueRunsOnTheExecutorThread) {
  auto executor = std::make_shared<ThreadExecutor>();
  PromiseBase<std::string> promise;
  Latch ran(1);
  std::string seen;
  std::thread::id ran_on;
  promise.GetFuture().Then(
      [&](std::string v) {
        seen = std::move(v);
        ran_on = std::this_thread::get_id();
        ran.CountDown();
      },
      executor, 0);
  // The test thread is not the executor's thread, so the continuation goes through the queue and
  // the latch is needed before seen and ran_on are read.
  EXPECT_TRUE(promise.SetValue("hello"));
  ASSERT_TRUE(ran.Wait());
  EXPECT_EQ(seen, "hello");
  EXPECT_EQ(ran_on, executor->thread_id());
  // A state takes one value; the second call returns false and "hello" stays the delivered result.
  EXPECT_FALSE(promise.SetValue("again"));
}

TEST(FutureThenTest, NullExecutorRunsOnTheSettingThread) {
  PromiseBase<int> promise;
  std::thread::id ran_on;
  int seen = 0;
  promise.GetFuture().Then(
      [&](int v) {
        seen = v;
        ran_on = std::this_thread::get_id();
      },
      nullptr, 0);
  // Without an executor there is nowhere to post a delayed task, so the 5000 ms are ignored and
  // SetValue runs the continuation itself. The join makes seen and ran_on readable here without a
  // lock.
  std::thread producer([&] { EXPECT_TRUE(promise.SetValue(3, 5000)); });
  std::thread::id producer_id = producer.get_id();
  producer.join();
  // At once on the producer, the delay not applied.
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(ran_on, producer_id);
}

TEST(FutureThenTest, DelayedValuePostsWithTheDelay) {
  auto manual = std::make_shared<ManualExecutor>();
  PromiseBase<int> promise;
  int seen = 0;
  promise.GetFuture().Then([&seen](int v) { seen = v; }, manual, 0);
  ASSERT_TRUE(promise.SetValue(9, 500));
  // The delay given to SetValue becomes the delay of the posted task. RunAll then runs that task
  // without waiting for the 500 ms.
  EXPECT_EQ(manual->pending_delays(), std::vector<int64_t>({500}));
  EXPECT_EQ(seen, 0);
  manual->RunAll();
  EXPECT_EQ(seen, 9);

  // On a real thread, not before the delay has passed.
  auto executor = std::make_shared<ThreadExecutor>();
  PromiseBase<int> timed;
  Latch ran(1);
  Clock::time_point ran_at;
  timed.GetFuture().Then(
      [&](int) {
        ran_at = Clock::now();
        ran.CountDown();
      },
      executor, 0);
  // Taken before SetValue, so the measured span covers the whole delay; a later reading could come
  // out below 200 ms on correct behaviour.
  Clock::time_point set_at = Clock::now();
  ASSERT_TRUE(timed.SetValue(1, 200));
  ASSERT_TRUE(ran.Wait());
  EXPECT_GE(ran_at - set_at, std::chrono::milliseconds(200));
}

TEST(FutureThenTest, ReadyFutureRunsItsContinuationTheDelayAfterThen) {
  auto manual = std::make_shared<ManualExecutor>();
  bool ran = false;
  // Posted tasks do not keep a state alive: the ready future is held.
  base::threading::Future<void> ready = base::threading::MakeReadyFuture(500);
  // The 0 is the time-out, not the delay: the 500 seen on the queue comes from MakeReadyFuture.
  ready.Then([&ran] { ran = true; }, manual, 0);
  EXPECT_EQ(manual->pending_delays(), std::vector<int64_t>({500}));
  manual->RunAll();
  EXPECT_TRUE(ran);

  // Delay 0: through Execute, so inline on the executor's own thread.
  auto executor = std::make_shared<ThreadExecutor>();
  executor->RunSync([&] {
    bool now = false;
    base::threading::Future<void> at_once = base::threading::MakeReadyFuture(0);
    at_once.Then([&now] { now = true; }, executor, 0);
    EXPECT_TRUE(now);
  });
}

TEST(FutureThenTest, TimeOutDeliversTheTimeoutExceptionInsteadOfTheValue) {
  auto executor = std::make_shared<ThreadExecutor>();
  PromiseBase<int> promise;
  std::atomic<bool> called{false};
  Outcome outcome;
  // Read before Then arms the time-out, so that the elapsed time cannot be measured short.
  Clock::time_point armed = Clock::now();
  FutureBase<void> next =
      promise.GetFuture().Then([&called](int) { called = true; }, executor, 200);
  outcome.Watch(next, executor);
  ASSERT_TRUE(outcome.done.Wait());
  EXPECT_GE(Clock::now() - armed, std::chrono::milliseconds(200));
  EXPECT_EQ(outcome.error, "Future call timeout!");
  EXPECT_FALSE(called);
  EXPECT_EQ(promise.GetFuture().state(), base::future::kFutureStateTimedOut);
  EXPECT_FALSE(promise.SetValue(1));
  // The refused value produced no second delivery after the time-out.
  EXPECT_EQ(outcome.calls, 1);
}

TEST(FutureThenTest, VoidFutureTimeOutDeliversTheTimeoutException) {
  auto executor = std::make_shared<ThreadExecutor>();
  PromiseBase<void> promise;
  Latch done(1);
  // Starts as true so that only a delivered failure can turn it false. This matters for void,
  // where a default FutureValue already counts as success and a time-out must carry an exception
  // to be noticed.
  bool success = true;
  std::string error;
  ASSERT_TRUE(promise.client()->SetThenCallback(
      [&](FutureValue<void>&& result) {
        success = result.HasValue();
        try {
          result.Get();
        } catch (const FutureExecption& e) {
          error = e.what();
        }
        done.CountDown();
      },
      executor, 50));
  ASSERT_TRUE(done.Wait());
  EXPECT_FALSE(success);
  EXPECT_EQ(error, "Future call timeout!");

  // Through Then: the continuation is skipped and the chain fails.
  PromiseBase<void> chained;
  std::atomic<bool> called{false};
  Outcome outcome;
  outcome.Watch(chained.GetFuture().Then([&called] { called = true; }, executor, 50), executor);
  ASSERT_TRUE(outcome.done.Wait());
  EXPECT_EQ(outcome.error, "Future call timeout!");
  EXPECT_FALSE(called);
}

TEST(FutureThenTest, CancelDiscardsTheContinuationAndItsTasks) {
  auto manual = std::make_shared<ManualExecutor>();
  PromiseBase<int> promise;
  bool called = false;
  // The 1000 ms time-out posts a task at once, before any value exists, which is why one task is
  // pending on the next line.
  FutureBase<void> next = promise.GetFuture().Then([&called](int) { called = true; }, manual, 1000);
  EXPECT_EQ(manual->pending(), 1u);  // the time-out task
  EXPECT_TRUE(promise.Cancel());
  // Cancel also takes the time-out task off the executor, so RunAll finds nothing to run.
  EXPECT_EQ(manual->pending(), 0u);
  EXPECT_FALSE(promise.Cancel());
  EXPECT_FALSE(promise.SetValue(1));
  manual->RunAll();
  EXPECT_FALSE(called);
  // Cancelling does not travel down the chain: the returned future gets neither a value nor an
  // error, so code waiting on it would wait for good.
  EXPECT_EQ(next.state(), base::future::kFutureStatePending);

  // After the value, cancel is refused and the continuation still runs.
  PromiseBase<int> done;
  int seen = 0;
  done.GetFuture().Then([&seen](int v) { seen = v; }, manual, 0);
  ASSERT_TRUE(done.SetValue(4));
  // The value is already set, though its task is still queued, so the state can no longer be
  // cancelled and the queued delivery goes ahead.
  EXPECT_FALSE(done.Cancel());
  manual->RunAll();
  EXPECT_EQ(seen, 4);
}

TEST(FutureThenTest, ChainedContinuationRunsAfterTheFirstAndOnce) {
  auto executor = std::make_shared<ThreadExecutor>();
  PromiseBase<int> promise;
  std::mutex order_lock;
  std::vector<std::string> order;
  Latch done(1);
  // The second Then hangs on the void future returned by the first, which completes when the first
  // continuation has returned. That gives the order "first 5", "second".
  promise.GetFuture()
      .Then(
          [&](int v) {
            std::lock_guard<std::mutex> guard(order_lock);
            order.push_back("first " + std::to_string(v));
          },
          executor, 0)
      .Then(
          [&] {
            {
              std::lock_guard<std::mutex> guard(order_lock);
              order.push_back("second");
            }
            // Counted down after the guard's block has closed, so the woken test thread does not
            // find order_lock still held by this continuation.
            done.CountDown();
          },
          executor, 0);
  ASSERT_TRUE(promise.SetValue(5));
  ASSERT_TRUE(done.Wait());
  // An empty synchronous task lets work already on the executor finish, so a repeated run would
  // show up as an extra entry in order.
  executor->RunSync([] {});
  std::lock_guard<std::mutex> guard(order_lock);
  EXPECT_EQ(order, std::vector<std::string>({"first 5", "second"}));
}

TEST(FutureThenTest, ExceptionsOfTheContinuation) {
  auto executor = std::make_shared<ThreadExecutor>();
  // A FutureExecption fails the returned future.
  PromiseBase<int> failing;
  Outcome outcome;
  outcome.Watch(
      failing.GetFuture().Then([](int) { throw FutureExecption("no good"); }, executor, 0),
      executor);
  ASSERT_TRUE(failing.SetValue(1));
  ASSERT_TRUE(outcome.done.Wait());
  EXPECT_EQ(outcome.error, "no good");

  // Any other escapes to the executor; the returned future never completes.
  PromiseBase<int> throwing;
  FutureBase<void> next =
      throwing.GetFuture().Then([](int) { throw std::runtime_error("boom"); }, executor, 0);
  ASSERT_TRUE(throwing.SetValue(1));
  // Waits until the throwing continuation has run; otherwise the counter could be read before the
  // exception reached the executor.
  executor->RunSync([] {});
  EXPECT_EQ(executor->escaped_exceptions(), 1);
  EXPECT_EQ(next.state(), base::future::kFutureStatePending);
}

TEST(FutureThenTest, MoveOnlyValuesAndCallables) {
  auto manual = std::make_shared<ManualExecutor>();
  PromiseBase<std::unique_ptr<int>> promise;
  auto bonus = std::make_unique<int>(10);
  int seen = 0;
  // Both the argument and the captured bonus are unique_ptrs, so neither the value nor the
  // callable can be copied on its way to the executor. The result is 5 + 10 = 15.
  promise.GetFuture().Then(
      [&seen, bonus = std::move(bonus)](std::unique_ptr<int> v) { seen = *v + *bonus; }, manual, 0);
  ASSERT_TRUE(promise.SetValue(std::make_unique<int>(5)));
  manual->RunAll();
  EXPECT_EQ(seen, 15);
}

// The level-1 records, as "function: message".
std::vector<std::string> ErrorLines(const xqt::testing::LogCapture& log) {
  std::vector<std::string> lines;
  const std::vector<int> levels = log.Levels();
  const std::vector<std::string> functions = log.Functions();
  const std::vector<std::string> messages = log.Messages();
  // The three lists describe the same records by index; stopping at the shortest keeps each access
  // in range.
  for (size_t i = 0; i < levels.size() && i < functions.size() && i < messages.size(); ++i) {
    if (levels[i] == 1)
      lines.push_back(functions[i] + ": " + messages[i]);
  }
  return lines;
}

TEST(FutureThenTest, RefusedThenLogsAndReturnsAFutureThatNeverCompletes) {
  xqt::testing::LogCapture log;
  auto manual = std::make_shared<ManualExecutor>();

  // A default-constructed future has no client to attach to. Then still returns a valid future, so
  // a caller cannot detect the refusal from valid().
  FutureBase<int> empty;
  FutureBase<void> next = empty.Then([](int) {}, manual, 0);
  EXPECT_TRUE(next.valid());

  PromiseBase<int> cancelled;
  cancelled.Cancel();
  bool called = false;
  FutureBase<void> refused = cancelled.GetFuture().Then([&called](int) { called = true; }, manual);

  manual->RunAll();
  EXPECT_FALSE(called);
  EXPECT_EQ(next.state(), base::future::kFutureStatePending);
  EXPECT_EQ(refused.state(), base::future::kFutureStatePending);
  // The two refusals differ in the log: the first finds no client, the second has one whose
  // SetThenCallback says no because the state is cancelled.
  EXPECT_EQ(
      ErrorLines(log),
      std::vector<std::string>(
          {"base::future::FutureBase<int>::ThenImpl: Client is not valid!",
           "base::future::FutureBase<int>::ThenImpl: SetThenCallback failed, please check!"}));
}

}  // namespace
