#include "core/threading/recursive_queue_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

using base::threading::RecursiveQueueMutex;

// The holder takes it again; other threads get it only after the last of
// the holder's unlocks.
TEST(RecursiveQueueMutexTest, NestedLocksKeepOthersOutUntilTheLastUnlock) {
  RecursiveQueueMutex mutex;
  mutex.lock();
  ASSERT_TRUE(mutex.try_lock());
  mutex.lock();
  auto other_gets_it = [&] {
    bool got = false;
    std::thread([&] {
      got = mutex.try_lock();
      if (got)
        mutex.unlock();
    }).join();
    return got;
  };
  EXPECT_FALSE(other_gets_it());
  mutex.unlock();
  mutex.unlock();
  EXPECT_FALSE(other_gets_it());
  mutex.unlock();
  EXPECT_TRUE(other_gets_it());
  // Free again for this thread too, from depth zero.
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}

// Threads that each nest the lock never hold it together and lose no
// increment.
TEST(RecursiveQueueMutexTest, ContendedNestedHoldsAreExclusive) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  RecursiveQueueMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<RecursiveQueueMutex> outer(mutex);
        long seen = counter;
        {
          std::lock_guard<RecursiveQueueMutex> inner(mutex);
          if (i % 64 == 0)
            std::this_thread::yield();
        }
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace
