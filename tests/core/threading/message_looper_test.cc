#include "core/threading/message_looper_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/threading/message_looper_default.h"
#include "tests/support/elapsed.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"

namespace base::threading {
namespace {

using xqt::testing::ElapsedMs;
using xqt::testing::Latch;
using xqt::testing::LogCapture;

// An event-loop looper made and run on a thread of its own.
class LooperOnThread {
 public:
  explicit LooperOnThread(MessageLooperDefault::LoopInit init = &uv_loop_init) {
    std::promise<std::shared_ptr<MessageLooperDefault>> made;
    auto future = made.get_future();
    thread_ = std::thread([&made, init] {
      auto looper = std::make_shared<MessageLooperDefault>("test.looper", false, init);
      made.set_value(looper);
      looper->Run();
    });
    looper_ = future.get();
  }
  ~LooperOnThread() {
    looper_->Quit();
    thread_.join();
  }
  MessageLooperDefault& operator*() { return *looper_; }
  MessageLooperDefault* operator->() { return looper_.get(); }
  std::shared_ptr<MessageLooperDefault> get() { return looper_; }
  // Waits until the looper has run everything posted before this call.
  void Drain() {
    Latch latch(1);
    looper_->PostRunnable([&latch] { latch.CountDown(); }, 0);
    ASSERT_TRUE(latch.Wait());
  }

 private:
  std::thread thread_;
  std::shared_ptr<MessageLooperDefault> looper_;
};

// Holds the looper in a task until released, so posts pile up behind it.
// The task shares its state, which may outlive the blocker.
class Blocker {
 public:
  explicit Blocker(Looper& looper) : state_(std::make_shared<State>()) {
    auto state = state_;
    looper.PostRunnable(
        [state] {
          state->entered.CountDown();
          std::unique_lock<std::mutex> lock(state->mutex);
          state->cond.wait(lock, [&state] { return state->released; });
        },
        0);
    state_->entered.Wait();
  }
  ~Blocker() { Release(); }
  void Release() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->released = true;
    state_->cond.notify_all();
  }

 private:
  struct State {
    Latch entered{1};
    std::mutex mutex;
    std::condition_variable cond;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

TEST(MessageLooperTest, EqualDueTimesRunInPostingOrderAndEarlierDueFirst) {
  LooperOnThread looper;
  std::vector<int> order;
  Latch done(5);
  {
    Blocker blocker(*looper);
    // Posted while the looper is busy: the order comes from the queue alone.
    looper->PostRunnable(
        [&] {
          order.push_back(1);
          done.CountDown();
        },
        5);
    looper->PostRunnable(
        [&] {
          order.push_back(2);
          done.CountDown();
        },
        0);
    looper->PostRunnable(
        [&] {
          order.push_back(3);
          done.CountDown();
        },
        0);
    looper->PostRunnable(
        [&] {
          order.push_back(4);
          done.CountDown();
        },
        5);
    looper->PostRunnable(
        [&] {
          order.push_back(5);
          done.CountDown();
        },
        0);
  }
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(order, (std::vector<int>{2, 3, 5, 1, 4}));
}

// Spins until `ms` have passed since `since`. The tests below hold the
// looper meanwhile, so what they post around it is ordered by due times
// alone when the looper takes it.
void WaitPast(std::chrono::steady_clock::time_point since, int ms) {
  while (std::chrono::steady_clock::now() < since + std::chrono::milliseconds(ms))
    std::this_thread::yield();
}

// An undelayed post from another thread counts as due when the looper takes
// it, unless the same thread has a delayed message there still ahead: then
// it keeps its posting time, and so its place before that message.
TEST(MessageLooperTest, UndelayedAndDelayedPostsFromOneThreadKeepTheirOrderWhenTheLooperIsLate) {
  struct Case {
    const char* name;
    int undelayed_after_ms;  // when the undelayed post follows the delayed one
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"posted before the delayed one is due: runs first", 0, {2, 1}},
      {"posted after the delayed one is due: runs after it", 150, {1, 2}},
  };
  for (const Case& c : cases) {
    LooperOnThread looper;
    std::vector<int> order;
    Latch done(2);
    {
      Blocker blocker(*looper);
      const auto start = std::chrono::steady_clock::now();
      looper->PostRunnable(
          [&] {
            order.push_back(1);
            done.CountDown();
          },
          100);
      WaitPast(start, c.undelayed_after_ms);
      looper->PostRunnable(
          [&] {
            order.push_back(2);
            done.CountDown();
          },
          0);
      WaitPast(start, 200);  // both due before the looper is let go
    }
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(order, c.expected) << c.name;
  }
}

// A batch is everything due when the looper looked; while its first message
// runs, another thread may still remove the ones behind it, whether they
// came off the lock-free list or out of the delayed heap.
TEST(MessageLooperTest, AnotherThreadMayRemoveAMessageOfTheBatchUnderWay) {
  for (int64_t delay : {0, 1}) {
    LooperOnThread looper;
    std::atomic<int> victim_runs{0};
    Latch running(1);
    Latch go_on(1);
    Latch done(1);
    uint64_t first = 0;
    uint64_t victim = 0;
    {
      Blocker blocker(*looper);
      const auto start = std::chrono::steady_clock::now();
      first = looper->PostRunnable(
          [&] {
            running.CountDown();
            go_on.Wait();
          },
          0);
      victim = looper->PostRunnable([&victim_runs] { ++victim_runs; }, delay);
      looper->PostRunnable([&done] { done.CountDown(); }, delay);
      WaitPast(start, 20);  // the delayed ones are due when the batch is taken
    }
    ASSERT_TRUE(running.Wait());
    EXPECT_FALSE(looper->RemoveMsg(first)) << "delay " << delay;  // under way
    EXPECT_TRUE(looper->RemoveMsg(victim)) << "delay " << delay;
    EXPECT_FALSE(looper->RemoveMsg(victim)) << "delay " << delay;
    go_on.CountDown();
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(victim_runs.load(), 0) << "delay " << delay;
  }
}

// Posts from many threads race for the list; each thread's still run once
// each and in its posting order, under ids no other post shares.
TEST(MessageLooperTest, ManyPostersEachSeeTheirPostsRunOnceInPostingOrder) {
  constexpr int kPosters = 8;
  constexpr int kPosts = 4000;
  LooperOnThread looper;
  int last[kPosters];  // written on the looper's thread only
  std::fill(std::begin(last), std::end(last), -1);
  int out_of_order = 0;
  std::atomic<int> ran{0};
  Latch all_ran(1);
  std::vector<std::vector<uint64_t>> ids(kPosters);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPosts; ++i) {
        ids[p].push_back(looper->PostRunnable(
            [&, p, i] {
              if (i <= last[p])
                ++out_of_order;
              last[p] = i;
              if (++ran == kPosters * kPosts)
                all_ran.CountDown();
            },
            0));
      }
    });
  }
  for (auto& poster : posters)
    poster.join();
  ASSERT_TRUE(all_ran.Wait());
  looper.Drain();
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(ran.load(), kPosters * kPosts);
  std::vector<uint64_t> every;
  for (const auto& own : ids) {
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    every.insert(every.end(), own.begin(), own.end());
  }
  std::sort(every.begin(), every.end());
  EXPECT_EQ(std::adjacent_find(every.begin(), every.end()), every.end());
  EXPECT_NE(every.front(), 0u);
}

TEST(MessageLooperTest, IdsStartAtOneAndGrowByOnePerAcceptedPost) {
  LogCapture log;
  LooperOnThread looper;
  Blocker blocker(*looper);  // takes id 1
  EXPECT_EQ(looper->PostRunnable([] {}, 1000), 2u);
  EXPECT_EQ(looper->PostRunnable([] {}, -1), 0u);  // refused: no id used
  EXPECT_EQ(looper->PostRunnable([] {}, 1000), 3u);
  EXPECT_TRUE(looper->RemoveMsg(3));
  EXPECT_EQ(looper->PostRunnable([] {}, 1000), 4u);  // ids are never reused
}

TEST(MessageLooperTest, BadAndOverflowingDelaysAreRefusedWithALogLine) {
  LogCapture log;
  LooperOnThread looper;
  Blocker blocker(*looper);
  struct Case {
    int64_t delay_ms;
    bool accepted;
  };
  const Case cases[] = {
      {-1, false},
      {INT64_MIN, false},
      {0, true},
      {INT64_MAX / 1000000 / 4, true},   // far, but representable
      {INT64_MAX / 1000000 + 1, false},  // the product overflows
      {INT64_MAX, false},
      {INT64_MAX / 1000000, false},  // the product fits, now + it does not
  };
  int refused = 0;
  for (const Case& c : cases) {
    uint64_t id = looper->PostRunnable([] {}, c.delay_ms);
    EXPECT_EQ(id != 0, c.accepted) << "delay " << c.delay_ms;
    refused += c.accepted ? 0 : 1;
  }
  EXPECT_EQ(log.Count(1, "Bad delay_time, please check!"), refused);
}

TEST(MessageLooperTest, RemoveTakesAPendingMessageOnce) {
  LooperOnThread looper;
  std::atomic<int> runs{0};
  uint64_t id = 0;
  {
    Blocker blocker(*looper);
    id = looper->PostRunnable([&runs] { ++runs; }, 0);
    EXPECT_FALSE(looper->RemoveMsg(0));
    EXPECT_TRUE(looper->RemoveMsg(id));
    EXPECT_FALSE(looper->RemoveMsg(id));
    EXPECT_FALSE(looper->RemoveMsg(id + 100));
  }
  looper.Drain();
  EXPECT_EQ(runs.load(), 0);
}

TEST(MessageLooperTest, AMessageMayRemoveADueMessageQueuedBehindIt) {
  LooperOnThread looper;
  std::atomic<int> victim_runs{0};
  bool removed = false;
  uint64_t victim = 0;
  {
    Blocker blocker(*looper);
    // Both are due by the time the looper gets to them.
    looper->PostRunnable([&] { removed = looper->RemoveMsg(victim); }, 0);
    victim = looper->PostRunnable([&victim_runs] { ++victim_runs; }, 0);
  }
  looper.Drain();
  EXPECT_TRUE(removed);
  EXPECT_EQ(victim_runs.load(), 0);
}

TEST(MessageLooperTest, ExecuteRunsInlineOnTheLoopersThreadAndPostsElsewhere) {
  LooperOnThread looper;
  Latch done(1);
  uint64_t inline_id = 1;
  bool ran_inline = false;
  uint64_t posted_id = looper->Execute([&] {
    inline_id = looper->Execute([&ran_inline] { ran_inline = true; });
    done.CountDown();
  });
  EXPECT_NE(posted_id, 0u);
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(inline_id, 0u);
  EXPECT_TRUE(ran_inline);
}

TEST(MessageLooperTest, OwnThreadPostWaitsForTheTenMillisecondTick) {
  LooperOnThread looper;
  Latch done(1);
  int64_t waited_ms = -1;
  looper->PostRunnable(
      [&] {
        auto posted = std::chrono::steady_clock::now();
        looper->PostRunnable(
            [&, posted] {
              waited_ms = ElapsedMs(posted);
              done.CountDown();
            },
            0);
      },
      0);
  ASSERT_TRUE(done.Wait());
  // A timer cannot fire early; an own-thread wake-up for due work is 10 ms.
  EXPECT_GE(waited_ms, 9);
}

TEST(MessageLooperTest, QuitRefusesLaterPostsAndDropsLaterMessages) {
  std::atomic<int> ran_due{0};
  std::atomic<int> ran_later{0};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> weak_token = token;
  std::shared_ptr<MessageLooperDefault> held;
  {
    LooperOnThread looper;
    held = looper.get();
    {
      Blocker blocker(*looper);
      looper->PostRunnable([&ran_due] { ++ran_due; }, 0);
      looper->PostRunnable([&ran_later, token] { ++ran_later; }, 60000);
      looper->Quit();
      looper->Quit();                         // one stop task only
      EXPECT_EQ(looper->PendingCount(), 3u);  // due task, later task, stop task
      EXPECT_EQ(looper->PostRunnable([] {}, 0), 0u);
    }
    token.reset();
  }  // joins the thread: Run has returned
  EXPECT_EQ(ran_due.load(), 1);
  EXPECT_EQ(ran_later.load(), 0);
  EXPECT_TRUE(weak_token.expired());  // the dropped message was released
  EXPECT_EQ(held->PostRunnable([] {}, 0), 0u);
  EXPECT_EQ(held->PendingCount(), 0u);
}

TEST(MessageLooperTest, PostsRacingQuitAreRunOrRefusedNeverKept) {
  for (int round = 0; round < 20; ++round) {
    std::shared_ptr<MessageLooperDefault> held;
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    {
      LooperOnThread looper;
      held = looper.get();
      for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&] {
          while (!go.load()) {
          }
          for (int i = 0; i < 200; ++i) {
            if (held->PostRunnable([&ran] { ++ran; }, 0) != 0)
              ++accepted;
          }
        });
      }
      go = true;
      std::this_thread::yield();
    }  // Quit and join while the posters run
    for (auto& poster : posters)
      poster.join();
    // A post accepted before the stop was due before the final run-through;
    // none is left queued in a finished looper.
    EXPECT_EQ(held->PendingCount(), 0u);
    EXPECT_EQ(ran.load(), accepted.load());
  }
}

// Posts from other threads that land while a wake-up runs send no wake-up
// of their own; the loop must find them before it sleeps. Bursts that each
// wait for the previous one make the loop go idle thousands of times, each
// time racing the next burst's first post.
TEST(MessageLooperTest, PostsFromOtherThreadsAroundAnIdleLoopAreNeverStranded) {
  LooperOnThread looper;
  constexpr int kPosters = 3;
  constexpr int kBursts = 2000;
  std::vector<std::thread> posters;
  std::atomic<int> stranded{0};
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([&, t] {
      for (int burst = 0; burst < kBursts && stranded.load() == 0; ++burst) {
        const int size = 1 + (burst + t) % 4;
        Latch ran(size);
        for (int i = 0; i < size; ++i)
          looper->PostRunnable([&ran] { ran.CountDown(); }, 0);
        if (!ran.Wait(std::chrono::seconds(10)))
          ++stranded;
      }
    });
  }
  for (auto& poster : posters)
    poster.join();
  EXPECT_EQ(stranded.load(), 0);
}

// While other threads keep the queue full, one wake-up may run several
// batches, but not so long that the loop's own handles never get a turn: a
// timer due in 1 ms fires after a few batches, not once the stream stops.
TEST(MessageLooperTest, AStreamOfPostsDoesNotStarveTheLoopsOtherHandles) {
  struct Shared {
    std::atomic<int> ran{0};
    std::atomic<int> ran_when_started{-1};
    std::atomic<int> ran_when_fired{-1};
  } shared;
  uv_timer_t timer;
  timer.data = &shared;
  LooperOnThread looper;
  auto start_timer = [&] {
    uv_timer_init(static_cast<uv_loop_t*>(looper->NativeHandle()), &timer);
    uv_timer_start(
        &timer,
        [](uv_timer_t* handle) {
          auto* s = static_cast<Shared*>(handle->data);
          s->ran_when_fired = s->ran.load();
        },
        1, 0);
    shared.ran_when_started = shared.ran.load();
  };
  // Each task takes 50 us and the poster keeps about 1000 queued, so there
  // is always work from another thread when a batch ends; the timer starts
  // once that backlog stands.
  constexpr int kTasks = 40000;  // two seconds of work
  constexpr int kBacklog = 1000;
  std::atomic<int> queued{0};
  for (int posted = 0; posted < kTasks && shared.ran_when_fired.load() < 0;) {
    if (queued.load() >= kBacklog) {
      std::this_thread::yield();
      continue;
    }
    ++queued;
    ++posted;
    looper->PostRunnable(
        [&] {
          auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
          while (std::chrono::steady_clock::now() < until) {
          }
          ++shared.ran;
          --queued;
        },
        0);
    if (posted == kBacklog)
      looper->PostRunnable(start_timer, 0);
  }
  looper.Drain();
  // A batch or two at most; a looper that kept looking for more would have
  // run (nearly) the whole stream first.
  ASSERT_GE(shared.ran_when_started.load(), 0);
  ASSERT_GE(shared.ran_when_fired.load(), 0);
  EXPECT_LT(shared.ran_when_fired.load() - shared.ran_when_started.load(), kTasks / 4);
}

TEST(MessageLooperTest, AnExceptionEscapingATaskIsLoggedAndTheLooperGoesOn) {
  LogCapture log;
  LooperOnThread looper;
  Latch done(1);
  looper->PostRunnable([] { throw std::runtime_error("boom"); }, 0);
  looper->PostRunnable([] { throw 42; }, 0);
  looper->PostRunnable(std::function<void()>(), 0);  // empty: bad_function_call
  looper->PostRunnable([&done] { done.CountDown(); }, 0);
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(log.Count(1, "boom"), 1);
  EXPECT_EQ(log.Count(1, "exception escaped message"), 3);
  // The lines name the tasks as they read in the source, not mangled.
  EXPECT_EQ(log.Count(1, "exception escaped message base::threading::"), 2);
  EXPECT_EQ(log.Count(1, "TestBody()::{lambda()#"), 2);
  EXPECT_EQ(log.Count(1, "exception escaped message void"), 1);
}

int FailingLoopInit(uv_loop_t*) {
  return UV_ENOMEM;
}

TEST(MessageLooperTest, ALoopThatCannotBeMadeIsLoggedAndRefusesPosts) {
  LogCapture log;
  std::shared_ptr<MessageLooperDefault> held;
  {
    LooperOnThread looper(&FailingLoopInit);  // Run returns at once
    held = looper.get();
    EXPECT_FALSE(looper->IsLoopReady());
    EXPECT_EQ(looper->PostRunnable([] {}, 0), 0u);
    EXPECT_EQ(looper->PostRunnable([] {}, 10), 0u);
  }
  EXPECT_EQ(log.Count(1, "has no event loop"), 1);
}

TEST(MessageLooperTest, RunClosesHandlesOthersLeftOnTheLoop) {
  uv_timer_t* foreign = new uv_timer_t;
  {
    LooperOnThread looper;
    Latch made(1);
    looper->PostRunnable(
        [&] {
          uv_timer_init(static_cast<uv_loop_t*>(looper->NativeHandle()), foreign);
          uv_timer_start(
              foreign, [](uv_timer_t*) {}, 100000, 0);
          made.CountDown();
        },
        0);
    ASSERT_TRUE(made.Wait());
  }
  // The loop closed although a foreign timer was still open on it.
  EXPECT_TRUE(uv_is_closing(reinterpret_cast<uv_handle_t*>(foreign)));
  delete foreign;
}

}  // namespace
}  // namespace base::threading
