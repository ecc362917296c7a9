/*
 * Runs the analytics functions against fake reporters that record every callback, then checks what
 * reached each reporter and what reached the log. The functions work on shared state rather than
 * on an object, so a test installs its reporters and turns on their switches before it expects
 * ordinary events. Reporters are called on the file looper's thread, so a test makes its calls,
 * drains that looper, and only then reads the records. The two reporters differ in how default
 * parameters arrive: merged into the event's properties for the first, as a separate map for the
 * second.
 */
#include "xqt/analyser/analytics.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/crypto.h"

namespace {

using base::analytics::Properties;
using base::threading::LooperThread;

// One recorded callback. Fields a callback has no use for keep their defaults, and name holds its
// main text, sometimes joined from two arguments, as in "channel=web".
struct Call {
  std::string what;
  std::string name;
  Properties properties;
  Properties common;
  bool flag = false;
  std::string thread;
};

std::string ThreadName() {
  // Zero-filled, so a failed call that writes nothing gives an empty name.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// All callbacks go into one list, so their order across different callbacks can be checked too.
// There is no lock: the looper thread writes, and the test thread reads only after a drain.
class FakeReporter : public base::analytics::Analyser {
 public:
  std::vector<Call> calls;  // written on the file looper, read after a drain

  void OnInitialized() override { Add("OnInitialized"); }
  void SetUserId(const std::string& id) override { Add("SetUserId", id); }
  void SetSessionId(const std::string& id) override { Add("SetSessionId", id); }
  void SetVipLevel(const std::string& level) override { Add("SetVipLevel", level); }
  void SetAppId(const std::string& id) override { Add("SetAppId", id); }
  void SetClientIP(const std::string& address) override { Add("SetClientIP", address); }
  void LogEventWithCommonParams(const std::string& name,
                                const Properties& properties,
                                const Properties& common,
                                bool orvik) override {
    Add("LogEventWithCommonParams", name, properties, common, orvik);
  }
  void LogEventWithProperties(const std::string& name, const Properties& properties) override {
    Add("LogEventWithProperties", name, properties);
  }
  void LogQualityEventWithProperties(int64_t value,
                                     const std::string& name,
                                     const Properties& properties,
                                     const Properties& common) override {
    // The value is folded into the name, so event q with value 42 is recorded as "q=42".
    Add("LogQualityEventWithProperties", name + "=" + std::to_string(value), properties, common);
  }
  void SetDefaultParam(const Properties& all,
                       const std::string& key,
                       const std::string& value,
                       bool orvik) override {
    // The changed pair goes into name and the whole set of defaults into properties.
    Add("SetDefaultParam", key + "=" + value, all, {}, orvik);
  }
  void OnReportEnabled() override { Add("OnReportEnabled"); }

  // Returns copies in call order, so a result stays valid when later callbacks make the list grow.
  std::vector<Call> Named(const std::string& what) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.what == what)
        out.push_back(c);
    return out;
  }

 private:
  void Add(std::string what,
           std::string name = "",
           Properties properties = {},
           Properties common = {},
           bool flag = false) {
    // The thread name is taken here, inside the callback, so it names the thread that called the
    // reporter.
    calls.push_back({std::move(what), std::move(name), std::move(properties), std::move(common),
                     flag, ThreadName()});
  }
};

std::string Md5(const std::string& text) {
  return util::crypto::Md5(text.data(), static_cast<unsigned>(text.size()));
}

class AnalyticsTest : public xqt::testing::LooperFixture {
 protected:
  AnalyticsTest() : LooperFixture("xqt.test") {}
  void SetUp() override {
    LooperFixture::SetUp();
    first_ = std::make_shared<FakeReporter>();
    second_ = std::make_shared<FakeReporter>();
  }

  // Every task handed to the file looper before this has run.
  void Drain() {
    // Only tasks queued before this call are covered, so a test that makes further calls has to
    // drain again before it looks at their results.
    xqt::testing::RunOnLooper(LooperThread::FileLooper(), [] {});
  }

  // Matches any part of a line. A check that something is absent means little before a drain,
  // because a record not yet written looks the same as one never written.
  bool Logged(const std::string& text) {
    for (const std::string& line : log_.Messages())
      if (line.find(text) != std::string::npos)
        return true;
    return false;
  }

  xqt::testing::LogCapture log_;  // records reach it from the start of each test
  std::shared_ptr<FakeReporter> first_;
  std::shared_ptr<FakeReporter> second_;
};

TEST_F(AnalyticsTest, EventsReachTheFirstReporterOnTheFileLooperOnlyWhenSwitchedOn) {
  base::analytics::Initialize(first_);
  // The switch starts off. Turning it on afterwards does not bring this event back, so two events
  // are expected below, not three.
  base::analytics::LogEvent("dropped_while_off");
  base::analytics::SetOrvikLogEventReportEnable(true);
  base::analytics::LogEvent("e1");
  base::analytics::LogEvent("e2");
  Drain();

  ASSERT_FALSE(first_->calls.empty());
  EXPECT_EQ(first_->calls[0].what, "OnInitialized");
  auto events = first_->Named("LogEventWithProperties");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "e1");
  for (const Call& e : events) {
    // LogEvent was given no properties, so both entries were added on the way to the reporter.
    ASSERT_EQ(e.properties.size(), 2u);
    const std::string& id = e.properties.at("unique_report_id");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string& stamp = e.properties.at("log_timestamp");
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    // Milliseconds since 1970 pass this bound; seconds would be about a thousand times too small.
    EXPECT_GT(std::stoull(stamp), 1600000000000ull);
  }
  EXPECT_NE(events[0].properties.at("unique_report_id"),
            events[1].properties.at("unique_report_id"));
  for (const Call& c : first_->calls) {
    // Without this guard a name shorter than five characters would make the subtraction wrap
    // around, and substr would throw.
    ASSERT_GE(c.thread.size(), 5u);
    EXPECT_EQ(c.thread.substr(c.thread.size() - 5), ".file") << c.what;
  }
  EXPECT_TRUE(Logged("LogEvent event_name [e1]"));
}

TEST_F(AnalyticsTest, SecondReporterGetsCommonParamsAndTheFirstSwitch) {
  base::analytics::InitializeTavrinLogEventReport(second_);
  base::analytics::SetTavrinLogEventReportEnable(true);
  base::analytics::SetDefaultParam("channel", "web");
  base::analytics::LogEventWithProperty("e", "k", "v");
  base::analytics::SetClientIP("10.0.0.1");
  Drain();
  ASSERT_EQ(second_->Named("OnReportEnabled").size(), 1u);
  auto params = second_->Named("SetDefaultParam");
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].name, "channel=web");
  auto events = second_->Named("LogEventWithCommonParams");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties.at("k"), "v");
  EXPECT_EQ(events[0].properties.count("unique_report_id"), 1u);
  // The defaults are not merged into the event's own properties for this reporter; channel appears
  // only in the separate map checked next.
  EXPECT_EQ(events[0].properties.count("channel"), 0u);
  EXPECT_EQ(events[0].common, (Properties{{"channel", "web"}}));
  // The flag carries the first reporter's switch, which this test never turns on.
  EXPECT_FALSE(events[0].flag);
  EXPECT_EQ(second_->Named("SetClientIP").size(), 1u);
}

TEST_F(AnalyticsTest, SampleInterceptorSuppressesReportersAndLogLines) {
  base::analytics::Initialize(first_);
  base::analytics::InitializeTavrinLogEventReport(second_);
  base::analytics::SetOrvikLogEventReportEnable(true);
  base::analytics::SetTavrinLogEventReportEnable(true);
  base::analytics::SetSampleCheckInterceptor(
      [](const std::string& name, const Properties&) { return name == "sampled_out"; });
  base::analytics::LogEvent("sampled_out");
  base::analytics::LogEvent("kept");
  Drain();
  auto first_events = first_->Named("LogEventWithProperties");
  ASSERT_EQ(first_events.size(), 1u);
  EXPECT_EQ(first_events[0].name, "kept");
  EXPECT_EQ(second_->Named("LogEventWithCommonParams").size(), 1u);
  // The name is missing from the log as well, so the interceptor is asked before the event is
  // logged.
  EXPECT_FALSE(Logged("sampled_out"));
}

TEST_F(AnalyticsTest, EncryptedModeHidesIdentifyingValuesEverywhere) {
  base::analytics::Initialize(first_);
  base::analytics::InitializeTavrinLogEventReport(second_);
  base::analytics::SetOrvikLogEventReportEnable(true);
  base::analytics::SetTavrinLogEventReportEnable(true);
  // This default parameter is itself the switch for encrypted mode. It has to come before
  // device_id, which would otherwise be passed on and logged under the rules of plain mode.
  base::analytics::SetDefaultParam("encrypted", "1");
  base::analytics::SetDefaultParam("device_id", "secret-device");
  base::analytics::LogEventWithProperties(
      "e", Properties{{"client_ip", "192.168.1.20"}, {"tiny_id", ""}, {"openid", "secret-open"}});
  Drain();

  auto params = second_->Named("SetDefaultParam");
  ASSERT_EQ(params.size(), 2u);
  // Entry 0 is the "encrypted" pair, so device_id is entry 1, already hashed when the reporter
  // hears of it.
  EXPECT_EQ(params[1].name, "device_id=" + Md5("secret-device"));

  auto first_events = first_->Named("LogEventWithProperties");
  ASSERT_EQ(first_events.size(), 1u);
  const Properties& p = first_events[0].properties;
  EXPECT_EQ(p.at("device_id"), Md5("secret-device"));
  EXPECT_EQ(p.at("openid"), Md5("secret-open"));
  EXPECT_EQ(p.at("client_ip"), "192.168.1.0");
  EXPECT_EQ(p.at("tiny_id"), "");
  // Hiding works on the keys that are present and adds no entry for those that are not.
  EXPECT_EQ(p.count("imei"), 0u);
  EXPECT_EQ(p.at("encrypted"), "1");

  auto second_events = second_->Named("LogEventWithCommonParams");
  ASSERT_EQ(second_events.size(), 1u);
  EXPECT_EQ(second_events[0].properties.at("openid"), Md5("secret-open"));
  EXPECT_EQ(second_events[0].common.at("device_id"), Md5("secret-device"));

  // Neither the log nor any reporter saw the clear values.
  EXPECT_FALSE(Logged("secret-device"));
  EXPECT_FALSE(Logged("secret-open"));
  EXPECT_TRUE(Logged("set default param [device_id]:[" + Md5("secret-device") + "]"));

  base::analytics::SetDefaultParam("encrypted", "yes");  // anything but "1" turns it off
  base::analytics::LogEventWithProperty("plain", "openid", "visible");
  Drain();
  // The earlier encrypted event is in the list too, so back() picks the one sent after the mode
  // changed.
  EXPECT_EQ(first_->Named("LogEventWithProperties").back().properties.at("openid"), "visible");
}

// With encryption off the reporters get the values as given, and the log
// only masked forms; the user and session ids are masked in both modes.
TEST_F(AnalyticsTest, PlainModeLogsIdentifyingValuesMasked) {
  base::analytics::Initialize(first_);
  base::analytics::InitializeTavrinLogEventReport(second_);
  base::analytics::SetOrvikLogEventReportEnable(true);
  base::analytics::SetTavrinLogEventReportEnable(true);
  base::analytics::SetDefaultParam("device_id", "device-0123456789");
  base::analytics::SetDefaultParam("client_ip", "203.0.113.77");
  base::analytics::SetClientIP("198.51.100.23");
  base::analytics::SetUserId("user-0123456789");
  base::analytics::SetSessionId("session-0123456789");
  base::analytics::LogEventWithProperty("e", "imei", "imei-0123456789");
  Drain();  // the event's task reads the mode when it runs
  // Had the drain above been left out, the queued event could run after this call, and its imei
  // would reach the reporter hashed instead of as given.
  base::analytics::SetDefaultParam("encrypted", "1");
  base::analytics::SetUserId("user-9876543210");
  base::analytics::SetSessionId("session-9876543210");
  Drain();

  for (const char* clear :
       {"device-0123456789", "203.0.113.77", "198.51.100.23", "user-0123456789",
        "session-0123456789", "imei-0123456789", "user-9876543210", "session-9876543210"}) {
    EXPECT_FALSE(Logged(clear)) << clear;
  }
  EXPECT_TRUE(Logged("set default param [device_id]:[dev***789]"));
  EXPECT_TRUE(Logged("set default param [client_ip]:[203***.77]"));
  EXPECT_TRUE(Logged("198***.23"));
  EXPECT_TRUE(Logged("set user id use***789"));
  EXPECT_TRUE(Logged("set session id ses***789"));
  EXPECT_TRUE(Logged("LogEvent key [imei], value [ime***789]"));
  // This id was set in encrypted mode, yet the log shows the mask and not a hash.
  EXPECT_TRUE(Logged("set user id use***210"));
  EXPECT_TRUE(Logged("set session id ses***210"));

  // What the reporters receive is unchanged.
  auto params = second_->Named("SetDefaultParam");
  // A lower bound, because the later "encrypted" pair is recorded as a further entry.
  ASSERT_GE(params.size(), 2u);
  EXPECT_EQ(params[0].name, "device_id=device-0123456789");
  EXPECT_EQ(params[1].name, "client_ip=203.0.113.77");
  ASSERT_EQ(second_->Named("SetClientIP").size(), 1u);
  EXPECT_EQ(second_->Named("SetClientIP")[0].name, "198.51.100.23");
  auto users = first_->Named("SetUserId");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].name, "user-0123456789");
  EXPECT_EQ(first_->Named("SetSessionId").at(0).name, "session-0123456789");
  auto events = first_->Named("LogEventWithProperties");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties.at("imei"), "imei-0123456789");
  // The event itself named only imei; device_id was merged in from the defaults.
  EXPECT_EQ(events[0].properties.at("device_id"), "device-0123456789");
}

TEST_F(AnalyticsTest, FirstReporterGetsHiddenValuesEvenWithoutDefaults) {
  base::analytics::Initialize(first_);
  base::analytics::InitializeTavrinLogEventReport(second_);
  base::analytics::SetOrvikLogEventReportEnable(true);
  base::analytics::SetDefaultParam("encrypted", "1");
  base::analytics::UninitializeTavrinLogEventReport();  // the defaults go with it
  base::analytics::LogEventWithProperty("e", "imei", "123456");
  Drain();
  auto events = first_->Named("LogEventWithProperties");
  ASSERT_EQ(events.size(), 1u);
  // The mode is kept apart from the default parameters. Removing the second reporter drops the
  // "encrypted" entry, as the next check shows, but values are still hashed.
  EXPECT_EQ(events[0].properties.at("imei"), Md5("123456"));
  EXPECT_EQ(events[0].properties.count("encrypted"), 0u);
}

TEST_F(AnalyticsTest, ExperimentIdsAndImpressions) {
  base::analytics::UpdateExprimentId("0");  // before any install: nothing
  base::analytics::Initialize(first_);
  Drain();
  base::analytics::SetOrvikLogEventReportEnable(true);
  base::analytics::UpdateExprimentId("1");
  base::analytics::UpdateExprimentId("2");
  base::analytics::UpdateExprimentId("1");
  // An empty id is logged and sends nothing, so the call after it produces the only event.
  base::analytics::ActiveABTest("", "3");
  base::analytics::ActiveABTest("7", "3");
  Drain();
  EXPECT_TRUE(Logged("empty experiment id or version. id[], version[3]"));
  auto events = first_->Named("LogEventWithProperties");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ynd_expimpression");
  const Properties& p = events[0].properties;
  EXPECT_EQ(p.at("A137"), "0");
  // The different inputs 7 and 3 show which key carries the experiment id and which the version.
  EXPECT_EQ(p.at("A148"), "7");
  EXPECT_EQ(p.at("A149"), "3");
  // Ids keep the order of their first arrival and repeats are dropped: 1, 2, 1 leaves _1_2_, and
  // activating 7 adds it at the end. The 0 given before the install is not in it.
  EXPECT_EQ(p.at("expriment_id_list"), "_1_2_7_");
}

TEST_F(AnalyticsTest, UninstallingTheFirstKeepsTheSecondWithEmptyCommonParams) {
  base::analytics::Initialize(first_);
  base::analytics::InitializeTavrinLogEventReport(second_);
  base::analytics::SetTavrinLogEventReportEnable(true);
  base::analytics::SetDefaultParam("channel", "web");
  base::analytics::Uninitialize();
  base::analytics::LogEvent("after");
  Drain();
  auto events = second_->Named("LogEventWithCommonParams");
  ASSERT_EQ(events.size(), 1u);
  // Removing the first reporter also clears the defaults, so channel is gone, while the second
  // reporter and its switch stay in place.
  EXPECT_TRUE(events[0].common.empty());
}

TEST_F(AnalyticsTest, QualityEventsGoToTheFirstReporterRegardlessOfItsSwitch) {
  base::analytics::Initialize(first_);
  base::analytics::InitializeTavrinLogEventReport(second_);
  base::analytics::SetTavrinLogEventReportEnable(true);
  // The first reporter's switch is never turned on here, and the second's is. The event still goes
  // to the first alone.
  base::analytics::LogQualityEventWithProperties("q", 42, Properties{{"a", "b"}});
  Drain();
  auto quality = first_->Named("LogQualityEventWithProperties");
  ASSERT_EQ(quality.size(), 1u);
  EXPECT_EQ(quality[0].name, "q=42");
  // Exactly the caller's properties: for quality events the generated id and time stamp go into
  // the common map, not in here as they do for ordinary events.
  EXPECT_EQ(quality[0].properties, (Properties{{"a", "b"}}));
  EXPECT_EQ(quality[0].common.count("unique_report_id"), 1u);
  EXPECT_EQ(quality[0].common.count("log_timestamp"), 1u);
  EXPECT_TRUE(second_->Named("LogQualityEventWithProperties").empty());
  EXPECT_TRUE(Logged("[JOL REPORT] [q]"));
}

TEST_F(AnalyticsTest, InstallRefusesNullAndASecondReporter) {
  base::analytics::Initialize(nullptr);
  base::analytics::Initialize(first_);
  Drain();
  auto other = std::make_shared<FakeReporter>();
  // A second install does not replace the first. It leaves a log line, and later events and ids
  // keep going to the reporter already there.
  base::analytics::Initialize(other);
  base::analytics::SetOrvikLogEventReportEnable(true);
  base::analytics::LogEvent("e");
  base::analytics::SetUserId("u1");
  Drain();
  EXPECT_TRUE(Logged("s_analyser is nullptr"));
  EXPECT_TRUE(Logged("s_analyser is not nullptr"));
  EXPECT_TRUE(other->calls.empty());
  EXPECT_EQ(first_->Named("LogEventWithProperties").size(), 1u);
  ASSERT_EQ(first_->Named("SetUserId").size(), 1u);
  // The id u1 is too short to show three characters at each end, so only its last one remains.
  EXPECT_TRUE(Logged("set user id ***1"));  // masked, as every id in the log
}

TEST_F(AnalyticsTest, TwoPropertyTemplateTakesTextsAndNumbers) {
  base::analytics::Initialize(first_);
  base::analytics::SetOrvikLogEventReportEnable(true);
  const char* null_text = nullptr;
  // A null char pointer is taken as empty text, so b is still present with the value "".
  base::analytics::LogEventWith2Properties("e", "a", "literal", "b", null_text);
  base::analytics::LogEventWith2Properties("e", "n", 5, "same", std::string("x"));
  // When both keys are the same the later pair wins, leaving one k with the value "second".
  base::analytics::LogEventWith2Properties("e", "k", "first", "k", "second");
  Drain();
  auto events = first_->Named("LogEventWithProperties");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].properties.at("a"), "literal");
  EXPECT_EQ(events[0].properties.at("b"), "");
  EXPECT_EQ(events[1].properties.at("n"), "5");
  EXPECT_EQ(events[2].properties.at("k"), "second");
}

}  // namespace
