#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/future/test_executors.h"
#include "tests/support/latch.h"
#include "xqt/future.h"

namespace {

using base::future::FutureValue;
using base::future::PromiseBase;
using xqt::testing::Latch;
using xqt::testing::ThreadExecutor;

// Starts both bodies as close together as two threads allow.
void Race(const std::function<void()>& a, const std::function<void()>& b) {
  std::atomic<int> ready{0};
  auto start = [&ready](const std::function<void()>& body) {
    ready++;
    while (ready.load() < 2) {
    }
    body();
  };
  std::thread first(start, a);
  std::thread second(start, b);
  first.join();
  second.join();
}

struct Counter {
  std::atomic<int> values{0};
  std::atomic<int> timeouts{0};
  Latch delivered{1};
  base::future::FutureClient<int>::ThenCallback Callback() {
    return [this](FutureValue<int>&& result) {
      (result.HasValue() ? values : timeouts)++;
      delivered.CountDown();
    };
  }
};

// Value, cancel and a 1 ms time-out race: exactly one wins, the continuation
// runs once with what won, or never after a cancel.
TEST(FutureRaceTest, SetValueCancelAndTimeoutHaveOneWinner) {
  auto executor = std::make_shared<ThreadExecutor>();
  for (int round = 0; round < 500; ++round) {
    PromiseBase<int> promise;
    Counter counter;
    ASSERT_TRUE(promise.client()->SetThenCallback(counter.Callback(), executor, 1));
    std::atomic<bool> set{false}, cancelled{false};
    Race([&] { set = promise.SetValue(round); }, [&] { cancelled = promise.Cancel(); });
    ASSERT_FALSE(set && cancelled);
    auto state = promise.GetFuture().state();
    if (state == base::future::kFutureStateCancelled) {
      ASSERT_TRUE(cancelled);
      executor->RunSync([] {});  // anything in flight has finished
      ASSERT_EQ(counter.values + counter.timeouts, 0);
      continue;
    }
    ASSERT_TRUE(counter.delivered.Wait());
    executor->RunSync([] {});
    ASSERT_EQ(counter.values + counter.timeouts, 1);
    if (state == base::future::kFutureStateValueSet) {
      ASSERT_TRUE(set);
      ASSERT_EQ(counter.values, 1);
    } else {
      ASSERT_EQ(state, base::future::kFutureStateTimedOut);
      ASSERT_FALSE(set || cancelled);
      ASSERT_EQ(counter.timeouts, 1);
    }
  }
}

// The continuation arrives while the value is being set: it runs once.
TEST(FutureRaceTest, ThenAndSetValueFromTwoThreadsRunOnce) {
  auto executor = std::make_shared<ThreadExecutor>();
  for (int round = 0; round < 500; ++round) {
    PromiseBase<int> promise;
    Counter counter;
    Race([&] { ASSERT_TRUE(promise.SetValue(round)); },
         [&] { ASSERT_TRUE(promise.client()->SetThenCallback(counter.Callback(), executor, 0)); });
    ASSERT_TRUE(counter.delivered.Wait());
    executor->RunSync([] {});
    ASSERT_EQ(counter.values, 1);
    ASSERT_EQ(counter.timeouts, 0);
  }
}

// Re-arming the time-out from another thread while the value comes.
TEST(FutureRaceTest, RearmedTimeoutAndValueDeliverOnce) {
  auto executor = std::make_shared<ThreadExecutor>();
  for (int round = 0; round < 300; ++round) {
    PromiseBase<int> promise;
    Counter counter;
    ASSERT_TRUE(promise.client()->SetThenCallback(counter.Callback(), executor, 1));
    Race(
        [&] {
          for (int i = 0; i < 5; ++i)
            promise.client()->SetTimeout(1 + i % 2);
        },
        [&] { promise.SetValue(round, round % 2); });
    ASSERT_TRUE(counter.delivered.Wait());
    executor->RunSync([] {});
    ASSERT_EQ(counter.values + counter.timeouts, 1);
    ASSERT_EQ(counter.values == 1,
              promise.GetFuture().state() == base::future::kFutureStateValueSet);
  }
}

// Handles dropped while the executor runs the future's tasks: a continuation
// runs at most once, and never touches a state that is gone.
TEST(FutureRaceTest, DroppingHandlesWhileTasksRun) {
  auto executor = std::make_shared<ThreadExecutor>();
  constexpr int kRounds = 500;
  auto runs = std::make_shared<std::vector<std::atomic<int>>>(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    PromiseBase<int> producer;
    auto future = std::make_unique<base::future::FutureBase<int>>(producer.GetFuture());
    future->Then([runs, round](int) { (*runs)[round]++; }, executor, 1);
    // Each thread drops its own handle; either may be the last.
    Race(
        [&] {
          PromiseBase<int> last = std::move(producer);
          last.SetValue(1);
        },
        [&] { future.reset(); });
  }
  executor->RunSync([] {});
  for (int round = 0; round < kRounds; ++round)
    ASSERT_LE((*runs)[round].load(), 1) << round;
}

}  // namespace
