/*
 * Drives the window that turns power, lid and session notices into six numbered events for
 * registered listeners. In most tests a fake source posts a notice, PumpPendingMessages() handles
 * it on the test's own thread, and listeners note what they heard. Direct calls to
 * OnPowerBroadCast and OnSessionChange skip the queue and reach listeners at once. The window is
 * one shared instance, so each test creates it and destroys it again.
 */
#include "common/utils/system_message_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_window.h"
#include "tests/support/log_capture.h"
#include "tests/support/platform/fake_system_event_source.h"

namespace {

namespace al = util::applifecycle;
using xqt::platform::PowerCode;
using xqt::platform::SessionCode;
using xqt::testing::FakeSystemEvents;

// One listener call, kept with the thread it ran on so that a test can check order and delivery
// after the pump.
struct Heard {
  uint32_t event;
  uint32_t code;
  int64_t detail;
  std::thread::id thread;
};

class SystemMessageWindowTest : public ::testing::Test {
 protected:
  // The fake has to be in place before Create, because Create is what starts the source; started()
  // confirms that the window took this one.
  void SetUp() override {
    FakeSystemEvents::Install(events_);
    window_ = al::SystemMessageWindow::GetInstance();
    ASSERT_TRUE(window_->Create());
    ASSERT_TRUE(events_->started());
  }
  // Listeners made by Record hold a pointer to this fixture, while the window instance outlives
  // it. Destroy drops them, so a later event cannot call into a fixture that is gone.
  void TearDown() override {
    window_->Destroy();
    FakeSystemEvents::Uninstall();
  }

  // A listener is handed the code and detail but not the event it was called for, so the event
  // number is captured here.
  void Record(uint32_t event, int64_t owner = 1) {
    window_->AddListener(event, owner, [this, event](uint32_t code, int64_t detail) {
      heard_.push_back({event, code, detail, std::this_thread::get_id()});
    });
  }
  void RecordAll() {
    for (uint32_t event = 1; event <= 6; ++event)
      Record(event);
  }

  std::shared_ptr<FakeSystemEvents> events_ = std::make_shared<FakeSystemEvents>();
  al::SystemMessageWindow* window_ = nullptr;
  std::vector<Heard> heard_;
};

// Gives the value's four bytes in the machine's own order, as record fields hold them: Word(1) is
// 01 00 00 00 on a little-endian machine.
std::string Word(uint32_t value) {
  std::string bytes(sizeof(value), '\0');
  std::memcpy(&bytes[0], &value, sizeof(value));
  return bytes;
}

TEST_F(SystemMessageWindowTest, EachNoticeBecomesItsEventWithItsLogLine) {
  RecordAll();
  xqt::testing::LogCapture log;
  struct Case {
    bool (*fire)(FakeSystemEvents&);
    uint32_t event;
    const char* line;  // level 6, or null for none
  } cases[] = {
      {[](FakeSystemEvents& e) { return e.Session(SessionCode::kLock); }, 1,
       "kSystemEventSessionLock"},
      {[](FakeSystemEvents& e) { return e.Lid(false); }, 2, nullptr},
      {[](FakeSystemEvents& e) { return e.Session(SessionCode::kUnlock); }, 3,
       "kSystemEventSessionUnLock"},
      {[](FakeSystemEvents& e) { return e.Lid(true); }, 4, nullptr},
      {[](FakeSystemEvents& e) { return e.Sleep(); }, 5, "kSystemEventSleep"},
      {[](FakeSystemEvents& e) { return e.Wake(); }, 6, "kSystemEventWakeUp"},
  };
  // List and log are emptied for each row, so the counts below belong to a single notice.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    heard_.clear();
    log.Clear();
    ASSERT_TRUE(c.fire(*events_));
    EXPECT_TRUE(heard_.empty()) << "heard before the window's thread pumped";
    EXPECT_EQ(xqt::platform::PumpPendingMessages(), 1u);
    ASSERT_EQ(heard_.size(), 1u);
    EXPECT_EQ(heard_[0].event, c.event);
    if (c.line) {
      EXPECT_EQ(log.Count(6, c.line), 1);
    } else {
      // For the lid rows the whole log must stay empty, not just lack one line.
      EXPECT_EQ(log.Messages().size(), 0u);
    }
  }
}

TEST_F(SystemMessageWindowTest, NoticesFromAnotherThreadAreHandledOnTheWindowsThread) {
  RecordAll();
  // Joining before the pump means both notices are already waiting, which makes the count of 2 and
  // the order sleep, then lid, certain.
  std::thread([this] {
    EXPECT_TRUE(events_->Sleep());
    EXPECT_TRUE(events_->Lid(true));
  }).join();
  EXPECT_EQ(xqt::platform::PumpPendingMessages(), 2u);
  ASSERT_EQ(heard_.size(), 2u);
  EXPECT_EQ(heard_[0].event, al::kSystemEventSleep);
  EXPECT_EQ(heard_[1].event, al::kSystemEventLidOpened);
  EXPECT_EQ(heard_[1].detail, 1);
  // The notices were sent from the joined thread, so a match with this thread's id shows that
  // delivery follows the pump, not the sender.
  for (const Heard& h : heard_)
    EXPECT_EQ(h.thread, std::this_thread::get_id());
}

// A record is a 16-byte setting id, a 4-byte data length and then the data, whose first word is
// the lid state. Malformed lid records are ignored with one level 3 line; an absent record or
// another setting is ignored silently.
TEST_F(SystemMessageWindowTest, PowerSettingRecordsAreCheckedBeforeTheyAreRead) {
  RecordAll();
  xqt::testing::LogCapture log;
  const char other_setting[16] = {'o', 't', 'h', 'e', 'r'};
  std::string lid_header =
      xqt::platform::MakePowerSettingRecord(xqt::platform::kLidSwitchSettingId, std::string());
  // Header, 4 bytes of Word(1) and the filler add up to the maximum record size plus 1.
  std::string oversized = xqt::platform::MakePowerSettingRecord(
      xqt::platform::kLidSwitchSettingId,
      Word(1) + std::string(xqt::platform::kMaxPowerSettingRecordSize -
                                xqt::platform::kPowerSettingHeaderSize - 4 + 1,
                            'x'));
  // Keeps the lid id but claims 8 bytes of data where only 4 follow.
  std::string claims_more = lid_header.substr(0, 16) + Word(8) + Word(1);
  struct Case {
    const char* name;
    std::string record;
    bool refused_aloud;
  } ignored[] = {
      {"no record", std::string(), false},
      {"another setting", xqt::platform::MakePowerSettingRecord(other_setting, Word(1)), false},
      {"header cut short", lid_header.substr(0, 19), true},
      {"no data", lid_header, true},
      {"data shorter than a word",
       xqt::platform::MakePowerSettingRecord(xqt::platform::kLidSwitchSettingId, "ab"), true},
      {"length beyond the record", claims_more, true},
      {"one byte over the bound", oversized, true},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // Called directly, so any listener would have run before this returns and no pump is needed.
    window_->OnPowerBroadCast(static_cast<uint32_t>(PowerCode::kSettingChange), c.record);
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(log.Count(3, "power setting record"), c.refused_aloud ? 1 : 0);
  }
  // At the bound the record is read.
  std::string at_bound = oversized.substr(0, xqt::platform::kMaxPowerSettingRecordSize);
  // Cutting off the last byte leaves the length at offset 16 one too high. It is rewritten as the
  // size less the 20 header bytes; otherwise the record would be refused for its length, not
  // tested for its size.
  std::memcpy(&at_bound[16], Word(static_cast<uint32_t>(at_bound.size() - 20)).data(), 4);
  window_->OnPowerBroadCast(static_cast<uint32_t>(PowerCode::kSettingChange), at_bound);
  ASSERT_EQ(heard_.size(), 1u);
  EXPECT_EQ(heard_[0].event, al::kSystemEventLidOpened);
  // Unknown codes are nothing.
  window_->OnPowerBroadCast(99, std::string());
  window_->OnSessionChange(99);
  EXPECT_EQ(heard_.size(), 1u);
}

// A second function for the same owner and event is ignored, not swapped in: owner 7 keeps the one
// that pushes 1, and 99 never shows up.
TEST_F(SystemMessageWindowTest, OneFunctionPerOwnerAndEventInRegistrationOrder) {
  std::vector<int> order;
  window_->AddListener(al::kSystemEventSleep, 7, [&](uint32_t, int64_t) { order.push_back(1); });
  window_->AddListener(al::kSystemEventSleep, 7, [&](uint32_t, int64_t) { order.push_back(99); });
  window_->AddListener(al::kSystemEventSleep, 8, [&](uint32_t, int64_t) {
    order.push_back(2);
    // Registered during the walk: heard from the next event on.
    window_->AddListener(al::kSystemEventSleep, 9, [&](uint32_t, int64_t) { order.push_back(3); });
  });
  window_->OnPowerBroadCast(static_cast<uint32_t>(PowerCode::kSuspend), std::string());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  order.clear();
  // Owner 8's function tries to add owner 9 again during this walk. The pair is already taken, so
  // 3 appears once.
  window_->OnPowerBroadCast(static_cast<uint32_t>(PowerCode::kSuspend), std::string());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(SystemMessageWindowTest, DestroyDropsEveryFunctionAndStopsTheWalkAndTheSource) {
  int after = 0;
  // Destroy is called from inside a listener, in the middle of the walk. Owner 2 comes later in
  // the order and must not be reached.
  window_->AddListener(al::kSystemEventSleep, 1, [&](uint32_t, int64_t) { window_->Destroy(); });
  window_->AddListener(al::kSystemEventSleep, 2, [&](uint32_t, int64_t) { ++after; });
  EXPECT_TRUE(events_->Sleep());
  EXPECT_EQ(xqt::platform::PumpPendingMessages(), 1u);
  EXPECT_EQ(after, 0);
  EXPECT_FALSE(window_->IsCreated());
  EXPECT_FALSE(events_->started());
  // A notice posted before Destroy is lost with the window, and a new
  // window starts with no functions.
  ASSERT_TRUE(window_->Create());
  Record(al::kSystemEventWakeUp);
  EXPECT_TRUE(events_->Sleep());
  window_->Destroy();
  EXPECT_EQ(xqt::platform::PumpPendingMessages(), 0u);
  ASSERT_TRUE(window_->Create());
  // Sleep would reach owner 2 from the first window and Wake the recorder from the second. Both
  // messages are handled, yet neither function is called.
  EXPECT_TRUE(events_->Sleep());
  EXPECT_TRUE(events_->Wake());
  EXPECT_EQ(xqt::platform::PumpPendingMessages(), 2u);
  EXPECT_TRUE(heard_.empty());
  EXPECT_EQ(after, 0);
}

TEST_F(SystemMessageWindowTest, NoticesBeyondTheBoundOfWaitingOnesAreDroppedAloud) {
  Record(al::kSystemEventSleep);
  xqt::testing::LogCapture log;
  // One notice more than the queue may hold. The fake's Sleep returns true even for the one that
  // is dropped, so the loss shows only in the log and in the pumped count.
  for (size_t i = 0; i < al::SystemMessageWindow::kMaxPendingNotices + 1; ++i)
    ASSERT_TRUE(events_->Sleep());
  EXPECT_EQ(log.Count(3, "system notice dropped"), 1);
  EXPECT_EQ(xqt::platform::PumpPendingMessages(), al::SystemMessageWindow::kMaxPendingNotices);
  EXPECT_EQ(heard_.size(), al::SystemMessageWindow::kMaxPendingNotices);
  // Once the window's thread has caught up, notices flow again.
  ASSERT_TRUE(events_->Sleep());
  EXPECT_EQ(xqt::platform::PumpPendingMessages(), 1u);
  // The count is still 1 from before, so pumping made room and this last notice was not dropped.
  EXPECT_EQ(log.Count(3, "system notice dropped"), 1);
}

// Uses no fixture, so no fake source is installed; creating the window must succeed all the same.
TEST(SystemMessageWindowSystemSourceTest, WithoutASystemListenerTheWindowStillExists) {
  al::SystemMessageWindow* window = al::SystemMessageWindow::GetInstance();
  EXPECT_TRUE(window->Create());
  EXPECT_TRUE(window->IsCreated());
  window->Destroy();
  EXPECT_FALSE(window->IsCreated());
}

}  // namespace
