/*
 * Puts a caching resolver in front of a scripted inner one and checks which lookups the cache
 * answers, which go through, and what flows back into the cache. Requests are started on the io
 * looper, and a latch tells the test thread when the answer has arrived. The cache is one object
 * for the whole process, so the fixture empties it around each test, and a test that changes its
 * bound must put the default back. Ages are simulated by storing addresses with timestamps in the
 * past, so nothing here waits for real time to pass.
 */
#include "core/net/cached_dns_resolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/scripted_dns_resolver.h"
#include "xqt/net/connection_types.h"
#include "xqt/net/inet_address.h"
#include "xqt/utils/time_utils.h"

namespace base::net {
namespace {

using xqt::testing::DnsAnswer;
using xqt::testing::Latch;
using xqt::testing::ScriptedDnsResolver;

constexpr int64_t kHourMs = 3600 * 1000;

int64_t NowMs() {
  return static_cast<int64_t>(util::time::GetTimestampMsec());
}

// With ttl_enabled left false an address stays usable at any age, which lets a test store an old
// one and still get a hit.
InetAddress Address(const std::string& ip, int64_t timestamp, bool ttl_enabled = false) {
  InetAddress address;
  address.ip = ip;
  address.timestamp = timestamp;
  address.ttl_enabled = ttl_enabled;
  return address;
}

class CachedDnsResolverTest : public xqt::testing::LooperFixture {
 protected:
  CachedDnsResolverTest() : LooperFixture("cd") {}
  void SetUp() override {
    LooperFixture::SetUp();
    cache_->Clear();
  }
  void TearDown() override {
    // An empty task goes through the looper first, so work queued before it has finished with the
    // cache when Clear runs.
    RunOnIo([] {});
    cache_->Clear();
    LooperFixture::TearDown();
  }
  // Makes one lookup on the io looper and blocks until it is answered. Each call has its own
  // answer object, so its call count starts at 0 even when a test resolves the same host twice.
  std::shared_ptr<DnsAnswer> Resolve(const std::shared_ptr<DnsResolver>& resolver,
                                     const std::string& host,
                                     bool ignore_cache = false) {
    auto answer = std::make_shared<DnsAnswer>();
    auto latch = std::make_shared<Latch>(1);
    auto request = xqt::testing::RecordingDnsRequest(host, 8000, io_, answer, latch, ignore_cache);
    RunOnIo([&] { resolver->Lookup(request); });
    EXPECT_TRUE(latch->Wait());
    // The answer may arrive before the looper task that gave it has ended. This second trip lets
    // that task finish, including the start of a background refresh, before the caller counts
    // inner lookups.
    RunOnIo([] {});
    return answer;
  }

  // Not owned: this is the shared instance that the resolvers under test use too, so what a test
  // stores here is what they find.
  InetAddressCache* cache_ = InetAddressCache::GetInstance();
  std::shared_ptr<ScriptedDnsResolver> inner_ = std::make_shared<ScriptedDnsResolver>();
};

TEST_F(CachedDnsResolverTest, AMissAsksTheInnerResolverAndTheNextLookupIsAHit) {
  xqt::testing::LogCapture log;
  inner_->Script("h.example", ScriptedDnsResolver::Ok({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  auto resolver = CreateCachedDnsResolver(inner_, 1.0f);
  ASSERT_NE(resolver, nullptr);
  auto miss = Resolve(resolver, "h.example");
  EXPECT_EQ(miss->ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(miss->calls, 1);
  EXPECT_EQ(log.Count(6, "cache miss: h.example [[tag]]"), 1);
  // Merged last to first: the list is 3, 2, 1.
  EXPECT_EQ(cache_->GetAddress("h.example")->ip, "10.0.0.3");

  // The inner resolver gave three addresses, but a hit delivers just the one at the head of the
  // cached list.
  auto hit = Resolve(resolver, "h.example");
  EXPECT_EQ(hit->calls, 1);
  EXPECT_EQ(hit->error, 0);
  EXPECT_EQ(hit->ips, std::vector<std::string>{"10.0.0.3"});
  EXPECT_EQ(hit->port, 443);
  EXPECT_TRUE(hit->on_looper);
  EXPECT_EQ(inner_->lookups(), 1u);
  EXPECT_EQ(log.Count(6, "cache hit: h.example: 10.0.0.3 [[tag]]"), 1);
  EXPECT_EQ(log.Count(6, "request cache update"), 0);
}

TEST_F(CachedDnsResolverTest, AnOldHitStartsOneBackgroundRefresh) {
  // The rows sit on both sides of a threshold of factor times a 24 hour lifetime. At 0.5 that is
  // 12 hours, so 13 refreshes and 11 does not; at 1.0 it is 24, between 23 and 25. Factor 0
  // refreshes even an address stored just now.
  const struct {
    float factor;
    int64_t age_ms;
    bool refreshes;
  } cases[] = {
      {0.5f, 13 * kHourMs, true},  {0.5f, 11 * kHourMs, false}, {0.0f, 0, true},
      {1.0f, 23 * kHourMs, false}, {1.0f, 25 * kHourMs, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("factor " + std::to_string(c.factor) + ", age " + std::to_string(c.age_ms));
    // New results are merged into a host's list rather than replacing it, so an address left from
    // the previous row would spoil this one.
    cache_->Clear();
    auto inner = std::make_shared<ScriptedDnsResolver>();
    inner->Script("h.example", ScriptedDnsResolver::Ok({"10.0.0.9"}));
    cache_->SetAddresses("h.example", {Address("10.0.0.1", NowMs() - c.age_ms)});
    auto resolver = CreateCachedDnsResolver(inner, c.factor);
    auto hit = Resolve(resolver, "h.example");
    EXPECT_EQ(hit->ips, std::vector<std::string>{"10.0.0.1"});  // never delayed
    // Has to be an ASSERT, because asked()[0] below is read only if a lookup was made.
    ASSERT_EQ(inner->lookups(), c.refreshes ? 1u : 0u);
    if (!c.refreshes)
      continue;
    const ScriptedDnsResolver::Asked refresh = inner->asked()[0];
    EXPECT_TRUE(refresh.ignore_cache);
    EXPECT_TRUE(refresh.cache_update);
    EXPECT_NE(refresh.request, nullptr);
    EXPECT_EQ(refresh.request->GetPort(), 443);
    // The refresh only feeds the cache: 10.0.0.9 went in after 10.0.0.1.
    cache_->RemoveAddress("h.example", "10.0.0.1");
    EXPECT_EQ(cache_->GetAddress("h.example")->ip, "10.0.0.9");
  }
}

TEST_F(CachedDnsResolverTest, RefreshThresholdSaturates) {
  InetAddress address = Address("10.0.0.1", 1000);
  address.ttl = 86400000;
  // The threshold is timestamp + ttl * factor: 1000 + 86400000 * 0.5 = 43201000.
  EXPECT_EQ(CachedDnsResolver::RefreshThreshold(address, 0.5f), 1000 + 43200000);
  EXPECT_EQ(CachedDnsResolver::RefreshThreshold(address, 0.0f), 1000);
  // Here the product alone is far beyond int64_t. It has to be clamped, since converting such a
  // float to an integer is undefined behaviour.
  EXPECT_EQ(CachedDnsResolver::RefreshThreshold(address, 1e30f),
            std::numeric_limits<int64_t>::max());
  // Now the product fits but the sum does not: 5 below the maximum plus 86400000. A wrapped,
  // negative threshold would make the address look due for refresh.
  address.timestamp = std::numeric_limits<int64_t>::max() - 5;
  EXPECT_EQ(CachedDnsResolver::RefreshThreshold(address, 1.0f),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(CreateCachedDnsResolver(inner_, -0.5f), nullptr);
  // NaN needs a case of its own, because every ordered comparison with it is false and a plain
  // "factor < 0" test would let it pass.
  EXPECT_EQ(CreateCachedDnsResolver(inner_, std::nanf("")), nullptr);
  EXPECT_EQ(CreateCachedDnsResolver(nullptr, 1.0f), nullptr);
}

TEST_F(CachedDnsResolverTest, AnExpiredAddressIsAMissAndOneWithoutTtlNeverExpires) {
  xqt::testing::LogCapture log;
  inner_->Script("expired.example", ScriptedDnsResolver::Ok({"10.0.0.9"}));
  // Both addresses are 25 hours old and differ in ttl_enabled, so that flag alone decides between
  // a miss and a hit.
  cache_->SetAddresses("expired.example", {Address("10.0.0.1", NowMs() - 25 * kHourMs, true)});
  cache_->SetAddresses("kept.example", {Address("10.0.0.2", NowMs() - 25 * kHourMs, false)});
  // Such a factor saturates the threshold. Without it the old hit on kept.example would start a
  // refresh and the lookup count below would be 2.
  auto resolver = CreateCachedDnsResolver(inner_, 1e30f);  // no refresh
  EXPECT_EQ(Resolve(resolver, "expired.example")->ips, std::vector<std::string>{"10.0.0.9"});
  EXPECT_EQ(log.Count(6, "cache expired: expired.example: ip = 10.0.0.1"), 1);
  EXPECT_EQ(Resolve(resolver, "kept.example")->ips, std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(inner_->lookups(), 1u);
}

TEST_F(CachedDnsResolverTest, IgnoringTheCacheStillFeedsIt) {
  xqt::testing::LogCapture log;
  cache_->SetAddresses("h.example", {Address("10.0.0.1", NowMs())});
  inner_->Script("h.example", ScriptedDnsResolver::Ok({"10.0.0.5"}));
  auto resolver = CreateCachedDnsResolver(inner_, 1.0f);
  EXPECT_EQ(Resolve(resolver, "h.example", true)->ips, std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(inner_->lookups(), 1u);
  EXPECT_EQ(log.Count(6, "h.example (ignore cache) [[tag]]"), 1);
  cache_->RemoveAddress("h.example", "10.0.0.1");
  EXPECT_EQ(cache_->GetAddress("h.example")->ip, "10.0.0.5");
}

TEST_F(CachedDnsResolverTest, InnerFailuresPassTheirCodeAndMergeOnlyAddresses) {
  auto resolver = CreateCachedDnsResolver(inner_, 1.0f);
  // A failure can still bring addresses. The caller gets both the code and the addresses, and the
  // addresses are cached as after a success.
  inner_->Script("with.example", ScriptedDnsResolver::Fail(kConnDnsTimeout, {"10.0.0.4"}));
  auto with = Resolve(resolver, "with.example");
  EXPECT_EQ(with->error, kConnDnsTimeout);
  EXPECT_EQ(with->ips, std::vector<std::string>{"10.0.0.4"});
  EXPECT_EQ(cache_->GetAddress("with.example")->ip, "10.0.0.4");

  inner_->Script("without.example", ScriptedDnsResolver::Fail(kConnDnsFailed));
  // Counted before the lookup to show that a failure without addresses does not leave an empty
  // entry for its host.
  const size_t hosts = cache_->HostCount();
  auto without = Resolve(resolver, "without.example");
  EXPECT_EQ(without->error, kConnDnsFailed);
  EXPECT_TRUE(without->ips.empty());
  EXPECT_EQ(cache_->HostCount(), hosts);
}

TEST_F(CachedDnsResolverTest, ABadAddressLeavesTheCacheBeforeTheMarkGoesOn) {
  xqt::testing::LogCapture log;
  auto resolver = CreateCachedDnsResolver(inner_, 1.0f);
  cache_->SetAddresses("h.example", {Address("10.0.0.2", NowMs()), Address("10.0.0.1", NowMs())});
  // A good mark is passed on to the inner resolver but leaves the cached list as it was.
  resolver->MarkAddress("h.example", "10.0.0.1", true);
  EXPECT_EQ(cache_->GetAddress("h.example")->ip, "10.0.0.1");
  resolver->MarkAddress("h.example", "10.0.0.1", false);
  EXPECT_EQ(cache_->GetAddress("h.example")->ip, "10.0.0.2");
  resolver->MarkAddress("h.example", "", false);
  EXPECT_EQ(log.Count(1, "invalid ip: "), 1);
  const auto marked = inner_->marked();
  ASSERT_EQ(marked.size(), 2u);  // the empty ip went nowhere
  EXPECT_TRUE(marked[0].good);
  EXPECT_FALSE(marked[1].good);
  EXPECT_EQ(marked[1].ip, "10.0.0.1");
}

TEST_F(CachedDnsResolverTest, TheCacheStaysBoundedUnderManyHosts) {
  // The bound belongs to the shared cache, so the default is restored at the end; later tests in
  // this process would otherwise run with room for three hosts.
  ASSERT_TRUE(cache_->SetMaxHosts(3));
  auto resolver = CreateCachedDnsResolver(inner_, 1.0f);
  for (int i = 0; i < 4; ++i) {  // the bound plus one
    const std::string host = "h" + std::to_string(i) + ".example";
    inner_->Script(host, ScriptedDnsResolver::Ok({"10.0.0." + std::to_string(i + 1)}));
    EXPECT_EQ(Resolve(resolver, host)->error, 0);
  }
  EXPECT_EQ(cache_->HostCount(), 3u);
  // h0 was stored first and made room for h3. A host without an entry yields an address whose ip
  // is empty.
  EXPECT_TRUE(cache_->GetAddress("h0.example")->ip.empty());
  EXPECT_EQ(cache_->GetAddress("h3.example")->ip, "10.0.0.4");
  ASSERT_TRUE(cache_->SetMaxHosts(InetAddressCache::kDefaultMaxHosts));
}

TEST_F(CachedDnsResolverTest, CancelAndAMissingLooper) {
  xqt::testing::LogCapture log;
  auto resolver = CreateCachedDnsResolver(inner_, 1.0f);
  auto answer = std::make_shared<DnsAnswer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = xqt::testing::RecordingDnsRequest("held.example", 8000, io_, answer, latch);
  // Both calls share one looper task, so no other task of that looper can run between them. The
  // host has no script, which makes the inner resolver hold the request until Release.
  RunOnIo([&] {
    resolver->Lookup(request);
    resolver->Cancel(request);
  });
  EXPECT_EQ(inner_->cancels(), 1);
  inner_->Release(0, ScriptedDnsResolver::Ok({"10.0.0.1"}));
  RunOnIo([] {});
  // The inner answer did come, but the cancelled request must not pass it on.
  EXPECT_EQ(answer->calls, 0);

  // The latch can be used again because the cancelled request never counted it down.
  auto orphan = xqt::testing::RecordingDnsRequest("held.example", 8000, io_, answer, latch);
  // With no looper to run on, the request is still answered, with a failure, so its caller is not
  // left waiting.
  resolver->DoLookup(nullptr, orphan);
  ASSERT_TRUE(latch->Wait());
  EXPECT_EQ(answer->error, kConnDnsFailed);
  EXPECT_EQ(log.Count(1, "cached dns resolver asked without a looper"), 1);
}

}  // namespace
}  // namespace base::net
