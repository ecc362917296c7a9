/*
 * Checks a resolver that wraps another one and appends addresses pinned per host to whatever the
 * inner resolver answers, including its failures. The pinned lists and the address cache are
 * shared by the whole process, so the fixture empties both around the tests. A lookup is started
 * on the IO looper, reaches the scripted inner resolver, and comes back through a request that
 * records the answer and opens a latch. An inner resolver with no script for a host keeps the
 * lookup open until Release, which lets tests destroy, cancel or time out in between.
 */
#include "xqt/net/static_dns_resolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/scripted_dns_resolver.h"
#include "xqt/net/cached_dns_resolver.h"
#include "xqt/net/connection_types.h"
#include "xqt/net/inet_address.h"

namespace base::net {
namespace {

using xqt::testing::DnsAnswer;
using xqt::testing::Latch;
using xqt::testing::ScriptedDnsResolver;

class StaticDnsResolverTest : public xqt::testing::LooperFixture {
 protected:
  StaticDnsResolverTest() : LooperFixture("sd") {}
  void SetUp() override {
    LooperFixture::SetUp();
    // The cache outlives a test, and an address left by an earlier one would be answered without
    // asking the inner resolver.
    InetAddressCache::GetInstance()->Clear();
  }
  void TearDown() override {
    // Setting an empty list unpins a host. A test that pins another name has to add it here, or
    // the pin reaches later tests.
    for (const char* host : {"pinned.example", "plain.example", "other.example"})
      StaticDnsResolver::SetStaticAddressList(host, {});
    InetAddressCache::GetInstance()->Clear();
    // An empty task acts as a barrier: tasks queued on the looper before it have run when it
    // returns.
    RunOnIo([] {});
    LooperFixture::TearDown();
  }
  // Looks host up through resolver and waits for the answer.
  std::shared_ptr<DnsAnswer> Resolve(const std::shared_ptr<DnsResolver>& resolver,
                                     const std::string& host) {
    // Answer and latch are shared with the request, so an answer that comes after a failed wait
    // still has somewhere to go.
    auto answer = std::make_shared<DnsAnswer>();
    auto latch = std::make_shared<Latch>(1);
    auto request = xqt::testing::RecordingDnsRequest(host, 8000, io_, answer, latch);
    RunOnIo([&] { resolver->Lookup(request); });
    EXPECT_TRUE(latch->Wait());
    // The latch opens from within the callback. One more pass through the looper lets that
    // callback finish, and a wrongly repeated answer would show in calls.
    RunOnIo([] {});
    return answer;
  }

  std::shared_ptr<ScriptedDnsResolver> inner_ = std::make_shared<ScriptedDnsResolver>();
};

TEST_F(StaticDnsResolverTest, PinnedAddressesFollowTheInnerAnswer) {
  const struct {
    const char* name;
    std::vector<std::string> pinned;
    ScriptedDnsResolver::Reply inner;
    int error;
    std::vector<std::string> ips;
    int family;
  } cases[] = {
      {"nothing pinned", {}, ScriptedDnsResolver::Ok({"10.1.0.1"}), 0, {"10.1.0.1"}, AF_INET},
      {"pinned after the inner ones",
       {"fd00::a", "10.2.0.2"},
       ScriptedDnsResolver::Ok({"10.1.0.1"}),
       0,
       {"10.1.0.1", "fd00::a", "10.2.0.2"},
       AF_INET},
      {"inner failure keeps its code, the first pinned gives the socket address",
       {"fd00::a", "10.2.0.2"},
       ScriptedDnsResolver::Fail(kConnDnsFailed),
       kConnDnsFailed,
       {"fd00::a", "10.2.0.2"},
       AF_INET6},
      {"duplicates stay",
       {"10.1.0.1"},
       ScriptedDnsResolver::Ok({"10.1.0.1"}),
       0,
       {"10.1.0.1", "10.1.0.1"},
       AF_INET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the list of the previous case; for the first case the empty list pins nothing and
    // is still accepted.
    ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", c.pinned));
    // A fresh inner resolver for each case, so the lookup count below starts from zero.
    auto inner = std::make_shared<ScriptedDnsResolver>();
    inner->Script("pinned.example", c.inner);
    auto resolver = CreateStaticDnsResolver(inner);
    ASSERT_NE(resolver, nullptr);
    auto answer = Resolve(resolver, "pinned.example");
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->error, c.error);
    EXPECT_EQ(answer->ips, c.ips);
    EXPECT_EQ(answer->family, c.family);
    EXPECT_EQ(answer->port, 443);
    EXPECT_TRUE(answer->on_looper);
    ASSERT_EQ(inner->lookups(), 1u);
    // The inner resolver must get a request that can report back, or the pinned addresses could
    // never be added to its answer.
    EXPECT_TRUE(inner->asked()[0].had_callback);
  }
}

TEST_F(StaticDnsResolverTest, SettingTheListReplacesItAndRefusesNonLiteralsWhole) {
  xqt::testing::LogCapture log;
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", {"10.0.0.1", "::1"}));
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "pinned.example: 10.0.0.1, ::1").size(), 1u);
  EXPECT_FALSE(
      StaticDnsResolver::SetStaticAddressList("pinned.example", {"10.0.0.9", "not-an-address"}));
  EXPECT_EQ(StaticDnsResolver::GetStaticAddressList("pinned.example"),
            (std::vector<std::string>{"10.0.0.1", "::1"}));
  EXPECT_EQ(log.Count(3, "not an address literal, list refused: not-an-address"), 1);
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", {"10.0.0.3"}));
  EXPECT_EQ(StaticDnsResolver::GetStaticAddressList("pinned.example"),
            std::vector<std::string>{"10.0.0.3"});
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", {}));
  EXPECT_TRUE(StaticDnsResolver::GetStaticAddressList("pinned.example").empty());
  // With the list emptied, the inner answer has to come through unchanged.
  inner_->Script("pinned.example", ScriptedDnsResolver::Ok({"10.1.0.1"}));
  auto resolver = CreateStaticDnsResolver(inner_);
  EXPECT_EQ(Resolve(resolver, "pinned.example")->ips, std::vector<std::string>{"10.1.0.1"});
  // Without an inner resolver there is nothing to wrap, so creation yields null and callers must
  // check for it.
  EXPECT_EQ(CreateStaticDnsResolver(nullptr), nullptr);
}

// Pinned addresses reach clients that only read the shared cache.
TEST_F(StaticDnsResolverTest, PinnedAddressesAreMergedIntoTheSharedCache) {
  InetAddressCache* cache = InetAddressCache::GetInstance();
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", {"10.0.0.1"}));
  // No lookup has happened yet: pinning alone writes to the cache.
  EXPECT_EQ(cache->GetAddress("pinned.example")->ip, "10.0.0.1");
  // Another client's cached resolver answers from the cache without asking.
  auto other_inner = std::make_shared<ScriptedDnsResolver>();
  // This inner resolver has no script, so a lookup that reached it would stay open and Resolve
  // would fail on its latch.
  auto other = CreateCachedDnsResolver(other_inner, 1.0f);
  auto answer = Resolve(other, "pinned.example");
  EXPECT_EQ(answer->ips, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(other_inner->lookups(), 0u);

  // Re-pinning takes the unpinned address out of the cache.
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", {"10.0.0.2"}));
  EXPECT_EQ(cache->GetAddress("pinned.example")->ip, "10.0.0.2");
  cache->RemoveAddress("pinned.example", "10.0.0.2");
  EXPECT_TRUE(cache->GetAddress("pinned.example")->ip.empty());  // 10.0.0.1 is gone
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", {}));

  // A host the cache dropped gets its pinned addresses back on the next
  // answer through a static resolver.
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("other.example", {"10.0.0.7"}));
  // Empties the cache only; the pinned list for other.example stays, and the next lookup restores
  // from it.
  cache->Clear();
  inner_->Script("other.example", ScriptedDnsResolver::Ok({"10.1.0.1"}));
  auto resolver = CreateStaticDnsResolver(inner_);
  // The answer itself is not looked at; the lookup is made for its effect on the cache.
  Resolve(resolver, "other.example");
  EXPECT_EQ(cache->GetAddress("other.example")->ip, "10.0.0.7");
  // A host without an entry yields an object with an empty ip rather than null, which is why
  // results are dereferenced directly.
  EXPECT_TRUE(cache->GetAddress("plain.example")->ip.empty());
}

TEST_F(StaticDnsResolverTest, ADestroyedResolverDropsTheInnerAnswer) {
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", {"10.0.0.1"}));
  auto answer = std::make_shared<DnsAnswer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = xqt::testing::RecordingDnsRequest("pinned.example", 8000, io_, answer, latch);
  std::shared_ptr<StaticDnsResolver> resolver = CreateStaticDnsResolver(inner_);
  RunOnIo([&] { resolver->Lookup(request); });
  ASSERT_EQ(inner_->lookups(), 1u);
  // The inner resolver has the lookup but has not answered, and the request is still alive here,
  // so only the missing resolver can stop the answer.
  resolver.reset();
  inner_->Release(0, ScriptedDnsResolver::Ok({"10.1.0.1"}));
  // Without this barrier the check could run before a wrongly delivered answer arrived, and pass
  // by chance.
  RunOnIo([] {});
  EXPECT_EQ(answer->calls, 0);
}

TEST_F(StaticDnsResolverTest, ATimeOutPassesThroughAndGetsThePinnedAddresses) {
  xqt::testing::LogCapture log;
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("pinned.example", {"10.0.0.1"}));
  auto answer = std::make_shared<DnsAnswer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = xqt::testing::RecordingDnsRequest("pinned.example", 3000, io_, answer, latch);
  auto resolver = CreateStaticDnsResolver(inner_);
  RunOnIo([&] { resolver->Lookup(request); });
  // The inner resolver is silent, so what opens the latch is the time-out answer.
  ASSERT_TRUE(latch->Wait());
  inner_->Release(0, ScriptedDnsResolver::Ok({"10.1.0.1"}));  // late
  RunOnIo([] {});
  // The late answer must not add a second call or replace the error. The pinned address is there
  // even though no inner answer came in time.
  EXPECT_EQ(answer->calls, 1);
  EXPECT_EQ(answer->error, kConnDnsTimeout);
  EXPECT_EQ(answer->ips, std::vector<std::string>{"10.0.0.1"});
  // The callback is gone once the request has been answered; the late answer finds none and leaves
  // just the log line checked below.
  EXPECT_EQ(request->GetCallback(), nullptr);
  EXPECT_EQ(
      xqt::testing::LogLinesContaining(log, "no delegate, the request may be canceled").size(), 1u);
}

TEST_F(StaticDnsResolverTest, MarkCancelAndAMissingLooperGoWhereTheyShould) {
  xqt::testing::LogCapture log;
  auto resolver = CreateStaticDnsResolver(inner_);
  // Marks are not kept by the static resolver but handed on unchanged, even for an address that is
  // not pinned.
  resolver->MarkAddress("pinned.example", "10.0.0.1", false);
  ASSERT_EQ(inner_->marked().size(), 1u);
  EXPECT_EQ(inner_->marked()[0].ip, "10.0.0.1");
  EXPECT_FALSE(inner_->marked()[0].good);

  auto answer = std::make_shared<DnsAnswer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = xqt::testing::RecordingDnsRequest("pinned.example", 8000, io_, answer, latch);
  // Both calls share one task, so nothing else on the looper can run between the lookup and its
  // cancellation.
  RunOnIo([&] {
    resolver->Lookup(request);
    resolver->Cancel(request);
  });
  EXPECT_EQ(inner_->cancels(), 1);
  // The scripted resolver can still answer after a cancel, which shows that a cancelled request
  // stays silent even then.
  inner_->Release(0, ScriptedDnsResolver::Ok({"10.1.0.1"}));
  RunOnIo([] {});
  EXPECT_EQ(answer->calls, 0);

  // No looper to run on: a clear failure on the request's own looper.
  auto failed = std::make_shared<DnsAnswer>();
  auto failed_latch = std::make_shared<Latch>(1);
  auto orphan =
      xqt::testing::RecordingDnsRequest("pinned.example", 8000, io_, failed, failed_latch);
  // Called directly from the test thread to pass a null looper. The failure still has to arrive on
  // the request's looper, not from within this call.
  resolver->DoLookup(nullptr, orphan);
  ASSERT_TRUE(failed_latch->Wait());
  EXPECT_EQ(failed->error, kConnDnsFailed);
  EXPECT_TRUE(failed->on_looper);
  EXPECT_EQ(log.Count(1, "static dns resolver asked without a looper"), 1);
}

}  // namespace
}  // namespace base::net
