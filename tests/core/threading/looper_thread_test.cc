/*
 * Exercises the set of loopers that LooperThread starts and stops: lookup by id, who may post
 * where, how the main looper is woken, and teardown. The thread that calls InitializeLoopers
 * becomes the main looper's thread, so in these tests a main-looper task runs only while that
 * thread pumps messages. The other started loopers run their tasks on threads of their own. The
 * loopers are static state shared by the tests, so a test that initializes them uninitializes them
 * on the same thread before it ends. The last two tests start no such set and give a plain thread
 * its own looper instead.
 */
#include "xqt/threading/looper_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "platform/message_window.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/thread_names.h"
#include "xqt/threading/thread.h"
#include "xqt/threading/thread_local.h"

namespace base::threading {
namespace {

using xqt::testing::CountThreadsNamed;
using xqt::testing::Latch;
using xqt::testing::LogCapture;
using xqt::testing::PumpUntil;
using xqt::testing::RunOnLooper;

TEST(LooperThreadTest, WithoutLoopersEveryIdYieldsTheEmptyLooper) {
  EXPECT_STREQ(LooperThread::MainLooper()->Name(), "empty");
  EXPECT_EQ(LooperThread::MainLooper()->PostRunnable([] {}, 0), 0u);
  // These are different ids (io is 2, file is 4), so the pointers can only be equal because both
  // lookups fall back to the same empty looper.
  EXPECT_EQ(LooperThread::IOLooper(), LooperThread::LooperById(4));
  EXPECT_EQ(LooperThread::CurrentLooper(), nullptr);
  EXPECT_EQ(LooperThread::GetWatchdog(), nullptr);
  EXPECT_EQ(LooperThread::LooperThreadById(1), nullptr);
  EXPECT_EQ(LooperThread::IdFromLooper(LooperThread::MainLooper()), 0);
}

TEST(LooperThreadTest, InitializeStartsNamedLoopersReachableById) {
  LooperThread::InitializeLoopers("lt");
  EXPECT_STREQ(LooperThread::MainLooper()->Name(), "main");
  EXPECT_STREQ(LooperThread::IOLooper()->Name(), "lt.io");
  EXPECT_STREQ(LooperThread::WorkerLooper()->Name(), "lt.worker");
  EXPECT_STREQ(LooperThread::FileLooper()->Name(), "lt.file");
  EXPECT_STREQ(LooperThread::IsolateWorkerLooper()->Name(), "lt.isolatework");
  EXPECT_TRUE(LooperThread::IsolateWorkerLooper()->IsIsolate());
  EXPECT_FALSE(LooperThread::IOLooper()->IsIsolate());
  EXPECT_EQ(LooperThread::IdFromLooper(LooperThread::FileLooper()), 4);
  // Ids 1 to 5 are in use, so 6 and 0 lie just outside the range and yield the empty looper, not
  // null.
  EXPECT_STREQ(LooperThread::LooperById(6)->Name(), "empty");
  EXPECT_STREQ(LooperThread::LooperById(0)->Name(), "empty");
  ASSERT_NE(LooperThread::GetWatchdog(), nullptr);
  for (const char* name : {"lt.io", "lt.worker", "lt.file", "lt.isolatework", "lt.watchdog"})
    EXPECT_EQ(CountThreadsNamed(name), 1) << name;
  EXPECT_GE(CountThreadsNamed("base.uv_thread_"), 1);

  EXPECT_TRUE(LooperThread::IsCurrentLooper(LooperThread::MainLooper()));
  // Id 1 stands for the thread that called InitializeLoopers; no new thread is started for it.
  EXPECT_EQ(LooperThread::LooperThreadById(1)->ThreadId(), Thread::CurrentThreadId());
  bool io_is_current = false;
  std::string io_thread_id;
  // The results are plain locals captured by reference and read right afterwards, which relies on
  // RunOnLooper returning only once the task has run.
  RunOnLooper(LooperThread::IOLooper(), [&] {
    io_is_current = LooperThread::IsCurrentLooper(LooperThread::IOLooper());
    io_thread_id = Thread::CurrentThreadId();
  });
  EXPECT_TRUE(io_is_current);
  EXPECT_EQ(LooperThread::LooperThreadById(2)->ThreadId(), io_thread_id);
  LooperThread::UnInitializeLoopers();
}

TEST(LooperThreadTest, TheIsolateWorkerMayNotPostToTheMainLooper) {
  LogCapture log;
  LooperThread::InitializeLoopers("iso");
  // Starts at 1 so that the 0 expected below can only come from the refused post.
  uint64_t to_main = 1;
  std::vector<uint64_t> to_others;
  RunOnLooper(LooperThread::IsolateWorkerLooper(), [&] {
    to_main = LooperThread::MainLooper()->PostRunnable([] {}, 0);
    for (int id = 2; id <= 4; ++id)
      to_others.push_back(LooperThread::LooperById(id)->PostRunnable([] {}, 0));
  });
  EXPECT_EQ(to_main, 0u);
  // Four posts were made from the isolate worker, but only the one to the main looper logs a
  // refusal.
  EXPECT_EQ(log.Count(1, "Isolate looper is not allow post message to Man looper!"), 1);
  for (uint64_t id : to_others)
    EXPECT_NE(id, 0u);
  // Other threads, and threads without a looper, post to the main looper.
  uint64_t from_io = 0;
  RunOnLooper(LooperThread::IOLooper(),
              [&] { from_io = LooperThread::MainLooper()->PostRunnable([] {}, 0); });
  EXPECT_NE(from_io, 0u);
  uint64_t from_plain = 0;
  std::thread([&] { from_plain = LooperThread::MainLooper()->PostRunnable([] {}, 0); }).join();
  EXPECT_NE(from_plain, 0u);
  LooperThread::UnInitializeLoopers();
}

TEST(LooperThreadTest, DelayedPostFromAnotherThreadWakesAnIdleMainLooper) {
  LooperThread::InitializeLoopers("wake");
  std::atomic<int> ran{0};
  std::atomic<bool> on_main{false};
  auto main = LooperThread::MainLooper();
  // The main thread has nothing queued; only another thread posts, with a
  // delay, so the main thread must arm its own timer when woken.
  std::thread([&] {
    main->PostRunnable(
        [&] {
          on_main = LooperThread::IsCurrentLooper(LooperThread::MainLooper());
          ++ran;
        },
        30);
    // Posted second but due first. The count reaches 2 only if the 30 ms task also gets its turn
    // after this one has run.
    main->PostRunnable([&] { ++ran; }, 0);
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return ran.load() == 2; }));
  // The delayed task sets on_main before it raises the count, so a count of 2 means the flag has
  // been written.
  EXPECT_TRUE(on_main.load());
  // From a looper thread too.
  RunOnLooper(LooperThread::WorkerLooper(), [&] { main->PostRunnable([&] { ++ran; }, 20); });
  ASSERT_TRUE(PumpUntil([&] { return ran.load() == 3; }));
  LooperThread::UnInitializeLoopers();
}

TEST(LooperThreadTest, TheMainLooperRunsOneMessagePerWakeUp) {
  LooperThread::InitializeLoopers("one");
  auto main = LooperThread::MainLooper();
  int ran = 0;
  // All three are queued and due before the first pump. A looper that drained its queue in one go
  // would show 3 after the first message, where 1 is expected.
  for (int i = 0; i < 3; ++i)
    main->PostRunnable([&ran] { ++ran; }, 0);
  for (int expected = 1; expected <= 3; ++expected) {
    ASSERT_EQ(xqt::platform::PumpOneMessage(5000), xqt::platform::PumpResult::kDispatched);
    EXPECT_EQ(ran, expected);
  }
  LooperThread::UnInitializeLoopers();
}

TEST(LooperThreadTest, WakeupLooperRunsInlineHereAndPostsToTheOthers) {
  LooperThread::InitializeLoopers("wk");
  Latch others(4);
  // Tasks queued on each started looper behind the wake-up tasks confirm
  // they ran; the main looper's own task ran inline, so nothing is queued.
  LooperThread::WakeupLooper();
  for (int id = 2; id <= 5; ++id)
    LooperThread::LooperById(id)->PostRunnable([&others] { others.CountDown(); }, 0);
  EXPECT_TRUE(others.Wait());
  // With no time to wait, this reports a dispatch only if something was already queued for this
  // thread.
  EXPECT_EQ(xqt::platform::PumpOneMessage(0), xqt::platform::PumpResult::kTimedOut);
  LooperThread::UnInitializeLoopers();
}

TEST(LooperThreadTest, UnInitializeStopsEverythingAndHeldLoopersRefusePosts) {
  LooperThread::InitializeLoopers("un");
  std::vector<std::shared_ptr<Looper>> held;
  // The shared pointers keep the loopers alive past UnInitializeLoopers, so they can still be
  // posted to. Id 1 comes first, which makes held[0] the main looper.
  for (int id = 1; id <= 5; ++id)
    held.push_back(LooperThread::LooperById(id));
  std::atomic<int> delayed_runs{0};
  // 200 ms is long enough for these to be still pending at teardown, which must drop them although
  // their posts were accepted.
  for (auto& looper : held)
    EXPECT_NE(looper->PostRunnable([&delayed_runs] { ++delayed_runs; }, 200), 0u);
  LooperThread::UnInitializeLoopers();
  for (auto& looper : held)
    EXPECT_EQ(looper->PostRunnable([] {}, 0), 0u) << looper->Name();
  EXPECT_EQ(LooperThread::CurrentLooper(), nullptr);
  EXPECT_STREQ(LooperThread::IOLooper()->Name(), "empty");
  EXPECT_EQ(LooperThread::GetWatchdog(), nullptr);
  for (const char* name : {"un.io", "un.worker", "un.file", "un.isolatework", "un.watchdog"})
    EXPECT_EQ(CountThreadsNamed(name), 0) << name;
  // The window of the old main looper is gone; nothing may still run.
  EXPECT_EQ(held[0]->NativeHandle(), nullptr);
  // Pumping for 300 ms outlasts the 200 ms delay, so a main-looper task that had survived teardown
  // would run here and raise the count.
  xqt::platform::PumpMessagesFor(300);
  EXPECT_EQ(delayed_runs.load(), 0);
}

TEST(LooperThreadTest, InitializeTwiceIsANoOpAndReinitializingWorks) {
  LogCapture log;
  LooperThread::InitializeLoopers("first");
  // Holding the first io looper keeps its address from being reused, so the pointer comparison
  // below really shows that it was not replaced.
  auto first_io = LooperThread::IOLooper();
  LooperThread::InitializeLoopers("second");
  EXPECT_EQ(log.Count(3, "InitializeLoopers ignored"), 1);
  EXPECT_EQ(LooperThread::IOLooper(), first_io);
  LooperThread::UnInitializeLoopers();

  LooperThread::InitializeLoopers("again");
  EXPECT_STREQ(LooperThread::IOLooper()->Name(), "again.io");
  EXPECT_TRUE(LooperThread::IsCurrentLooper(LooperThread::MainLooper()));
  std::atomic<int> ran{0};
  std::thread([&] { LooperThread::MainLooper()->PostRunnable([&ran] { ++ran; }, 10); }).join();
  // The io looper adds one run and the delayed main-looper task the other, which makes the 2
  // waited for below. Two threads raise the count, hence the atomic.
  RunOnLooper(LooperThread::IOLooper(), [&] { ++ran; });
  ASSERT_TRUE(PumpUntil([&] { return ran.load() == 2; }));
  LooperThread::UnInitializeLoopers();
}

TEST(LooperThreadTest, UnInitializeIsRefusedOffTheInitializingThread) {
  LogCapture log;
  LooperThread::InitializeLoopers("ref");
  RunOnLooper(LooperThread::IOLooper(), [] { LooperThread::UnInitializeLoopers(); });
  std::thread([] { LooperThread::UnInitializeLoopers(); }).join();
  // One refusal comes from a looper's thread and one from a plain thread, so two lines are logged.
  EXPECT_EQ(log.Count(1, "UnInitializeLoopers must be called on the thread"), 2);
  // The refused calls must leave the loopers running, so that the initializing thread can still
  // stop them.
  EXPECT_STREQ(LooperThread::IOLooper()->Name(), "ref.io");
  LooperThread::UnInitializeLoopers();
  EXPECT_STREQ(LooperThread::IOLooper()->Name(), "empty");
}

TEST(LooperThreadTest, AnyThreadMayGetAWindowLooperOfItsOwn) {
  std::atomic<int> ran{0};
  std::atomic<bool> named_main{false};
  std::thread([&] {
    EXPECT_FALSE(LooperThread::IsInitializedForCurrentThread());
    LooperThread::EnsureInitializedForCurrentThread();
    // A failed ASSERT returns from this lambda only, not from the test. The checks after the join
    // would then fail too, since named_main stays false.
    ASSERT_TRUE(LooperThread::IsInitializedForCurrentThread());
    auto own = LooperThread::CurrentLooper();
    named_main = std::string(own->Name()) == "main";
    own->PostRunnable([&ran] { ++ran; }, 5);
    EXPECT_TRUE(PumpUntil([&] { return ran.load() == 1; }));
    own->Quit();
    // Quitting needs the thread to pump once more; the window handle is checked only after that.
    xqt::platform::PumpMessagesFor(20);
    EXPECT_EQ(own->NativeHandle(), nullptr);
    ThreadLocal::UnInitializedForCurrentThread();
  }).join();
  EXPECT_TRUE(named_main.load());
  EXPECT_EQ(ran.load(), 1);
}

TEST(LooperThreadTest, AWindowLooperLeftUnpumpedIsReleasedWithItsThreadsValues) {
  // The token is shared by this local and the two queued tasks, so the weak pointer tells whether
  // both tasks were destroyed.
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> weak_token = token;
  std::weak_ptr<Looper> weak_looper;
  std::thread([&] {
    LooperThread::EnsureInitializedForCurrentThread();
    auto own = LooperThread::CurrentLooper();
    weak_looper = own;
    own->PostRunnable([token] {}, 0);
    // A minute's delay keeps this one far from due, so the test covers a waiting message as well
    // as a due one.
    own->PostRunnable([token] {}, 60000);
    // Drops the thread's own reference, which would otherwise keep the looper alive past the
    // release of the thread's values.
    own.reset();
    // The thread ends without pumping: its values go, and with them the
    // looper and everything queued on it.
    ThreadLocal::UnInitializedForCurrentThread();
  }).join();
  token.reset();
  EXPECT_TRUE(weak_token.expired());
  EXPECT_TRUE(weak_looper.expired());
}

}  // namespace
}  // namespace base::threading
