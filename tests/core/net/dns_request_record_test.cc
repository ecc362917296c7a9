/*
 * Checks the per-host failure counts that decide which of two DNS resolvers to use next. An
 * outcome raises or lowers the count of the resolver it came from, and the secondary is chosen
 * only while the primary has strictly more failures. The number of hosts is bounded, overlong
 * names are ignored, and a network change wipes everything, since failures on one network say
 * little about the next. Most tests use a cache of their own; one goes through the shared
 * instance.
 */
#include "core/net/dns_request_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fact_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "tests/support/platform/fake_connectivity_source.h"
#include "xqt/utils/network_info.h"

namespace base::net {
namespace {

// Outcomes as (dns type, failed), applied in order.
struct Outcome {
  int type;
  bool failed;
};

TEST(DnsRequestRecordTest, TheResolverThatFailedLessIsChosen) {
  const struct {
    const char* name;
    std::vector<Outcome> outcomes;
    // The counts are unsigned, so a success at 0 must not subtract: the count would wrap to a huge
    // number and turn the choice around.
    uint64_t primary;
    uint64_t secondary;
    int chosen;
  } cases[] = {
      {"no outcome", {}, 0, 0, kDnsTypePrimary},
      {"primary failed twice, secondary once",
       {{0, true}, {0, true}, {1, true}},
       2,
       1,
       kDnsTypeSecondary},
      {"then one primary success",
       {{0, true}, {0, true}, {1, true}, {0, false}},
       1,
       1,
       kDnsTypePrimary},  // a tie keeps the primary
      {"a success at 0 stays at 0", {{0, false}, {1, false}}, 0, 0, kDnsTypePrimary},
      {"secondary failures alone", {{1, true}, {1, true}}, 0, 2, kDnsTypePrimary},
  };
  for (const auto& c : cases) {
    // A new cache for each row, as all rows use the host "h" and counts would add up across them.
    DnsRequestRecordCache records;
    for (const Outcome& outcome : c.outcomes)
      records.SaveOrUpdateRequestRecord("h", outcome.type, outcome.failed, "t");
    // In the second row the counts are 2 and 1, so the secondary is chosen. The success added in
    // the third lowers the primary to 1, and the tie goes back to it.
    DnsRequestRecord record = records.GetRecord("h");
    EXPECT_EQ(record.primary_failed_count, c.primary) << c.name;
    EXPECT_EQ(record.secondary_failed_count, c.secondary) << c.name;
    EXPECT_EQ(records.GetDnsType("h"), c.chosen) << c.name;
    // Checked after the reads above: asking about an unknown host does not create a record for it.
    EXPECT_EQ(records.HostCount(), c.outcomes.empty() ? 0u : 1u) << c.name;
  }
}

TEST(DnsRequestRecordTest, AnUpdateIsLogged) {
  xqt::testing::LogCapture log;
  DnsRequestRecordCache records;
  records.SaveOrUpdateRequestRecord("log.example", 1, true, "conn7");
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "Update dns request record"),
            std::vector<std::string>{"6 Update dns request record , host = log.example, "
                                     "DnsType = 1, failed = 1, connection_id = conn7"});
}

TEST(DnsRequestRecordTest, RecordsAreBoundedDroppingTheLeastRecentlyUpdatedHost) {
  DnsRequestRecordCache records;
  ASSERT_EQ(records.MaxHosts(), DnsRequestRecordCache::kDefaultMaxHosts);
  // A bound of 0 is refused and the default stays, as the fill below relies on it.
  EXPECT_FALSE(records.SetMaxHosts(0));
  // The bound plus one host: the first, never touched again, goes.
  records.SaveOrUpdateRequestRecord("first", kDnsTypePrimary, true, "t");
  records.SaveOrUpdateRequestRecord("kept", kDnsTypePrimary, true, "t");
  // Starts at 2 because "first" and "kept" already take two places, so the loop ends with the
  // cache exactly full.
  for (size_t i = 2; i < DnsRequestRecordCache::kDefaultMaxHosts; ++i)
    records.SaveOrUpdateRequestRecord("h" + std::to_string(i), kDnsTypePrimary, false, "t");
  EXPECT_EQ(records.HostCount(), DnsRequestRecordCache::kDefaultMaxHosts);
  // The success leaves the counts at 1 and 0, so the choice does not change. What it does is renew
  // the host, leaving "first" as the one to be dropped.
  records.SaveOrUpdateRequestRecord("kept", kDnsTypeSecondary, false, "t");  // a use
  records.SaveOrUpdateRequestRecord("one-too-many", kDnsTypePrimary, true, "t");
  EXPECT_EQ(records.HostCount(), DnsRequestRecordCache::kDefaultMaxHosts);
  // A dropped host is treated like one never seen: zero counts and the primary resolver.
  EXPECT_EQ(records.GetDnsType("first"), kDnsTypePrimary);
  EXPECT_EQ(records.GetRecord("first").primary_failed_count, 0u);
  EXPECT_EQ(records.GetDnsType("kept"), kDnsTypeSecondary);
  EXPECT_EQ(records.GetDnsType("one-too-many"), kDnsTypeSecondary);
  // Lowering the bound drops the oldest at once.
  ASSERT_TRUE(records.SetMaxHosts(2));
  // The two survivors are the hosts updated last.
  EXPECT_EQ(records.HostCount(), 2u);
  EXPECT_EQ(records.GetDnsType("kept"), kDnsTypeSecondary);
  EXPECT_EQ(records.GetDnsType("one-too-many"), kDnsTypeSecondary);
}

TEST(DnsRequestRecordTest, AHostNameBeyondTheLongestDnsNameGetsNoRecord) {
  xqt::testing::LogCapture log;
  DnsRequestRecordCache records;
  const std::string longest(InetAddressCache::kMaxHostLength, 'a');
  // One byte over the limit. The longest allowed name is 255 bytes, which is why the warning below
  // speaks of 256.
  const std::string too_long(InetAddressCache::kMaxHostLength + 1, 'a');
  records.SaveOrUpdateRequestRecord(longest, kDnsTypePrimary, true, "t");
  records.SaveOrUpdateRequestRecord(too_long, kDnsTypePrimary, true, "t");
  EXPECT_EQ(records.HostCount(), 1u);
  EXPECT_EQ(records.GetDnsType(longest), kDnsTypeSecondary);
  EXPECT_EQ(records.GetDnsType(too_long), kDnsTypePrimary);
  EXPECT_EQ(log.Count(3, "host name too long for a dns request record: 256 bytes"), 1);
}

// Drives network changes through the fake connectivity source.
class DnsRequestRecordNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake has to be in place before a test initializes the network adapter, so that the
    // adapter finds it.
    fake_ = std::make_shared<xqt::testing::FakeConnectivityController>();
    xqt::testing::FakeConnectivityController::Install(fake_);
  }
  void TearDown() override {
    // Undoes the setup in reverse: the adapter stops using the fake before the fake is removed,
    // and the stored facts are reset last.
    util::networkinfo::UninitializeNetworkAdapter();
    xqt::testing::FakeConnectivityController::Uninstall();
    xqt::platform::ResetFacts();
  }
  std::shared_ptr<xqt::testing::FakeConnectivityController> fake_;
};

TEST_F(DnsRequestRecordNetworkTest, EveryNetworkChangeForgetsAllRecords) {
  xqt::testing::LogCapture log;
  // Made before the network manager exists: it joins once there is one.
  DnsRequestRecordCache records;
  util::networkinfo::InitializeNetworkAdapter();
  // Losing the network and getting it back are both changes, and either one has to clear the
  // records.
  for (const bool connected : {false, true}) {
    records.SaveOrUpdateRequestRecord("a", kDnsTypePrimary, true, "t");
    records.SaveOrUpdateRequestRecord("b", kDnsTypePrimary, true, "t");
    // Makes sure there is something to forget, as the checks after the change would also hold for
    // an empty cache.
    ASSERT_EQ(records.GetDnsType("a"), kDnsTypeSecondary);
    ASSERT_TRUE(fake_->Change(connected));
    EXPECT_EQ(records.HostCount(), 0u) << connected;
    EXPECT_EQ(records.GetDnsType("a"), kDnsTypePrimary);
    EXPECT_EQ(records.GetDnsType("b"), kDnsTypePrimary);
  }
  EXPECT_GE(xqt::testing::LogLinesContaining(log, "Clear records").size(), 2u);

  // A manager made anew lists nobody: the records join it again.
  util::networkinfo::UninitializeNetworkAdapter();
  util::networkinfo::InitializeNetworkAdapter();
  records.SaveOrUpdateRequestRecord("a", kDnsTypePrimary, true, "t");
  // Shows that the records did not stay tied to the first manager: a change reported through the
  // second one clears them too.
  ASSERT_TRUE(fake_->Change(false));
  EXPECT_EQ(records.HostCount(), 0u);
}

TEST_F(DnsRequestRecordNetworkTest, TheSharedRecordsListenToo) {
  util::networkinfo::InitializeNetworkAdapter();
  DnsRequestRecordCache* records = DnsRequestRecordCache::GetInstance();
  ASSERT_EQ(records, DnsRequestRecordCache::GetInstance());
  // The shared records outlive this test, so it uses a host name of its own and checks that host
  // rather than the total count.
  records->SaveOrUpdateRequestRecord("shared.example", kDnsTypePrimary, true, "t");
  ASSERT_EQ(records->GetDnsType("shared.example"), kDnsTypeSecondary);
  ASSERT_TRUE(fake_->Change(false));
  EXPECT_EQ(records->GetDnsType("shared.example"), kDnsTypePrimary);
}

}  // namespace
}  // namespace base::net
