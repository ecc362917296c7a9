/*
 * Checks how system events such as sleep, wake and the lid become suspend and resume calls on
 * registered listeners, and how the frozen time is measured between them. A fake event source
 * queues events, the thread that initialized the manager pumps them, and the manager updates its
 * state and then walks the listeners. Time comes from a fake clock that moves only when a test
 * advances it, so the reported milliseconds are exact. Clock and source are installed before the
 * manager and taken away after it. The last test uses real threads to pin down when a removal may
 * return.
 */
#include "xqt/utils/app_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/utils/system_message_window.h"
#include "platform/clock.h"
#include "platform/message_window.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/platform/fake_system_event_source.h"

namespace {

namespace al = util::applifecycle;
using xqt::testing::FakeSystemEvents;

// Holds nanoseconds and is not set back between tests, so they may rely on differences only.
// Starting at one second leaves room to step back without going below zero.
std::atomic<int64_t> g_now_ns{1000000000};

int64_t FakeBootClock() {
  return g_now_ns.load();
}

void AdvanceMs(int64_t ms) {
  // One millisecond is 1000000 ns, so AdvanceMs(50) adds 50000000; a negative value turns the
  // clock back.
  g_now_ns += ms * 1000000;
}

class TestListener : public al::IAppLifecycleListener {
 public:
  virtual ~TestListener() = default;
};

// Writes what it hears as text: "S" for a suspend, "R<ms>" for a resume.
class Recorder : public TestListener {
 public:
  // The trailing space keeps calls apart, so a suspend and a resume after 40 ms read "S R40 ".
  void OnResume(uint64_t frozen_ms) override { heard += "R" + std::to_string(frozen_ms) + " "; }
  void OnSuspended() override { heard += "S "; }
  std::string heard;
};

class AppLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in first because the manager takes its starting mark when it is initialized,
    // and a first resume is counted from that mark.
    xqt::platform::SetSuspendAwareClockForTesting(&FakeBootClock);
    FakeSystemEvents::Install(events_);
    al::InitializeAppLifecycleManager();
  }
  void TearDown() override {
    // The manager goes first, while the source and the clock it was made with are still in place.
    al::UninitializeAppLifecycleManager();
    FakeSystemEvents::Uninstall();
    xqt::platform::SetSuspendAwareClockForTesting(nullptr);
  }
  // Hands what the source gave to the window's thread (this one).
  void Pump() { xqt::platform::PumpPendingMessages(); }

  std::shared_ptr<FakeSystemEvents> events_ = std::make_shared<FakeSystemEvents>();
};

TEST_F(AppLifecycleTest, SleepThenWakeReportsTheFrozenTime) {
  Recorder a;
  Recorder b;
  ASSERT_TRUE(al::AddAppLifecycleListener(&a));
  ASSERT_TRUE(al::AddAppLifecycleListener(&b));
  // Adding listeners does not settle the state; it stays unknown until the first event is handled.
  EXPECT_EQ(al::GetCurrentAppLifecycleState(), al::kAppLifecycleStateUnknown);
  // These 50 ms pass before the sleep and must not be counted: the resume below reports 90000, not
  // 90050.
  AdvanceMs(50);
  events_->Sleep();
  Pump();
  EXPECT_EQ(al::GetCurrentAppLifecycleState(), al::kAppLifecycleStateSuspended);
  AdvanceMs(90000);  // asleep for a minute and a half
  events_->Wake();
  Pump();
  EXPECT_EQ(al::GetCurrentAppLifecycleState(), al::kAppLifecycleStateResumed);
  EXPECT_EQ(a.heard, "S R90000 ");
  EXPECT_EQ(b.heard, a.heard);
}

TEST_F(AppLifecycleTest, RepeatedEventsOfOneKindAreReportedOnce) {
  Recorder r;
  ASSERT_TRUE(al::AddAppLifecycleListener(&r));
  // Each event is handled when the window's thread pumps, at the clock's
  // time then.
  events_->Lid(false);
  Pump();
  // The suspend was marked at the lid's close. The sleep comes 10 ms later as a repeat, and the
  // wake 30 ms after that, so the resume reports 10 + 30 = 40.
  AdvanceMs(10);
  events_->Sleep();  // the mark stays at the lid's close
  Pump();
  AdvanceMs(30);
  events_->Wake();
  Pump();
  AdvanceMs(5);
  // The state is already resumed, so opening the lid is a repeat; locking and unlocking add
  // nothing either.
  events_->Lid(true);
  events_->Session(xqt::platform::SessionCode::kLock);
  events_->Session(xqt::platform::SessionCode::kUnlock);
  Pump();
  EXPECT_EQ(r.heard, "S R40 ");
  EXPECT_EQ(al::GetCurrentAppLifecycleState(), al::kAppLifecycleStateResumed);
}

TEST_F(AppLifecycleTest, AFirstResumeCountsFromTheManagerOrTheLastReset) {
  Recorder r;
  ASSERT_TRUE(al::AddAppLifecycleListener(&r));
  AdvanceMs(700);
  // No suspend came before this resume, so it counts from the manager's start, 700 ms ago.
  events_->Lid(true);
  Pump();
  EXPECT_EQ(r.heard, "R700 ");

  // Another owner's function on the window goes with the manager.
  int other_owner_calls = 0;
  al::SystemMessageWindow::GetInstance()->AddListener(
      al::kSystemEventWakeUp, -1, [&](uint32_t, int64_t) { ++other_owner_calls; });
  al::UninitializeAppLifecycleManager();
  // The shared window goes away with the manager and takes the listeners of others with it, so
  // they have to register again on the new one.
  EXPECT_FALSE(al::SystemMessageWindow::GetInstance()->IsCreated());
  al::InitializeAppLifecycleManager();
  EXPECT_TRUE(al::SystemMessageWindow::GetInstance()->IsCreated());
  Recorder s;
  ASSERT_TRUE(al::AddAppLifecycleListener(&s));
  AdvanceMs(300);
  // Reading the time also moves the mark to now: 300 ms since the new manager the first time, 0
  // right after, and then just the 20 ms up to the wake.
  EXPECT_EQ(al::GetCurrentFrozenLikelyMillisAndReset(), 300u);
  EXPECT_EQ(al::GetCurrentFrozenLikelyMillisAndReset(), 0u);
  AdvanceMs(20);
  events_->Wake();
  Pump();
  EXPECT_EQ(s.heard, "R20 ");
  EXPECT_EQ(other_owner_calls, 0);
}

TEST_F(AppLifecycleTest, AClockBehindTheMarkGivesZero) {
  Recorder r;
  ASSERT_TRUE(al::AddAppLifecycleListener(&r));
  events_->Sleep();
  Pump();
  // The mark is now 5 ms ahead of the clock. The listener gets the difference as an unsigned
  // number, in which -5 would be a huge time, so the result has to be held at 0.
  AdvanceMs(-5);
  events_->Wake();
  Pump();
  EXPECT_EQ(r.heard, "S R0 ");
  EXPECT_EQ(al::GetCurrentFrozenLikelyMillisAndReset(), 0u);
}

TEST_F(AppLifecycleTest, ListenerRegistrationRules) {
  xqt::testing::LogCapture log;
  Recorder r;
  EXPECT_FALSE(al::AddAppLifecycleListener(nullptr));
  EXPECT_EQ(log.Count(1, "listener is null"), 1);
  EXPECT_TRUE(al::AddAppLifecycleListener(&r));
  // A second registration is refused rather than counted, so a single removal is enough to silence
  // the listener.
  EXPECT_FALSE(al::AddAppLifecycleListener(&r));
  EXPECT_TRUE(al::RemoveAppLifecycleListener(&r));
  EXPECT_FALSE(al::RemoveAppLifecycleListener(&r));
  events_->Sleep();
  Pump();
  EXPECT_EQ(r.heard, "");
}

TEST(AppLifecycleWithoutManagerTest, EverythingAnswersTheFallback) {
  xqt::testing::LogCapture log;
  Recorder r;
  EXPECT_FALSE(al::AddAppLifecycleListener(&r));
  // Without a manager even a null listener leaves no message: the missing manager is noticed
  // before the argument is looked at, as the empty log below shows.
  EXPECT_FALSE(al::AddAppLifecycleListener(nullptr));
  EXPECT_FALSE(al::RemoveAppLifecycleListener(&r));
  EXPECT_EQ(al::GetCurrentAppLifecycleState(), al::kAppLifecycleStateUnknown);
  EXPECT_EQ(al::GetCurrentFrozenLikelyMillisAndReset(), 0u);
  EXPECT_EQ(log.Messages().size(), 0u);
  // This is the one call here that logs, so it has to come after the check for an empty log.
  EXPECT_FALSE(al::IsSuspended());
  EXPECT_EQ(log.Count(1, "The interface has not yet been implemented."), 1);
  al::UninitializeAppLifecycleManager();  // nothing to do
}

// Removes a listener (maybe itself) or adds one from inside its call.
class Mutator : public TestListener {
 public:
  void OnResume(uint64_t) override {}
  void OnSuspended() override {
    // Runs in a fixed order: remove, add, then uninitialize. The settings stay after the call, so
    // a second suspend tries the same removal and addition again, and their results are ignored.
    ++calls;
    if (remove)
      al::RemoveAppLifecycleListener(remove);
    if (add)
      al::AddAppLifecycleListener(add);
    if (uninitialize)
      al::UninitializeAppLifecycleManager();
  }
  int calls = 0;
  al::IAppLifecycleListener* remove = nullptr;
  al::IAppLifecycleListener* add = nullptr;
  bool uninitialize = false;
};

TEST_F(AppLifecycleTest, ListenersChangingTheListDuringANotification) {
  Mutator first;
  Mutator second;
  Mutator third;
  Recorder added;
  first.remove = &second;  // not yet told: skipped
  first.add = &added;      // heard from the next event on
  ASSERT_TRUE(al::AddAppLifecycleListener(&first));
  ASSERT_TRUE(al::AddAppLifecycleListener(&second));
  ASSERT_TRUE(al::AddAppLifecycleListener(&third));
  third.remove = &third;  // removes itself
  // The walk calls first, which drops second before its turn and adds the recorder; third is still
  // called and removes itself. The recorder joined during the walk and has to wait for the next
  // event.
  events_->Sleep();
  Pump();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  EXPECT_EQ(third.calls, 1);
  EXPECT_EQ(added.heard, "");
  // Two events are queued for one pump, and the clock does not move between them, so the recorder
  // hears a resume after 0 ms and then a suspend.
  events_->Wake();
  events_->Sleep();
  Pump();
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(third.calls, 1);
  EXPECT_EQ(added.heard, "R0 S ");
}

TEST_F(AppLifecycleTest, UninitializingFromInsideACallTellsNobodyElse) {
  Mutator first;
  Recorder second;
  first.uninitialize = true;
  ASSERT_TRUE(al::AddAppLifecycleListener(&first));
  ASSERT_TRUE(al::AddAppLifecycleListener(&second));
  events_->Sleep();
  // The first listener takes the manager down in the middle of the walk; what is left of the list
  // must not be called afterwards.
  Pump();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.heard, "");
  // With the manager gone, removing a listener that was once registered answers false, and
  // TearDown has nothing left to undo.
  EXPECT_FALSE(al::RemoveAppLifecycleListener(&second));
}

// A listener that blocks in its call until released, on the window's thread.
class Blocking : public TestListener {
 public:
  void OnResume(uint64_t) override {}
  void OnSuspended() override {
    // Tells the test that the walk has started, then holds it here until released, so a removal
    // can be begun in the middle of a notification.
    entered.CountDown();
    release.Wait();
    ++calls;
  }
  xqt::testing::Latch entered{1};
  xqt::testing::Latch release{1};
  std::atomic<int> calls{0};
};

// Notes whether its removal had returned when it was called.
class RemovalWitness : public TestListener {
 public:
  explicit RemovalWitness(const std::atomic<bool>* removed) : removed_(removed) {}
  // The test sends its one wake after the removal has returned, so a resume is counted as late
  // without looking at the flag.
  void OnResume(uint64_t) override { ++calls_after_removal; }
  void OnSuspended() override {
    // The flag is set after the removal returns, so a call that finds it set came too late.
    if (removed_->load())
      ++calls_after_removal;
    else
      ++calls_before_removal;
  }
  std::atomic<int> calls_before_removal{0};
  std::atomic<int> calls_after_removal{0};

 private:
  // Not owned: the flag belongs to the test and has to outlive this object.
  const std::atomic<bool>* removed_;
};

TEST(AppLifecycleThreadTest, ARemovalFromAnotherThreadWaitsForTheCallUnderWay) {
  auto events = std::make_shared<FakeSystemEvents>();
  FakeSystemEvents::Install(events);
  Blocking blocking;
  std::atomic<bool> removed{false};
  RemovalWitness later(&removed);
  xqt::testing::Latch ready(1);
  std::thread window_thread([&] {
    // The thread that initializes the manager is the one that pumps its messages and takes it
    // down, so all three happen in here.
    al::InitializeAppLifecycleManager();
    EXPECT_TRUE(al::AddAppLifecycleListener(&blocking));
    EXPECT_TRUE(al::AddAppLifecycleListener(&later));
    ready.CountDown();
    // Keeps handling messages until the removal is done; while the blocking listener holds its
    // call, the loop is held too.
    while (!removed.load())
      xqt::platform::PumpOneMessage(10);
    // Resumes after the removal reach nobody removed.
    events->Wake();
    xqt::platform::PumpPendingMessages();
    al::UninitializeAppLifecycleManager();
  });
  // The sleep may be sent only once both listeners are registered, or the walk could miss them.
  ASSERT_TRUE(ready.Wait());
  events->Sleep();
  // From here on the walk is known to be inside the first listener, with the second not yet
  // called.
  ASSERT_TRUE(blocking.entered.Wait());
  std::thread remover([&] {
    EXPECT_TRUE(al::RemoveAppLifecycleListener(&later));
    removed = true;
  });
  // It does not matter whether the removal has begun by now: the walk started first, so the second
  // listener gets its one call before the removal returns.
  blocking.release.CountDown();
  // Joined first because the window's thread loops until the remover has set the flag.
  remover.join();
  window_thread.join();
  EXPECT_EQ(blocking.calls.load(), 1);
  // The walk under way finished before the removal returned.
  EXPECT_EQ(later.calls_before_removal.load(), 1);
  EXPECT_EQ(later.calls_after_removal.load(), 0);
  FakeSystemEvents::Uninstall();
}

}  // namespace
