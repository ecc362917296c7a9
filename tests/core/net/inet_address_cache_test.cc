/*
 * Checks the per-host address cache through its public calls: each test fills a cache, then reads
 * back the address at the front of a host's list. Since a lookup shows just that front entry, the
 * tests remove it to bring the next one into view and so prove the order of the rest. Lookups also
 * count as use for eviction, so the order of reads matters in the bound test. The last test works
 * on the process-wide instance and empties it at the end; the others build their own cache.
 */
#include "core/net/inet_address_cache_impl.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "xqt/net/inet_address.h"
#include "xqt/utils/time_utils.h"

namespace base::net {
namespace {

// The fixed timestamp of 1 keeps results independent of the clock and makes a later refresh
// visible.
InetAddress Address(const std::string& ip, int64_t ttl = 86400000, int64_t timestamp = 1) {
  InetAddress address;
  address.ip = ip;
  address.ttl = ttl;
  address.timestamp = timestamp;
  return address;
}

TEST(InetAddressTest, DefaultsAndEqualityByIpOnly) {
  const int64_t before = static_cast<int64_t>(util::time::GetTimestampMsec());
  InetAddress address;
  EXPECT_TRUE(address.ip.empty());
  EXPECT_FALSE(address.ttl_enabled);
  EXPECT_EQ(address.ttl, 86400000);
  EXPECT_GE(address.timestamp, before);
  EXPECT_EQ(Address("10.0.0.1", 5), Address("10.0.0.1", 7));
  EXPECT_NE(Address("10.0.0.1"), Address("10.0.0.2"));
}

TEST(InetAddressCacheTest, UnknownHostGivesTheLoadTimeDefaultAndLeavesNoEntry) {
  InetAddressCacheImpl cache;
  std::unique_ptr<InetAddress> address = cache.GetAddress("unknown.example");
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(address->ip.empty());
  EXPECT_EQ(address->ttl, 86400000);
  // A miss carries the timestamp of the shared default, not the time of the lookup.
  EXPECT_EQ(address->timestamp, DefaultInetAddress().timestamp);
  // Neither the failed lookup above nor a removal for an unknown host may create an entry, so the
  // count stays 0.
  cache.RemoveAddress("other.example", "10.0.0.1");
  EXPECT_EQ(cache.HostCount(), 0u);
}

TEST(InetAddressCacheTest, VectorsAreAddedLastToFirst) {
  InetAddressCacheImpl cache;
  cache.SetAddresses("h", {Address("a"), Address("b")});
  EXPECT_EQ(cache.GetAddress("h")->ip, "b");
  cache.SetAddresses("h", {Address("x"), Address("y"), Address("z")});
  EXPECT_EQ(cache.GetAddress("h")->ip, "z");  // emptied first
  // The list is now z, y, x with a and b gone, so removing z must bring up y.
  cache.RemoveAddress("h", "z");
  EXPECT_EQ(cache.GetAddress("h")->ip, "y");
  cache.RemoveAddress("h", "not-there");
  EXPECT_EQ(cache.GetAddress("h")->ip, "y");
}

TEST(InetAddressCacheTest, UpdateRefreshesKnownAddressesInPlace) {
  InetAddressCacheImpl cache;
  cache.SetAddresses("h", {Address("b", 100, 1), Address("a", 100, 1)});  // list a, b
  // The match is by ip: a takes ttl 5 and timestamp 9 where it stands, b stays although the update
  // omits it, and c is appended, giving a, b, c.
  cache.UpdateAddresses("h", {Address("a", 5, 9), Address("c", 6, 9)});
  std::unique_ptr<InetAddress> first = cache.GetAddress("h");
  EXPECT_EQ(first->ip, "a");  // order kept
  EXPECT_EQ(first->ttl, 5);
  EXPECT_EQ(first->timestamp, 9);
  cache.RemoveAddress("h", "a");
  EXPECT_EQ(cache.GetAddress("h")->ip, "b");  // b kept, c went last
  cache.RemoveAddress("h", "b");
  EXPECT_EQ(cache.GetAddress("h")->ip, "c");
}

TEST(InetAddressCacheTest, AddAddressStampsNowWithZeroTtl) {
  InetAddressCacheImpl cache;
  const int64_t before = static_cast<int64_t>(util::time::GetTimestampMsec());
  cache.AddAddress("h", "10.1.1.1");
  std::unique_ptr<InetAddress> address = cache.GetAddress("h");
  EXPECT_EQ(address->ip, "10.1.1.1");
  EXPECT_EQ(address->ttl, 0);
  EXPECT_GE(address->timestamp, before);
}

TEST(InetAddressCacheTest, EmptyIpIsRefusedWithALogLine) {
  xqt::testing::LogCapture log;
  InetAddressCacheImpl cache;
  cache.AddAddress("h", "");
  EXPECT_TRUE(cache.GetAddress("h")->ip.empty());
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "h: invalid ip: ").size(), 1u);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "h: invalid ip: ")[0].substr(0, 2), "3 ");
}

TEST(InetAddressCacheTest, IsBoundedAndDropsTheLeastRecentlyUsedHost) {
  InetAddressCacheImpl cache;
  EXPECT_EQ(cache.MaxHosts(), InetAddressCache::kDefaultMaxHosts);
  EXPECT_FALSE(cache.SetMaxHosts(0));
  ASSERT_TRUE(cache.SetMaxHosts(2));
  cache.AddAddress("one", "10.0.0.1");
  cache.AddAddress("two", "10.0.0.2");
  // Without this read "one" would be the oldest and the next add would evict it.
  EXPECT_EQ(cache.GetAddress("one")->ip, "10.0.0.1");  // "two" is now the oldest
  cache.AddAddress("three", "10.0.0.3");
  EXPECT_EQ(cache.HostCount(), 2u);
  EXPECT_TRUE(cache.GetAddress("two")->ip.empty());
  // These two reads leave "one" older than "three", which decides who survives when the bound
  // drops to 1.
  EXPECT_EQ(cache.GetAddress("one")->ip, "10.0.0.1");
  EXPECT_EQ(cache.GetAddress("three")->ip, "10.0.0.3");
  // Lowering the bound drops the oldest at once.
  ASSERT_TRUE(cache.SetMaxHosts(1));
  EXPECT_EQ(cache.HostCount(), 1u);
  EXPECT_EQ(cache.GetAddress("three")->ip, "10.0.0.3");
}

TEST(InetAddressCacheTest, AHostNameBeyondTheLongestDnsNameIsNotStored) {
  xqt::testing::LogCapture log;
  InetAddressCacheImpl cache;
  const std::string longest(InetAddressCache::kMaxHostLength, 'a');
  const std::string too_long(InetAddressCache::kMaxHostLength + 1, 'a');
  cache.AddAddress(longest, "10.0.0.1");
  cache.AddAddress(too_long, "10.0.0.2");
  cache.SetAddresses(too_long, {Address("10.0.0.3")});
  cache.UpdateAddresses(too_long, {Address("10.0.0.4")});
  EXPECT_EQ(cache.HostCount(), 1u);
  EXPECT_EQ(cache.GetAddress(longest)->ip, "10.0.0.1");
  EXPECT_TRUE(cache.GetAddress(too_long)->ip.empty());
  // One line for each of the three refused writes; the lookup of the same name adds none.
  EXPECT_EQ(log.Count(3, "host name too long for the address cache: 256 bytes"), 3);
}

TEST(InetAddressCacheTest, DefaultBoundHoldsManyHostsAndClearEmptiesAll) {
  InetAddressCache* cache = InetAddressCache::GetInstance();
  ASSERT_EQ(cache, InetAddressCache::GetInstance());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([cache, t] {
      for (int i = 0; i < 500; ++i) {
        std::string host = "h" + std::to_string(t) + "_" + std::to_string(i);
        cache->AddAddress(host, "10.0.0.1");
        // A lookup updates the recency order too, so the threads contend on reads as well as on
        // adds.
        cache->GetAddress(host);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // 4 threads times 500 distinct names gives 2000, which holds only if the shared instance started
  // empty and its bound is at least that large.
  EXPECT_EQ(cache->HostCount(), 2000u);
  xqt::testing::LogCapture log;
  cache->Clear();
  EXPECT_EQ(cache->HostCount(), 0u);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "ClearCache"),
            std::vector<std::string>{"5 ClearCache"});
}

}  // namespace
}  // namespace base::net
