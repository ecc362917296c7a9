/*
 * Drives the ping and login watchdog step by step and checks its interval, its pings and its
 * reports. The fixture builds the watchdog through RunOnIo with a recording handler and a clock
 * the tests advance by hand. Ping tests call HandlePingpongTimeout themselves instead of waiting
 * for the timer, then feed answers through HandleStanza. A matching pong raises the interval, a
 * timeout with a ping still pending lowers it, and reaching 0 reports a break. Only the authorize
 * test waits for a real timer.
 */
#include "core/xmpp/xmpp_watchdog_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/xmpp/xmpp_test_stanzas.h"
#include "tests/support/latch.h"
#include "tests/support/looper_fixture.h"

namespace {

using base::xmpp::Stanza;
using base::xmpp::XmppWatchDogImpl;
using xqt::testing::StreamChild;

class RecordingWatchHandler : public base::xmpp::XmppWatchDog::Handler {
 public:
  void OnPingpongBroken() override { ++broken; }
  void OnAuthorizeTimeout() override {
    // Counts before releasing the latch, so a test woken by auth_fired already sees the new count.
    ++auth_timeouts;
    auth_fired.CountDown();
  }
  bool SendPing(std::shared_ptr<Stanza> stanza) override {
    sent.push_back(stanza->ToXml());
    return send_ok;
  }
  std::atomic<int> broken{0};
  // Atomic because the authorize test reads it outside RunOnIo; sent is a plain vector and is read
  // only inside RunOnIo blocks.
  std::atomic<int> auth_timeouts{0};
  xqt::testing::Latch auth_fired{1};
  std::vector<std::string> sent;
  bool send_ok = true;
};

TEST(XmppWatchDogLadderTest, StepsUpAndDown) {
  // Up and down do not undo each other: 8000 goes up to 13000, but 13000 goes down to 7000 in the
  // break test below. The top is 75000, so 90000 becomes 75000 either way, and a negative interval
  // steps like 0.
  const struct {
    int64_t from, up, down;
  } cases[] = {{0, 8000, 0},          {7000, 8000, 3000},    {8000, 13000, 7000},
               {21000, 34000, 13000}, {25000, 34000, 13000}, {34000, 55000, 25000},
               {75000, 75000, 55000}, {90000, 75000, 75000}, {-5, 8000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(XmppWatchDogImpl::StepUp(c.from), c.up) << c.from;
    EXPECT_EQ(XmppWatchDogImpl::StepDown(c.from), c.down) << c.from;
  }
}

class XmppWatchDogTest : public xqt::testing::LooperFixture {
 protected:
  void TearDown() override {
    // Must come before the base TearDown, since RunOnIo needs the fixture's looper. It also ends
    // the watchdog's use of handler_ and now_ before those members are destroyed.
    RunOnIo([&] { watchdog_.reset(); });
    LooperFixture::TearDown();
  }
  void Make(int64_t authorize_ms = XmppWatchDogImpl::kAuthorizeTimeoutMsec) {
    RunOnIo([&] {
      watchdog_ = std::make_unique<XmppWatchDogImpl>(&handler_, authorize_ms);
      watchdog_->SetClockForTesting([this] { return now_; });
    });
  }
  // The result iq a standard server sends back for the last ping.
  std::shared_ptr<Stanza> PongFor(const std::string& id) {
    return StreamChild("<iq type='result' id='" + id + "' from='example.org'/>");
  }
  RecordingWatchHandler handler_;
  std::unique_ptr<XmppWatchDogImpl> watchdog_;
  uint64_t now_ = 1000000;
};

TEST_F(XmppWatchDogTest, PingsAndMatchesEmptyPongs) {
  Make();
  RunOnIo([&] {
    watchdog_->StartAliveWatch();
    EXPECT_EQ(watchdog_->interval(), 8000);
    EXPECT_TRUE(watchdog_->ping_timer_active());
    watchdog_->HandlePingpongTimeout();
    EXPECT_EQ(watchdog_->interval(), 8000);
    ASSERT_EQ(handler_.sent.size(), 1u);
    const std::string id = watchdog_->current_ping_id();
    // The id is eight characters, then _ping: and a decimal number. Turning the tail into a number
    // and back keeps its length only without leading zeros or trailing text: a tail of 12 gives 8
    // + 6 + 2 = 16.
    EXPECT_EQ(id.size(), 8u + 6u + std::to_string(std::stoull(id.substr(14))).size());
    EXPECT_EQ(id.substr(8, 6), "_ping:");
    EXPECT_EQ(handler_.sent[0],
              "<iq type='get' id='" + id + "'><ping xmlns='urn:xmpp:ping'/></iq>");

    now_ += 40;
    EXPECT_TRUE(watchdog_->HandleStanza(PongFor(id)));
    EXPECT_EQ(watchdog_->interval(), 13000);
    EXPECT_EQ(watchdog_->GetLastPongTimestamp(), now_);
    EXPECT_FALSE(watchdog_->ping_pending());
    // The same pong again raises again.
    EXPECT_TRUE(watchdog_->HandleStanza(PongFor(id)));
    EXPECT_EQ(watchdog_->interval(), 21000);

    watchdog_->HandlePingpongTimeout();
    const std::string second = watchdog_->current_ping_id();
    EXPECT_NE(second, id);
    // A late answer to the first ping is consumed and changes nothing.
    EXPECT_TRUE(watchdog_->HandleStanza(PongFor(id)));
    EXPECT_TRUE(watchdog_->ping_pending());
    EXPECT_EQ(watchdog_->interval(), 21000);
    // Results that are not the watchdog's go on to the application.
    EXPECT_FALSE(watchdog_->HandleStanza(PongFor("other-1")));
    EXPECT_FALSE(watchdog_->HandleStanza(
        StreamChild("<iq type='result' id='x'><ping xmlns='urn:other'/></iq>")));
    EXPECT_FALSE(watchdog_->HandleStanza(nullptr));
    EXPECT_FALSE(watchdog_->HandleStanza(StreamChild("<message id='" + second + "'/>")));

    watchdog_->StopAliveWatch();
    EXPECT_FALSE(watchdog_->ping_timer_active());
    watchdog_->StartAliveWatch();
    // Stopping keeps the interval, and starting again steps it up once, from 21000 to 34000.
    EXPECT_EQ(watchdog_->interval(), 34000);
  });
}

TEST_F(XmppWatchDogTest, AnswersServerPings) {
  Make();
  RunOnIo([&] {
    EXPECT_TRUE(watchdog_->HandleStanza(StreamChild(
        "<iq type='get' id='s1' from='example.org'><ping xmlns='urn:xmpp:ping'/></iq>")));
    ASSERT_EQ(handler_.sent.size(), 1u);
    // The answer keeps the request's id and sends its from back as to.
    EXPECT_EQ(handler_.sent[0], "<iq type='result' id='s1' to='example.org'/>");
    EXPECT_FALSE(watchdog_->HandleStanza(
        StreamChild("<iq type='get' id='s2'><ping xmlns='urn:other'/></iq>")));
    EXPECT_FALSE(watchdog_->HandleStanza(StreamChild("<iq type='get' id='s3'><query/></iq>")));
    EXPECT_EQ(handler_.sent.size(), 1u);
  });
}

TEST_F(XmppWatchDogTest, UnansweredPingsShrinkToABreak) {
  Make();
  RunOnIo([&] {
    watchdog_->StartAliveWatch();
    watchdog_->HandlePingpongTimeout();
    watchdog_->HandleStanza(PongFor(watchdog_->current_ping_id()));
    ASSERT_EQ(watchdog_->interval(), 13000);
    std::vector<int64_t> intervals;
    watchdog_->HandlePingpongTimeout();  // a ping at 13000 that stays unanswered
    intervals.push_back(watchdog_->interval());
    // Each further timeout finds the last ping still pending: 13000 drops to 7000 and 3000, each
    // with a new ping, then to 0 with a break instead of a ping. The limit of 10 ends the loop if
    // no break is reported.
    while (handler_.broken == 0 && intervals.size() < 10) {
      watchdog_->HandlePingpongTimeout();
      intervals.push_back(watchdog_->interval());
    }
    EXPECT_EQ(intervals, (std::vector<int64_t>{13000, 7000, 3000, 0}));
    EXPECT_EQ(handler_.broken, 1);
    EXPECT_EQ(handler_.sent.size(), 4u);
  });
}

TEST_F(XmppWatchDogTest, RefusedPingStopsTheWatch) {
  Make();
  RunOnIo([&] {
    handler_.send_ok = false;
    watchdog_->StartAliveWatch();
    watchdog_->HandlePingpongTimeout();
    EXPECT_EQ(handler_.sent.size(), 1u);
    // The one-shot timer that fired is not armed again.
    watchdog_->StopAliveWatch();
    // A refused send by itself must not be reported as a broken connection.
    EXPECT_EQ(handler_.broken, 0);
  });
}

TEST_F(XmppWatchDogTest, ShakeUpAtMostEveryTwoSeconds) {
  Make();
  RunOnIo([&] {
    watchdog_->StartAliveWatch();
    watchdog_->HandlePingpongTimeout();
    watchdog_->HandleStanza(PongFor(watchdog_->current_ping_id()));
    watchdog_->HandleStanza(PongFor(watchdog_->current_ping_id()));
    ASSERT_EQ(watchdog_->interval(), 21000);
    watchdog_->ShakeUp();
    EXPECT_EQ(watchdog_->interval(), 13000);
    EXPECT_TRUE(watchdog_->ping_pending());
    now_ += 1000;
    watchdog_->ShakeUp();
    EXPECT_EQ(watchdog_->interval(), 13000);
    now_ += 1000;
    // Exactly 2000 after the accepted call. The ignored call at 1000 must not restart the wait, or
    // this one would be ignored too.
    watchdog_->ShakeUp();
    EXPECT_EQ(watchdog_->interval(), 7000);
  });
}

TEST_F(XmppWatchDogTest, AuthorizeWatchFiresOnceUnlessStopped) {
  Make(50);
  RunOnIo([&] { watchdog_->StartAuthorizeWatch(); });
  ASSERT_TRUE(handler_.auth_fired.Wait());
  // Gives an unwanted second firing time to show before the count is read.
  DrainIo(200);
  EXPECT_EQ(handler_.auth_timeouts, 1);
  RunOnIo([&] {
    watchdog_->StartAuthorizeWatch();
    watchdog_->StopAuthorizeWatch();
  });
  DrainIo(200);
  EXPECT_EQ(handler_.auth_timeouts, 1);
}

}  // namespace
