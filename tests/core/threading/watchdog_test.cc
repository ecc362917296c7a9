/*
 * Tests the watchdog that reports slow messages and loopers that stop answering heartbeats. The
 * fixture starts the loopers, and BlockWorker puts a sleeping task on the worker looper to provoke
 * a report. Reports arrive on the watchdog's own thread and are stored by RecordingMonitor under a
 * mutex, where the test thread waits for them by kind. The sleeps are chosen against the
 * thresholds, so changing a default or a minimum means checking them again.
 */
#include "xqt/threading/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <vector>

#include "core/threading/watchdog_impl.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "xqt/threading/looper_thread.h"

namespace base::threading {
namespace {

using xqt::testing::Latch;
using xqt::testing::LogCapture;

// Records every report with the thread it arrived on.
class RecordingMonitor : public Watchdog::Monitor {
 public:
  // One record serves all three callbacks: ms is 0 and name is empty where the callback supplies
  // none. The callbacks pass false for on_watchdog_thread, and Add sets the real value.
  struct Report {
    std::string kind;
    int looper_id;
    std::string name;
    unsigned long long ms;
    bool on_watchdog_thread;
  };

  void OnLooperNotResponding(int looper_id) override {
    Add({"not_responding", looper_id, "", 0, false});
  }
  void OnLooperRespondedLate(int looper_id, unsigned long long delay_ms) override {
    Add({"late", looper_id, "", delay_ms, false});
  }
  void OnMessageTimeout(int looper_id,
                        const char* message_name,
                        unsigned long long elapsed_ms) override {
    Add({"timeout", looper_id, message_name, elapsed_ms, false});
  }

  // Returns a copy made under the lock, so a test can walk it while new reports keep arriving.
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> guard(mutex_);
    return reports_;
  }
  int Count(const std::string& kind) {
    int count = 0;
    for (const auto& r : Reports())
      count += r.kind == kind ? 1 : 0;
    return count;
  }
  // Counts all reports of the kind since the monitor was created, not since the call, so waiting
  // for a second one means asking for 2. The predicate runs with mutex_ held and loops over
  // reports_ itself, because calling Count would lock the same mutex again. Returns false after 30
  // seconds.
  bool WaitFor(const std::string& kind, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(30), [&] {
      int n = 0;
      for (const auto& r : reports_)
        n += r.kind == kind ? 1 : 0;
      return n >= count;
    });
  }

 private:
  void Add(Report report) {
    // The watchdog's thread carries the ".watchdog" name.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // The "wd" part is the prefix the fixture passes to LooperFixture; the two must change
    // together.
    report.on_watchdog_thread = std::string(name) == "wd.watchdog";
    std::lock_guard<std::mutex> guard(mutex_);
    reports_.push_back(report);
    cond_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Report> reports_;
};

class WatchdogTest : public xqt::testing::LooperFixture {
 protected:
  WatchdogTest() : LooperFixture("wd") {}
  void SetUp() override {
    // The base class goes first, because the watchdog is fetched from the loopers it sets up.
    LooperFixture::SetUp();
    watchdog_ = LooperThread::GetWatchdog();
    monitor_ = std::make_shared<RecordingMonitor>();
  }
  void TearDown() override {
    // Lets go of the watchdog before the base class takes the loopers down.
    watchdog_.reset();
    LooperFixture::TearDown();
  }
  // Runs a task on the worker looper that blocks it for `ms`.
  void BlockWorker(int ms) {
    // Posted from here, so the slow message's name is this fixture's.
    Latch done(1);
    LooperThread::WorkerLooper()->PostRunnable(
        [ms, &done] {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          done.CountDown();
        },
        0);
    // Waiting here also keeps the latch alive until the task that refers to it has counted down. A
    // failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(done.Wait());
  }

  std::shared_ptr<Watchdog> watchdog_;
  std::shared_ptr<RecordingMonitor> monitor_;
};

TEST_F(WatchdogTest, ASlowMessageIsReportedWithItsNameOnTheWatchdogThread) {
  // Id 3 is the worker looper, the one BlockWorker puts to sleep.
  watchdog_->AddMonitor(3, monitor_);
  BlockWorker(250);
  ASSERT_TRUE(monitor_->WaitFor("timeout", 1));
  auto reports = monitor_->Reports();
  const RecordingMonitor::Report* timeout = nullptr;
  for (const auto& r : reports) {
    if (r.kind == "timeout")
      timeout = &r;
  }
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->looper_id, 3);
  EXPECT_GE(timeout->ms, 250u);
  EXPECT_LT(timeout->ms, 30000u);
  EXPECT_NE(timeout->name.find("WatchdogTest"), std::string::npos) << timeout->name;
  EXPECT_TRUE(timeout->on_watchdog_thread);
}

TEST_F(WatchdogTest, AQuickMessageIsNotReported) {
  watchdog_->AddMonitor(3, monitor_);
  BlockWorker(20);
  // Reports reach the monitor in order, so once the slow one has arrived a
  // report of the quick one would have arrived before it.
  BlockWorker(250);
  ASSERT_TRUE(monitor_->WaitFor("timeout", 1));
  EXPECT_EQ(monitor_->Count("timeout"), 1);
}

TEST_F(WatchdogTest, ABlockedLooperIsReportedThenAnswersLateAndHeartbeatsResume) {
  watchdog_->AddMonitor(3, monitor_);
  BlockWorker(1000);
  ASSERT_TRUE(monitor_->WaitFor("late", 1));
  auto reports = monitor_->Reports();
  // One block gives one such report however long it lasts; the late report follows once the looper
  // answers again.
  EXPECT_EQ(monitor_->Count("not_responding"), 1);
  for (const auto& r : reports) {
    EXPECT_EQ(r.looper_id, 3);
    EXPECT_TRUE(r.on_watchdog_thread) << r.kind;
    if (r.kind == "late") {
      EXPECT_GT(r.ms, 400u);
      EXPECT_LT(r.ms, 30000u);
    }
  }
  // The cycle runs again: a second block is reported again.
  BlockWorker(1000);
  // The total includes the report from the first block, so 2 means that one more has arrived.
  ASSERT_TRUE(monitor_->WaitFor("late", 2));
  EXPECT_EQ(monitor_->Count("not_responding"), 2);
}

TEST_F(WatchdogTest, AHealthyLooperProducesNoHeartbeatReports) {
  watchdog_->AddMonitor(2, monitor_);
  // Several full heartbeat cycles (about 200 ms each with the defaults).
  Latch done(1);
  // The delayed task does no work on the looper; 1500 ms at about 200 ms a cycle leaves room for
  // some seven heartbeats.
  LooperThread::IOLooper()->PostRunnable([&done] { done.CountDown(); }, 1500);
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(monitor_->Count("not_responding"), 0);
  EXPECT_EQ(monitor_->Count("late"), 0);
}

TEST_F(WatchdogTest, RemovedAndDestroyedMonitorsGetNothing) {
  auto removed = std::make_shared<RecordingMonitor>();
  auto destroyed = std::make_shared<RecordingMonitor>();
  std::weak_ptr<RecordingMonitor> destroyed_weak = destroyed;
  watchdog_->AddMonitor(3, removed);
  watchdog_->AddMonitor(3, destroyed);
  // Stays registered as the control: its report shows that the block was noticed at all.
  watchdog_->AddMonitor(3, monitor_);
  watchdog_->RemoveMonitor(3, removed);
  destroyed.reset();
  BlockWorker(250);
  ASSERT_TRUE(monitor_->WaitFor("timeout", 1));
  EXPECT_EQ(removed->Count("timeout"), 0);
  // Expired although it was registered, so the watchdog holds no owning reference to a monitor.
  EXPECT_TRUE(destroyed_weak.expired());
}

TEST_F(WatchdogTest, MonitorsForUnknownLoopersAreRefused) {
  LogCapture log;
  watchdog_->AddMonitor(0, monitor_);
  watchdog_->AddMonitor(6, monitor_);
  // Ids 0 and 6 fall outside the accepted range, and each refusal logs one line.
  EXPECT_EQ(log.Count(3, "AddMonitor refused"), 2);
  // Nothing watches a looper that does not exist, so nothing reports it.
  Latch done(1);
  LooperThread::IOLooper()->PostRunnable([&done] { done.CountDown(); }, 700);
  ASSERT_TRUE(done.Wait());
  EXPECT_TRUE(monitor_->Reports().empty());
}

TEST(LooperCheckerTest, ConfigValuesAreRaisedToTheirMinimums) {
  LooperThread::InitializeLoopers("cfg");
  {
    // The inner scope releases this looper reference and the checker before the loopers are shut
    // down.
    auto own = LooperThread::IOLooper();
    LooperCheckerImpl checker(2, LooperThread::WorkerLooper(), own);
    auto config = std::make_unique<Watchdog::Config>();
    config->slow_threshold_ms = 10;
    config->answer_wait_ms = 10;
    config->heartbeat_delay_ms = 10;
    checker.SetConfig(std::move(config));
    // Values below a minimum are raised to it: 10 becomes 200, 200 and 100 for the three fields. A
    // larger value such as the 5000 below is kept.
    EXPECT_EQ(checker.config().slow_threshold_ms, 200u);
    EXPECT_EQ(checker.config().answer_wait_ms, 200u);
    EXPECT_EQ(checker.config().heartbeat_delay_ms, 100u);
    config = std::make_unique<Watchdog::Config>();
    config->slow_threshold_ms = 5000;
    checker.SetConfig(std::move(config));
    EXPECT_EQ(checker.config().slow_threshold_ms, 5000u);
  }
  LooperThread::UnInitializeLoopers();
}

TEST_F(WatchdogTest, AHigherThresholdSilencesTheSameMessage) {
  auto config = std::make_unique<Watchdog::Config>();
  config->slow_threshold_ms = 600;
  // Longer than both blocks below, so neither can count as a missed heartbeat and only the message
  // threshold is tested.
  config->answer_wait_ms = 2000;
  watchdog_->SetConfig(3, std::move(config));
  watchdog_->AddMonitor(3, monitor_);
  // Slow enough to be reported by default, as 250 ms is in the tests above, but under the 600 set
  // here.
  BlockWorker(300);
  BlockWorker(650);
  ASSERT_TRUE(monitor_->WaitFor("timeout", 1));
  auto reports = monitor_->Reports();
  EXPECT_EQ(monitor_->Count("timeout"), 1);
  EXPECT_EQ(monitor_->Count("not_responding"), 0);
  for (const auto& r : reports) {
    if (r.kind == "timeout") {
      // Shows that the single report belongs to the second block, not to the one of 300 ms.
      EXPECT_GE(r.ms, 650u);
    }
  }
}

TEST_F(WatchdogTest, DisablingStopsHeartbeatsAndEnablingRestartsThem) {
  watchdog_->AddMonitor(3, monitor_);
  watchdog_->SetEnable(false);
  BlockWorker(700);
  EXPECT_EQ(monitor_->Count("not_responding"), 0);
  watchdog_->SetEnable(true);  // first heartbeat after 3 x 200 ms
  Latch settled(1);
  // Waits 800 ms, past the 600 ms before the first heartbeat, so that heartbeats are running again
  // when the worker is blocked.
  LooperThread::IOLooper()->PostRunnable([&settled] { settled.CountDown(); }, 800);
  ASSERT_TRUE(settled.Wait());
  BlockWorker(1000);
  EXPECT_TRUE(monitor_->WaitFor("not_responding", 1));
}

}  // namespace
}  // namespace base::threading
