/*
 * Checks how a pair of DNS resolvers is scheduled: which one is asked first, when a failed lookup
 * is tried again, and what is remembered about each. The choice rests on failure counts per host
 * in a process-wide record cache, so the fixture empties that cache around each test. A test seeds
 * the counts, scripts the replies of two fake resolvers, runs one lookup on the io looper, and
 * then compares the answer, the number of times each resolver was asked and the counts left
 * behind. Other cases cover time-outs, an absent resolver, cancelling and a network change.
 */
#include "core/net/dual_dns_resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/net/dns_request_record.h"
#include "platform/fact_store.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/scripted_dns_resolver.h"
#include "tests/support/platform/fake_connectivity_source.h"
#include "xqt/net/connection_types.h"
#include "xqt/utils/network_info.h"

namespace base::net {
namespace {

using xqt::testing::DnsAnswer;
using xqt::testing::Latch;
using xqt::testing::ScriptedDnsResolver;
using Reply = ScriptedDnsResolver::Reply;

constexpr char kHost[] = "dual.example";

class DualDnsResolverTest : public xqt::testing::LooperFixture {
 protected:
  DualDnsResolverTest() : LooperFixture("dd") {}
  void SetUp() override {
    LooperFixture::SetUp();
    records_->Clear();
  }
  void TearDown() override {
    // Queued tasks may still write records, so they are run to the end before the records are
    // cleared; the other way round, a late failure could leak into the next test.
    RunOnIo([] {});
    records_->Clear();
    LooperFixture::TearDown();
  }
  std::shared_ptr<DnsAnswer> Resolve(const std::shared_ptr<DnsResolver>& resolver,
                                     uint64_t timeout_ms = 8000) {
    auto answer = std::make_shared<DnsAnswer>();
    auto latch = std::make_shared<Latch>(1);
    auto request = xqt::testing::RecordingDnsRequest(kHost, timeout_ms, io_, answer, latch);
    RunOnIo([&] { resolver->Lookup(request); });
    EXPECT_TRUE(latch->Wait());
    // The latch opens inside the callback. One more looper task lets the code around that callback
    // finish before the counts are read.
    RunOnIo([] {});
    return answer;
  }
  // Seeds the records as if `times` lookups of kHost had failed on the resolver of that type; each
  // call adds one to its count.
  void Fail(int type, int times) {
    for (int i = 0; i < times; ++i)
      records_->SaveOrUpdateRequestRecord(kHost, type, true, "t");
  }

  DnsRequestRecordCache* records_ = DnsRequestRecordCache::GetInstance();
  std::shared_ptr<ScriptedDnsResolver> primary_ = std::make_shared<ScriptedDnsResolver>();
  std::shared_ptr<ScriptedDnsResolver> secondary_ = std::make_shared<ScriptedDnsResolver>();
  // Members are initialised in declaration order, so this one must stay below the two resolvers it
  // is built from.
  std::shared_ptr<DnsResolver> dual_ = CreateDnsScheduler(primary_, secondary_);
};

TEST_F(DualDnsResolverTest, ChoiceRetryAndRecords) {
  // A lookup goes to the secondary only if the primary has more failures: 1 against 1 stays with
  // the primary, 2 against 1 moves. A failure adds one to the count of the resolver asked, a
  // success takes one off but not below zero. The retry chooses again with the new counts, so with
  // 0 and 3 a primary failure makes it 1 against 3 and the primary is asked a second time; its
  // success brings it back to 0.
  const struct {
    const char* name;
    uint64_t primary_failed_before;
    uint64_t secondary_failed_before;
    std::vector<Reply> primary;
    std::vector<Reply> secondary;
    size_t primary_asked;
    size_t secondary_asked;
    int error;
    std::vector<std::string> ips;
    // The counts expected afterwards include both attempts. When the primary fails and the
    // secondary is then cancelled, each ends at 1.
    uint64_t primary_failed_after;
    uint64_t secondary_failed_after;
  } cases[] = {
      {"no records: the primary answers",
       0,
       0,
       {ScriptedDnsResolver::Ok({"10.0.0.1"})},
       {},
       1,
       0,
       0,
       {"10.0.0.1"},
       0,
       0},
      {"a tie keeps the primary; its success takes its count down",
       1,
       1,
       {ScriptedDnsResolver::Ok({"10.0.0.1"})},
       {},
       1,
       0,
       0,
       {"10.0.0.1"},
       0,
       1},
      {"more primary failures choose the secondary",
       2,
       1,
       {},
       {ScriptedDnsResolver::Ok({"10.0.0.2"})},
       0,
       1,
       0,
       {"10.0.0.2"},
       2,
       0},
      {"a primary failure retries on the secondary",
       0,
       0,
       {ScriptedDnsResolver::Fail(kConnDnsFailed)},
       {ScriptedDnsResolver::Ok({"10.0.0.2"})},
       1,
       1,
       0,
       {"10.0.0.2"},
       1,
       0},
      {"the retry's answer is delivered whatever it is",
       0,
       0,
       {ScriptedDnsResolver::Fail(kConnDnsFailed)},
       {ScriptedDnsResolver::Fail(kConnDnsCancelled)},
       1,
       1,
       kConnDnsCancelled,
       {},
       1,
       1},
      {"a secondary that failed more makes the retry ask the primary again",
       0,
       3,
       {ScriptedDnsResolver::Fail(kConnDnsFailed), ScriptedDnsResolver::Ok({"10.0.0.1"})},
       {},
       2,
       0,
       0,
       {"10.0.0.1"},
       0,
       3},
      {"a time-out is delivered without a retry",
       0,
       0,
       {ScriptedDnsResolver::Fail(kConnDnsTimeout)},
       {ScriptedDnsResolver::Ok({"10.0.0.2"})},
       1,
       0,
       kConnDnsTimeout,
       {},
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records_->Clear();
    Fail(kDnsTypePrimary, static_cast<int>(c.primary_failed_before));
    Fail(kDnsTypeSecondary, static_cast<int>(c.secondary_failed_before));
    auto primary = std::make_shared<ScriptedDnsResolver>();
    auto secondary = std::make_shared<ScriptedDnsResolver>();
    // Replies are used up in the order they are scripted, one for each lookup. The case that asks
    // the primary twice relies on this: the failure comes first, then the success.
    for (const Reply& reply : c.primary)
      primary->Script(kHost, reply);
    for (const Reply& reply : c.secondary)
      secondary->Script(kHost, reply);
    auto answer = Resolve(CreateDnsScheduler(primary, secondary));
    EXPECT_EQ(answer->calls, 1);
    EXPECT_TRUE(answer->on_looper);
    EXPECT_EQ(answer->error, c.error);
    EXPECT_EQ(answer->ips, c.ips);
    EXPECT_EQ(primary->lookups(), c.primary_asked);
    EXPECT_EQ(secondary->lookups(), c.secondary_asked);
    DnsRequestRecord record = records_->GetRecord(kHost);
    EXPECT_EQ(record.primary_failed_count, c.primary_failed_after);
    EXPECT_EQ(record.secondary_failed_count, c.secondary_failed_after);
  }
}

TEST_F(DualDnsResolverTest, TheRetryArmsAFreshTimeOut) {
  xqt::testing::LogCapture log;
  primary_->Script(kHost, ScriptedDnsResolver::Fail(kConnDnsFailed));
  secondary_->Script(kHost, ScriptedDnsResolver::Hold());
  // The primary fails at once and the secondary holds its request, so just a timer armed for the
  // second attempt can end this wait. The time-out is charged to the secondary, the resolver being
  // asked at that moment.
  auto answer = Resolve(dual_, 3000);  // the secondary never answers
  EXPECT_EQ(answer->calls, 1);
  EXPECT_EQ(answer->error, kConnDnsTimeout);
  EXPECT_EQ(records_->GetRecord(kHost).secondary_failed_count, 1u);
  EXPECT_EQ(log.Count(6, "round = 1,dns_type = 1 [[tag]]"), 1);
  EXPECT_EQ(log.Count(6, "Use next one dns resolver: error = -118"), 1);
  secondary_->Release(0, ScriptedDnsResolver::Ok({"10.0.0.2"}));  // late: heard by nobody
  RunOnIo([] {});
  EXPECT_EQ(answer->calls, 1);
}

TEST_F(DualDnsResolverTest, TheCallersTimeOutInTheFirstAttemptIsRecordedAndDelivered) {
  // With the primary holding the request, the time-out falls into the first attempt. It counts as
  // a primary failure, but the caller's time is used up, so the secondary is not asked.
  primary_->Script(kHost, ScriptedDnsResolver::Hold());
  auto answer = Resolve(dual_, 3000);
  EXPECT_EQ(answer->calls, 1);
  EXPECT_EQ(answer->error, kConnDnsTimeout);
  EXPECT_EQ(records_->GetRecord(kHost).primary_failed_count, 1u);
  EXPECT_EQ(secondary_->lookups(), 0u);
}

TEST_F(DualDnsResolverTest, AMissingResolverFailsAndTheRetryGoesToTheOther) {
  xqt::testing::LogCapture log;
  secondary_->Script(kHost, ScriptedDnsResolver::Ok({"10.0.0.2"}));
  // An absent primary behaves like one that fails: the attempt is recorded against it and the
  // retry, now at 1 against 0, goes to the secondary. With both absent the retry fails too, and
  // the caller still gets one answer.
  auto half = CreateDnsScheduler(nullptr, secondary_);
  EXPECT_EQ(log.Count(1, "primary is nullptr, 1 secondary is nullptr, 0"), 1);
  auto answer = Resolve(half);
  EXPECT_EQ(answer->error, 0);
  EXPECT_EQ(answer->ips, std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(records_->GetRecord(kHost).primary_failed_count, 1u);

  records_->Clear();
  auto none = CreateDnsScheduler(nullptr, nullptr);
  auto failed = Resolve(none);
  EXPECT_EQ(failed->calls, 1);
  EXPECT_EQ(failed->error, kConnDnsFailed);
  none->MarkAddress(kHost, "10.0.0.1", false);  // nothing to tell, nothing to crash
}

TEST_F(DualDnsResolverTest, MarkAndCancelGoToBoth) {
  dual_->MarkAddress(kHost, "10.0.0.1", false);
  EXPECT_EQ(primary_->marked().size(), 1u);
  EXPECT_EQ(secondary_->marked().size(), 1u);
  auto answer = std::make_shared<DnsAnswer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = xqt::testing::RecordingDnsRequest(kHost, 8000, io_, answer, latch);
  // Both calls run in one task, so the lookup is still open when it is cancelled. Cancel goes to
  // both resolvers although just the primary was asked. The reply released afterwards must find no
  // callback.
  RunOnIo([&] {
    dual_->Lookup(request);
    dual_->Cancel(request);
  });
  EXPECT_EQ(primary_->cancels(), 1);
  EXPECT_EQ(secondary_->cancels(), 1);
  primary_->Release(0, ScriptedDnsResolver::Ok({"10.0.0.1"}));
  RunOnIo([] {});
  EXPECT_EQ(answer->calls, 0);
}

TEST_F(DualDnsResolverTest, ANetworkChangeSendsTheNextLookupToThePrimaryAgain) {
  auto fake = std::make_shared<xqt::testing::FakeConnectivityController>();
  // The fake has to be in place before the adapter is initialised; the end of the test undoes both
  // in reverse order.
  xqt::testing::FakeConnectivityController::Install(fake);
  util::networkinfo::InitializeNetworkAdapter();
  primary_->Script(kHost, ScriptedDnsResolver::Ok({"10.0.0.1"}));
  secondary_->Script(kHost, ScriptedDnsResolver::Ok({"10.0.0.2"}));
  // Two failures against none send the first lookup to the secondary. After the network change the
  // old counts no longer apply, the two are level again, and the primary is asked.
  Fail(kDnsTypePrimary, 2);
  EXPECT_EQ(Resolve(dual_)->ips, std::vector<std::string>{"10.0.0.2"});
  ASSERT_TRUE(fake->Change(false));
  EXPECT_EQ(Resolve(dual_)->ips, std::vector<std::string>{"10.0.0.1"});
  util::networkinfo::UninitializeNetworkAdapter();
  xqt::testing::FakeConnectivityController::Uninstall();
  xqt::platform::ResetFacts();
}

}  // namespace
}  // namespace base::net
