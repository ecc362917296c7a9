/*
 * Tests timers that run their callback on a looper, either one passed in or that of the creating
 * thread. Callbacks count ticks and release latches; the test thread waits on a latch, stops,
 * restarts or destroys the timer, then drains the looper and checks that no further tick came. The
 * time limits are mostly lower bounds, since a loaded machine can delay a tick but must not bring
 * it forward.
 */
#include "xqt/threading/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/elapsed.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

using Clock = std::chrono::steady_clock;
using xqt::testing::ElapsedMs;
using xqt::testing::Latch;
using xqt::testing::LogCapture;

class TimerTest : public xqt::testing::LooperFixture {
 protected:
  TimerTest() : LooperFixture("tm") {}
};

TEST_F(TimerTest, RepeatingTimerTicksOnItsLooperUntilStopped) {
  std::atomic<int> ticks{0};
  std::atomic<bool> on_io{true};
  Latch three(3);
  auto timer = CreateTimer(io_, [&] {
    on_io = on_io && LooperThread::IsCurrentLooper(io_);
    ++ticks;
    three.CountDown();
  });
  EXPECT_FALSE(timer->IsActive());
  auto started = Clock::now();
  timer->Start(20, true);
  EXPECT_TRUE(timer->IsActive());
  ASSERT_TRUE(three.Wait());
  // Three periods of 20 ms make 60 ms; the bound of 55 leaves some room for clock rounding.
  EXPECT_GE(ElapsedMs(started), 55);  // three periods cannot end early
  timer->Stop();
  EXPECT_FALSE(timer->IsActive());
  int after_stop = ticks.load();
  // Long enough for three more ticks of 20 ms, so a timer that survived Stop would show up in the
  // count.
  DrainIo(60);
  EXPECT_EQ(ticks.load(), after_stop);
  EXPECT_TRUE(on_io.load());
}

TEST_F(TimerTest, OneShotTimerFiresOnceAndStaysActive) {
  LogCapture log;
  std::atomic<int> ticks{0};
  Latch fired(1);
  auto timer = CreateTimer(io_, [&] {
    ++ticks;
    fired.CountDown();
  });
  timer->Start(5, false);  // short one-shot intervals are fine
  ASSERT_TRUE(fired.Wait());
  DrainIo(40);
  EXPECT_EQ(ticks.load(), 1);
  // Firing does not clear the active state of a one-shot timer; only the Stop below does.
  EXPECT_TRUE(timer->IsActive());
  EXPECT_EQ(log.Count(1, "interval should be larger than 10ms!"), 0);
  timer->Stop();
  EXPECT_FALSE(timer->IsActive());
}

TEST_F(TimerTest, ShortRepeatingIntervalIsRaisedToTenMilliseconds) {
  LogCapture log;
  std::vector<Clock::time_point> at;
  std::mutex mutex;
  Latch four(4);
  auto timer = CreateTimer(io_, [&] {
    std::lock_guard<std::mutex> guard(mutex);
    at.push_back(Clock::now());
    four.CountDown();
  });
  timer->Start(2, true);
  EXPECT_EQ(log.Count(1, "interval should be larger than 10ms!"), 1);
  ASSERT_TRUE(four.Wait());
  timer->Stop();
  std::lock_guard<std::mutex> guard(mutex);
  for (size_t i = 1; i < 4; ++i) {
    // The cast cuts off fractions, so a gap of 9.9 ms counts as 9. That is why the check accepts 9
    // for a period of 10.
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
    EXPECT_GE(gap, 9) << "tick " << i;
  }
}

TEST_F(TimerTest, StopInsideTheCallbackEndsTheTimer) {
  std::atomic<int> ticks{0};
  // Declared before the callback that captures it by reference, and filled before StartRepeating,
  // so no tick finds it null.
  std::unique_ptr<Timer> timer;
  Latch stopped(1);
  timer = CreateTimer(io_, [&] {
    if (++ticks == 2) {
      timer->Stop();  // the next tick is already posted; Stop removes it
      stopped.CountDown();
    }
  });
  timer->StartRepeating(15, 0);
  ASSERT_TRUE(stopped.Wait());
  DrainIo(60);
  EXPECT_EQ(ticks.load(), 2);
  EXPECT_FALSE(timer->IsActive());
}

TEST_F(TimerTest, RestartReplacesThePendingTick) {
  std::atomic<int> ticks{0};
  Latch fired(1);
  auto timer = CreateTimer(io_, [&] {
    ++ticks;
    fired.CountDown();
  });
  // This tick is ten seconds away. If the second Start left it in place instead of replacing it,
  // the upper bound below would fail.
  timer->Start(10000, false);
  auto restarted = Clock::now();
  timer->Start(30, false);
  ASSERT_TRUE(fired.Wait());
  EXPECT_GE(ElapsedMs(restarted), 29);
  EXPECT_LT(ElapsedMs(restarted), 10000);
  DrainIo(50);
  EXPECT_EQ(ticks.load(), 1);
}

TEST_F(TimerTest, DestroyingTheTimerCancelsItsTick) {
  std::atomic<int> ticks{0};
  auto timer = CreateTimer(io_, [&ticks] { ++ticks; });
  timer->Start(30, true);
  timer.reset();
  // Covers two periods of 30 ms, so a tick that outlived the timer would have run by now.
  DrainIo(80);
  EXPECT_EQ(ticks.load(), 0);
}

TEST_F(TimerTest, StopFromAnotherThreadIsNotUndoneByATickInFlight) {
  // The callback holds the looper while the other thread stops the timer;
  // the repeating tick that is running must not bring the timer back.
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> ticks{0};
    Latch in_callback(1);
    Latch stopped(1);
    auto timer = CreateTimer(io_, [&] {
      if (++ticks == 1) {
        in_callback.CountDown();
        stopped.Wait();
      }
    });
    timer->Start(10, true);
    ASSERT_TRUE(in_callback.Wait());
    // The callback is still waiting on the latch that is released on the next line, so Stop must
    // return without waiting for a running callback.
    timer->Stop();
    stopped.CountDown();
    DrainIo(50);
    EXPECT_EQ(ticks.load(), 1);
    EXPECT_FALSE(timer->IsActive());
  }
  // Stops that land at any point of a tick, over many rounds.
  for (int round = 0; round < 30; ++round) {
    std::atomic<int> ticks{0};
    auto timer = CreateTimer(io_, [&ticks] { ++ticks; });
    timer->Start(10, true);
    // Spins without sleeping so that Stop lands close to a tick. The tick waited for varies with
    // the round: 1, 2, 3, then 1 again.
    while (ticks.load() < 1 + round % 3) {
    }
    timer->Stop();
    DrainIo();  // a tick in flight finishes
    int settled = ticks.load();
    DrainIo(30);
    EXPECT_EQ(ticks.load(), settled);
    EXPECT_FALSE(timer->IsActive());
  }
}

TEST_F(TimerTest, TimerOnTheCallersLooperAndOnNone) {
  LogCapture log;
  std::atomic<int> ticks{0};
  std::unique_ptr<Timer> timer;
  Latch fired(1);
  io_->PostRunnable(
      [&] {
        // Without a looper argument the timer binds to the looper of the calling thread, so it is
        // created inside a task on io_.
        timer = CreateTimer([&] {
          ++ticks;
          fired.CountDown();
        });
        timer->Start(10, false);
      },
      0);
  ASSERT_TRUE(fired.Wait());
  std::unique_ptr<Timer> orphan;
  // A plain thread has no looper. The timer object is still created, with a log line, but starting
  // it has no effect, so ticks stays at 1.
  std::thread([&] { orphan = CreateTimer([&ticks] { ++ticks; }); }).join();
  EXPECT_EQ(log.Count(3, "without a looper"), 1);
  orphan->Start(10, false);
  DrainIo(40);
  EXPECT_EQ(ticks.load(), 1);
  // The timer is released on the looper it belongs to. The drain that follows lets the task finish
  // while the captured local still exists.
  io_->PostRunnable([&timer] { timer.reset(); }, 0);
  DrainIo();
}

}  // namespace
}  // namespace base::threading
