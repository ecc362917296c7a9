/*
 * Checks how FutureClient ties a value, a continuation and a time-out together. A test attaches a
 * continuation with an executor and a time-out, then sets the value or cancels, and both the value
 * and the time-out reach the continuation as tasks on that executor. ManualExecutor runs its tasks
 * only when told to, so a test can look at the queue between steps and see which tasks were
 * posted, moved or removed. Deliveries counts what arrives in the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/future/test_executors.h"
#include "tests/support/latch.h"
#include "xqt/future.h"

namespace {

using base::future::FutureClient;
using base::future::FutureState;
using base::future::FutureValue;
using base::future::kMaxDelayMs;
using base::future::PromiseBase;
using xqt::testing::Latch;
using xqt::testing::ManualExecutor;
using xqt::testing::ThreadExecutor;

using IntClient = FutureClient<int>;

// A continuation that counts what it receives.
struct Deliveries {
  int values = 0;
  int timeouts = 0;
  int last = 0;
  // The callable points at this object, so a Deliveries must outlive the tasks that may still run
  // it. A result without a value counts as a time-out.
  IntClient::ThenCallback Callback() {
    return [this](FutureValue<int>&& result) {
      if (result.HasValue()) {
        ++values;
        last = result.Get();
      } else {
        ++timeouts;
      }
    };
  }
};

TEST(FutureClientTest, TasksAreRemovedFromTheExecutorTheyWerePostedTo) {
  auto first = std::make_shared<ManualExecutor>();
  auto second = std::make_shared<ManualExecutor>();
  PromiseBase<int> promise;
  Deliveries got;
  ASSERT_TRUE(promise.client()->SetThenCallback(got.Callback(), first, 1000));
  ASSERT_EQ(first->pending(), 1u);  // time-out task, id 1 on `first`

  // An unrelated task with the same id on the other executor.
  bool unrelated_ran = false;
  // Each executor numbers its own tasks, so both have a task 1. Removing the time-out from the
  // wrong executor would silently take out this unrelated task.
  ASSERT_EQ(second->PostRunnable([&] { unrelated_ran = true; }, 0), 1u);

  // Moving the continuation to `second` re-arms the stored time-out there.
  ASSERT_TRUE(promise.client()->SetThenCallback(got.Callback(), second, 0));
  EXPECT_EQ(first->pending(), 0u);
  // 0 is the unrelated task and 1000 the moved time-out. Passing 0 as the new time-out kept the
  // stored one.
  EXPECT_EQ(second->pending_delays(), std::vector<int64_t>({0, 1000}));

  EXPECT_TRUE(promise.Cancel());
  // Cancelling removes the time-out alone; the unrelated task stays queued and runs below.
  EXPECT_EQ(second->pending(), 1u);
  second->RunAll();
  first->RunAll();
  EXPECT_TRUE(unrelated_ran);
  EXPECT_EQ(got.values + got.timeouts, 0);
}

TEST(FutureClientTest, ReplacedContinuationRunsOnItsOwnExecutorOnly) {
  auto first = std::make_shared<ManualExecutor>();
  auto second = std::make_shared<ManualExecutor>();
  PromiseBase<int> promise;
  Deliveries old_one, new_one;
  // With the value already set, attaching a continuation posts its task right away, with no
  // time-out involved.
  ASSERT_TRUE(promise.SetValue(3, 100));
  ASSERT_TRUE(promise.client()->SetThenCallback(old_one.Callback(), first, 0));
  ASSERT_EQ(first->pending(), 1u);
  ASSERT_TRUE(promise.client()->SetThenCallback(new_one.Callback(), second, 0));
  // Replacing the continuation withdraws the task that was queued for the old one, so the value is
  // delivered once, to the new one.
  EXPECT_EQ(first->pending(), 0u);
  second->RunAll();
  EXPECT_EQ(old_one.values, 0);
  EXPECT_EQ(new_one.values, 1);
  EXPECT_EQ(new_one.last, 3);

  // Once a continuation took the value, no other is accepted.
  Deliveries late;
  // Named variables rather than temporaries, so the test can see after the refused call that
  // neither was moved from and the caller can still use both.
  IntClient::ThenCallback callback = late.Callback();
  std::shared_ptr<base::RunnableExecutor> executor = second;
  EXPECT_FALSE(promise.client()->SetThenCallback(std::move(callback), std::move(executor), 0));
  EXPECT_TRUE(callback);
  EXPECT_TRUE(executor);
}

TEST(FutureClientTest, RefusedContinuationStaysWithTheCaller) {
  auto manual = std::make_shared<ManualExecutor>();
  PromiseBase<int> cancelled;
  ASSERT_TRUE(cancelled.Cancel());

  PromiseBase<int> timed_out;
  Deliveries got;
  ASSERT_TRUE(timed_out.client()->SetThenCallback(got.Callback(), manual, 10));
  // Runs the time-out task, which ends this future without a value. Together with the cancelled
  // one it gives the two finished states tried in the loop.
  manual->RunAll();
  ASSERT_EQ(got.timeouts, 1);
  EXPECT_EQ(timed_out.GetFuture().state(), base::future::kFutureStateTimedOut);

  for (auto* promise : {&cancelled, &timed_out}) {
    Deliveries unused;
    IntClient::ThenCallback callback = unused.Callback();
    std::shared_ptr<base::RunnableExecutor> executor = manual;
    EXPECT_FALSE(promise->client()->SetThenCallback(std::move(callback), std::move(executor), 0));
    EXPECT_TRUE(callback);
    EXPECT_TRUE(executor);
    EXPECT_FALSE(promise->client()->SetTimeout(100));
  }
}

// Destroying the callable may call back into the future: the mutex must not
// be held then.
struct LockProbe {
  // The callable keeps the client alive while the client stores the callable. This cycle ends only
  // when the client lets go of the callable, as each tested path does.
  std::shared_ptr<IntClient> client;
  std::shared_ptr<int> free_at_destruction;  // 1: mutex was free, 0: held
  ~LockProbe() {
    if (!client)
      return;
    // try_lock gives an answer at once, where a plain lock would hang if the mutex were held
    // during the destruction.
    if (client->mutex().try_lock()) {
      client->mutex().unlock();
      *free_at_destruction = 1;
    } else {
      *free_at_destruction = 0;
    }
  }
};

IntClient::ThenCallback ProbingCallback(const std::shared_ptr<IntClient>& client,
                                        const std::shared_ptr<int>& flag) {
  // Copies of the lambda share this one probe, so its destructor runs once, when the last copy
  // goes.
  auto probe = std::make_shared<LockProbe>();
  probe->client = client;
  probe->free_at_destruction = flag;
  return [probe](FutureValue<int>&&) {};
}

TEST(FutureClientTest, CallableIsDestroyedOutsideTheLock) {
  auto manual = std::make_shared<ManualExecutor>();
  enum class Path { kCancel, kReplace, kRun, kTimeout };
  for (Path path : {Path::kCancel, Path::kReplace, Path::kRun, Path::kTimeout}) {
    SCOPED_TRACE(static_cast<int>(path));
    PromiseBase<int> promise;
    // -1 means that the callable was not destroyed yet, so the check for 1 also catches a callable
    // that is kept too long.
    auto flag = std::make_shared<int>(-1);
    ASSERT_TRUE(promise.client()->SetThenCallback(ProbingCallback(promise.client(), flag), manual,
                                                  path == Path::kTimeout ? 10 : 0));
    switch (path) {
      case Path::kCancel:
        promise.Cancel();
        break;
      case Path::kReplace:
        promise.client()->SetThenCallback([](FutureValue<int>&&) {}, manual, 0);
        break;
      case Path::kRun:
        promise.SetValue(1);
        manual->RunAll();
        break;
      case Path::kTimeout:
        manual->RunAll();
        break;
    }
    // The promise is still alive here, so the destruction seen comes from the tested path and not
    // from the promise's own end.
    EXPECT_EQ(*flag, 1);
  }
}

TEST(FutureClientTest, VeryLargeDelaysAreClampedNotRefused) {
  // The first two values turn negative when read as signed 64-bit numbers, INT64_MAX overflows
  // once the current time is added, and the last is just one past the limit.
  const uint64_t kLarge[] = {UINT64_MAX, uint64_t{1} << 63, uint64_t{1} << 62, uint64_t{INT64_MAX},
                             kMaxDelayMs + 1};
  for (uint64_t delay : kLarge) {
    SCOPED_TRACE(delay);
    // The thread executor refuses a due time that overflows, as a looper does.
    auto executor = std::make_shared<ThreadExecutor>();
    PromiseBase<int> delayed;
    Deliveries got;
    ASSERT_TRUE(delayed.client()->SetThenCallback(got.Callback(), executor, 0));
    ASSERT_TRUE(delayed.SetValue(1, delay));
    // The executor accepted the delayed value, so the delay was cut before posting. The time-out
    // below is the second task, and cancelling removes only that one.
    EXPECT_EQ(executor->pending(), 1u);

    PromiseBase<int> waiting;
    ASSERT_TRUE(waiting.client()->SetThenCallback(got.Callback(), executor, delay));
    EXPECT_EQ(executor->pending(), 2u);
    EXPECT_TRUE(waiting.Cancel());
    EXPECT_EQ(executor->pending(), 1u);

    auto manual = std::make_shared<ManualExecutor>();
    PromiseBase<int> recorded;
    ASSERT_TRUE(recorded.client()->SetThenCallback(got.Callback(), manual, delay));
    // This executor keeps the delays it is given, which shows the exact value after clamping.
    EXPECT_EQ(manual->pending_delays(), std::vector<int64_t>({static_cast<int64_t>(kMaxDelayMs)}));
    recorded.Cancel();
    EXPECT_EQ(got.values + got.timeouts, 0);
  }
}

TEST(FutureClientTest, MovedFromPromiseRefusesEverything) {
  PromiseBase<int> source;
  PromiseBase<int> target(std::move(source));
  // The state went to `target`. The source now answers false, hands out an invalid future and
  // ignores custom data.
  EXPECT_FALSE(source.SetValue(1));
  EXPECT_FALSE(source.Cancel());
  EXPECT_FALSE(source.GetFuture().valid());
  int data = 0;
  source.SetCustomData(&data);
  EXPECT_EQ(source.custom_data(), nullptr);

  target.SetCustomData(&data);
  EXPECT_EQ(target.custom_data(), &data);
  EXPECT_TRUE(target.SetValue(1));

  PromiseBase<void> void_source;
  PromiseBase<void> void_target = std::move(void_source);
  EXPECT_FALSE(void_source.SetValue());
  EXPECT_FALSE(void_source.Cancel());
  EXPECT_TRUE(void_target.SetValue());
}

TEST(FutureClientTest, SetTimeoutStoresThenArmsAndRearms) {
  auto manual = std::make_shared<ManualExecutor>();
  PromiseBase<int> promise;
  auto client = promise.client();
  // Zero is not a time-out and is refused; in SetThenCallback it leaves the stored one as it is.
  EXPECT_FALSE(client->SetTimeout(0));
  EXPECT_TRUE(client->SetTimeout(300));  // stored only: no continuation yet
  EXPECT_EQ(manual->pending(), 0u);

  Deliveries got;
  ASSERT_TRUE(client->SetThenCallback(got.Callback(), manual, 0));
  // The stored 300 is armed now that there is an executor to post to.
  EXPECT_EQ(manual->pending_delays(), std::vector<int64_t>({300}));
  EXPECT_TRUE(client->SetTimeout(700));
  // The new time-out replaces the queued one instead of joining it.
  EXPECT_EQ(manual->pending_delays(), std::vector<int64_t>({700}));

  manual->RunAll();
  EXPECT_EQ(got.timeouts, 1);
  // The clock shows 700 and not 1000: the second time-out counts from the moment it was set.
  EXPECT_EQ(manual->now_ms(), 700);
  EXPECT_FALSE(client->SetTimeout(100));
}

TEST(FutureClientTest, ThenTaskRemovesTheQueuedTimeout) {
  auto manual = std::make_shared<ManualExecutor>();
  PromiseBase<int> promise;
  Deliveries got;
  ASSERT_TRUE(promise.client()->SetThenCallback(got.Callback(), manual, 1000));
  ASSERT_TRUE(promise.SetValue(6));
  // Setting the value only queues the delivery and leaves the time-out in place. The delivery,
  // which is due first, removes it when it runs.
  EXPECT_EQ(manual->pending_delays(), std::vector<int64_t>({0, 1000}));
  ASSERT_TRUE(manual->RunNext());
  EXPECT_EQ(manual->pending(), 0u);
  EXPECT_EQ(got.values, 1);
  EXPECT_EQ(got.last, 6);
}

TEST(FutureClientTest, TimeoutTaskAfterTheValueDeliversNothing) {
  auto manual = std::make_shared<ManualExecutor>();
  PromiseBase<int> promise;
  Deliveries got;
  ASSERT_TRUE(promise.client()->SetThenCallback(got.Callback(), manual, 100));
  ASSERT_TRUE(promise.SetValue(2, 500));  // the time-out task comes due first
  ASSERT_TRUE(manual->RunNext());
  // The time-out runs at 100, while the value is set but not due until 500. It must leave the
  // state alone, or the value would be lost.
  EXPECT_EQ(got.values + got.timeouts, 0);
  EXPECT_EQ(promise.GetFuture().state(), base::future::kFutureStateValueSet);
  manual->RunAll();
  EXPECT_EQ(got.values, 1);
  EXPECT_EQ(got.timeouts, 0);
}

TEST(FutureClientTest, DroppingEveryHandleRemovesTheTimeoutTask) {
  auto manual = std::make_shared<ManualExecutor>();
  bool called = false;
  {
    PromiseBase<int> promise;
    // The future is a temporary, so from here on `promise` alone holds the state. The queued task
    // does not keep it alive, and leaving the block takes the task off the executor.
    promise.GetFuture().Then([&called](int) { called = true; }, manual, 1000);
    EXPECT_EQ(manual->pending(), 1u);
  }
  EXPECT_EQ(manual->pending(), 0u);

  // A then task still queued when the state goes finds nothing to do.
  {
    PromiseBase<int> promise;
    promise.GetFuture().Then([&called](int) { called = true; }, manual, 0);
    promise.SetValue(1);
    EXPECT_EQ(manual->pending(), 1u);
  }
  manual->RunAll();
  EXPECT_FALSE(called);
}

// Makes the inherited SetFinallyFunc callable from the tests.
class FinallyClient : public FutureClient<int> {
 public:
  using FutureClient<int>::SetFinallyFunc;
};

TEST(FutureClientTest, FinallyStepRunsOnceAfterTheFirstTaskAndNotOnCancel) {
  auto manual = std::make_shared<ManualExecutor>();
  auto client = std::make_shared<FinallyClient>();
  std::vector<FutureState> seen;
  client->SetFinallyFunc([&seen](std::shared_ptr<FutureClient<int>> self, FutureState state) {
    EXPECT_TRUE(self);
    seen.push_back(state);
  });
  Deliveries got;
  ASSERT_TRUE(client->SetThenCallback(got.Callback(), manual, 100));
  // The value is due at 500, after the time-out at 100, so two tasks will run and the finally step
  // must not run twice.
  ASSERT_TRUE(client->SetValue(FutureValue<int>::FromValue(1), 500));
  manual->RunAll();  // the stale time-out task runs first, then the value
  EXPECT_EQ(got.values, 1);
  // One entry for two tasks. The state passed is already "value set", although the time-out task
  // was the first to run.
  EXPECT_EQ(seen, std::vector<FutureState>({base::future::kFutureStateValueSet}));

  auto cancelled = std::make_shared<FinallyClient>();
  bool ran = false;
  cancelled->SetFinallyFunc(
      [&ran](std::shared_ptr<FutureClient<int>>, FutureState) { ran = true; });
  ASSERT_TRUE(cancelled->SetThenCallback(got.Callback(), manual, 100));
  // Cancelling ends the future without a delivery, and the finally step is skipped even though a
  // time-out had been armed.
  ASSERT_TRUE(cancelled->Cancel());
  manual->RunAll();
  EXPECT_FALSE(ran);
}

}  // namespace
