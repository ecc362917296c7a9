#include "common/log/log_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/latch.h"

namespace {

using base::log::LogThread;

// More posting threads than there are slots held alone, racing Stop: every
// post that was accepted runs, none after Stop returns, and the bytes given
// back match those charged (budget bought but not spent is not counted).
TEST(LogThreadTest, PostsRacingStopRunIffAcceptedOnOwnAndSharedSlots) {
  constexpr int kThreads = static_cast<int>(LogThread::kPostingSlots) + 8;
  constexpr int kPerThread = 400;
  std::atomic<int> ran{0};
  std::atomic<int> accepted{0};
  // A small budget, so posters also buy chunks and wait for room.
  LogThread worker(
      "log.test", [](LogThread::Item&) {}, 16 * 1024);
  xqt::testing::Latch started(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      started.CountDown();
      for (int i = 0; i < kPerThread; ++i) {
        if (worker.Post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }))
          accepted.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  ASSERT_TRUE(started.Wait());
  worker.Stop();
  const int ran_at_stop = ran.load();
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(ran.load(), ran_at_stop);
  EXPECT_EQ(ran_at_stop, accepted.load());
  EXPECT_FALSE(worker.Post([] {}));
  EXPECT_EQ(worker.QueuedBytes(), 0u);
  EXPECT_EQ(worker.WaitingPosters(), 0);
}

}  // namespace
