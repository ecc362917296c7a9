// Many threads post, delay and remove messages on every looper at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/latch.h"
#include "tests/support/looper_fixture.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

constexpr int kProducers = 4;
constexpr int kPostsPerProducer = 3000;
constexpr int kLoopers = 5;
// Zero is listed twice, so about half of the posts carry no delay; order is still tracked per
// entry, not per value.
constexpr int64_t kDelays[] = {0, 0, 1, 3};
constexpr int kDelayKinds = sizeof(kDelays) / sizeof(kDelays[0]);

// A message leaves kPending once, by compare-and-swap. kPending is 0 so that Board's
// value-initialised vector starts out pending.
enum State : int { kPending = 0, kRan = 1, kRemoved = 2 };

struct Board {
  explicit Board(int total) : state(total) {}
  std::vector<std::atomic<int>> state;
  // Messages that ran plus messages removed; the test waits for this to reach the total.
  std::atomic<int> finished{0};
  std::atomic<int> faults{0};
  // Last index that ran per (producer, looper, delay); each slot is written
  // by one looper's thread only.
  int last_run[kProducers + 1][kLoopers + 1][kDelayKinds];
  std::atomic<int> out_of_order{0};
};

TEST(LooperStressTest, EveryMessageRunsOnceOrIsRemovedNeverBothNeverLost) {
  LooperThread::InitializeLoopers("st");
  // Five producers of 3000 posts make 15000; the last index is 4 * 3000 + 2999 = 14999.
  const int total = (kProducers + 1) * kPostsPerProducer;
  auto board = std::make_unique<Board>(total);
  // -1 lies below index 0, so the first message in a slot passes the order check.
  for (auto& a : board->last_run)
    for (auto& b : a)
      for (int& c : b)
        c = -1;
  std::atomic<int> removed{0};

  auto produce = [&](int producer, bool to_main, unsigned seed) {
    std::mt19937 random(seed);
    struct Posted {
      std::shared_ptr<Looper> looper;
      uint64_t id;
      int index;
    };
    std::vector<Posted> recent;
    for (int i = 0; i < kPostsPerProducer; ++i) {
      int index = producer * kPostsPerProducer + i;
      // Ids are 1 to 5, or 2 to 5 for the producer that leaves out the main looper: i = 7 gives 3
      // or 5.
      int looper_id = to_main ? 1 + i % kLoopers : 2 + i % (kLoopers - 1);
      int kind = static_cast<int>(random() % kDelayKinds);
      std::shared_ptr<Looper> looper = LooperThread::LooperById(looper_id);
      Board* b = board.get();
      uint64_t id = looper->PostRunnable(
          [b, index, producer, looper_id, kind] {
            int expected = kPending;
            // The swap fails if the message has already run or was reported as removed.
            if (!b->state[index].compare_exchange_strong(expected, kRan))
              ++b->faults;
            int& last = b->last_run[producer][looper_id][kind];
            // A producer's indexes rise, so those sharing a looper and delay entry have to run in
            // rising order. Removed messages just leave gaps, and messages with different delays
            // may overtake each other.
            if (index <= last)
              ++b->out_of_order;
            last = index;
            ++b->finished;
          },
          kDelays[kind]);
      if (id == 0) {
        ++board->faults;  // nothing here may be refused
        continue;
      }
      recent.push_back({looper, id, index});
      if (random() % 4 == 0) {
        size_t pick = random() % recent.size();
        Posted target = recent[pick];
        // Dropped whatever the outcome, so each id is tried at most once. The pick may have run
        // already; a false from RemoveMsg is then no fault.
        recent.erase(recent.begin() + static_cast<long>(pick));
        if (target.looper->RemoveMsg(target.id)) {
          int expected = kPending;
          if (!board->state[target.index].compare_exchange_strong(expected, kRemoved))
            ++board->faults;  // removed although it ran
          ++removed;
          ++board->finished;
        }
      }
      if (recent.size() > 64)
        recent.erase(recent.begin());
    }
  };

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back(produce, p, true, 1000u + static_cast<unsigned>(p));
  // One producer on the isolate worker, which may not post to the main looper.
  xqt::testing::Latch isolate_done(1);
  LooperThread::IsolateWorkerLooper()->PostRunnable(
      [&] {
        produce(kProducers, false, 77u);
        isolate_done.CountDown();
      },
      0);

  // Pumping runs the main looper's messages on this thread; joining the producers first would
  // leave those waiting.
  ASSERT_TRUE(xqt::testing::PumpUntil([&] { return board->finished.load() == total; },
                                      std::chrono::seconds(120)))
      << board->finished.load() << " of " << total;
  // The total can be reached while a producer is still in its last loop turn, so it has to end
  // before the locals it uses go away.
  for (auto& t : producers)
    t.join();
  ASSERT_TRUE(isolate_done.Wait());
  EXPECT_EQ(board->faults.load(), 0);
  EXPECT_EQ(board->out_of_order.load(), 0);
  EXPECT_GT(removed.load(), 0);
  int ran = 0;
  for (auto& s : board->state)
    ran += s.load() == kRan ? 1 : 0;
  // A lost message would still be kPending and be missing from this sum.
  EXPECT_EQ(ran + removed.load(), total);
  LooperThread::UnInitializeLoopers();
}

}  // namespace
}  // namespace base::threading
