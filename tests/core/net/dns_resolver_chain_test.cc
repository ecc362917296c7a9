// The resolvers nested in front of the local one, answering real lookups of
// "localhost" and of an address literal.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/dns_request_record.h"
#include "tests/support/latch.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/scripted_dns_resolver.h"
#include "xqt/net/cached_dns_resolver.h"
#include "xqt/net/dns_resolver.h"
#include "xqt/net/dual_dns_resolver.h"
#include "xqt/net/inet_address.h"
#include "xqt/net/static_dns_resolver.h"

namespace base::net {
namespace {

using xqt::testing::DnsAnswer;
using xqt::testing::Latch;

std::shared_ptr<DnsResolver> Local() {
  return DnsResolver::GetLocal();
}
std::shared_ptr<DnsResolver> Static(std::shared_ptr<DnsResolver> inner) {
  return CreateStaticDnsResolver(std::move(inner));
}
std::shared_ptr<DnsResolver> Cached(std::shared_ptr<DnsResolver> inner) {
  return CreateCachedDnsResolver(std::move(inner), 1.0f);
}
std::shared_ptr<DnsResolver> Dual(std::shared_ptr<DnsResolver> primary,
                                  std::shared_ptr<DnsResolver> secondary) {
  return CreateDnsScheduler(std::move(primary), std::move(secondary));
}

class DnsResolverChainTest : public xqt::testing::LooperFixture {
 protected:
  DnsResolverChainTest() : LooperFixture("dc") {}
  // Both caches are process-wide singletons, so entries left by an earlier test could change what
  // a resolver answers here. They are emptied before the first lookup.
  void SetUp() override {
    LooperFixture::SetUp();
    InetAddressCache::GetInstance()->Clear();
    DnsRequestRecordCache::GetInstance()->Clear();
  }
  void TearDown() override {
    // The order matters: the pinned list is emptied first, then a task run on the io looper lets
    // queued work finish, and the address cache is cleared after that so a late result does not
    // stay in it. The base tear-down comes last because RunOnIo needs the looper.
    StaticDnsResolver::SetStaticAddressList("localhost", {});
    RunOnIo([] {});
    InetAddressCache::GetInstance()->Clear();
    LooperFixture::TearDown();
  }
  // Starts one lookup on the io looper and blocks the test thread until the callback has counted
  // the latch down. Answer and latch are passed as shared pointers, so the callback can hold them
  // beyond this call.
  std::shared_ptr<DnsAnswer> Resolve(const std::shared_ptr<DnsResolver>& resolver,
                                     const std::string& host) {
    auto answer = std::make_shared<DnsAnswer>();
    auto latch = std::make_shared<Latch>(1);
    auto request = xqt::testing::RecordingDnsRequest(host, 10000, io_, answer, latch);
    RunOnIo([&] { resolver->Lookup(request); });
    EXPECT_TRUE(latch->Wait());
    DrainIo(50);  // a second call, were there one, would have come by now
    return answer;
  }
};

bool IsLoopback(const std::string& ip) {
  return ip == "127.0.0.1" || ip == "::1";
}

TEST_F(DnsResolverChainTest, AnyNestingAnswersOnceOnTheRequestsLooper) {
  const struct {
    const char* name;
    std::function<std::shared_ptr<DnsResolver>()> make;
    // True when the nesting holds a cached layer; the host must then have an entry in the shared
    // address cache after its lookups.
    bool cached;
  } cases[] = {
      {"cached(local)", [] { return Cached(Local()); }, true},
      {"static(local)", [] { return Static(Local()); }, false},
      {"dual(local, local)", [] { return Dual(Local(), Local()); }, false},
      {"cached(dual(static(local), local))", [] { return Cached(Dual(Static(Local()), Local())); },
       true},
      {"static(cached(dual(local, static(local))))",
       [] { return Static(Cached(Dual(Local(), Static(Local())))); }, true},
      {"dual(cached(local), static(cached(local)))",
       [] { return Dual(Cached(Local()), Static(Cached(Local()))); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, an entry left by the previous nesting could satisfy the cache check of the
    // next one.
    InetAddressCache::GetInstance()->Clear();
    std::shared_ptr<DnsResolver> resolver = c.make();
    ASSERT_NE(resolver, nullptr);
    for (const char* host : {"localhost", "127.0.0.1"}) {
      SCOPED_TRACE(host);
      auto first = Resolve(resolver, host);
      EXPECT_EQ(first->calls, 1);
      EXPECT_TRUE(first->on_looper);
      EXPECT_EQ(first->error, 0);
      ASSERT_FALSE(first->ips.empty());
      EXPECT_TRUE(IsLoopback(first->ips[0])) << first->ips[0];
      EXPECT_EQ(first->port, 443);
      // Repeating the lookup covers the path where a cached layer already holds an entry. It must
      // still answer once, with a loopback address.
      auto second = Resolve(resolver, host);
      EXPECT_EQ(second->calls, 1);
      EXPECT_EQ(second->error, 0);
      ASSERT_FALSE(second->ips.empty());
      EXPECT_TRUE(IsLoopback(second->ips[0])) << second->ips[0];
      if (c.cached) {
        EXPECT_FALSE(InetAddressCache::GetInstance()->GetAddress(host)->ip.empty());
      }
    }
  }
}

TEST_F(DnsResolverChainTest, PinnedAddressesComeAfterTheSystemsAnswer) {
  ASSERT_TRUE(StaticDnsResolver::SetStaticAddressList("localhost", {"10.9.8.7"}));
  InetAddressCache::GetInstance()->Clear();  // so the cached layer asks the system
  auto answer = Resolve(Static(Cached(Local())), "localhost");
  EXPECT_EQ(answer->error, 0);
  ASSERT_GE(answer->ips.size(), 2u);
  EXPECT_TRUE(IsLoopback(answer->ips[0])) << answer->ips[0];
  EXPECT_EQ(answer->ips.back(), "10.9.8.7");
  EXPECT_EQ(answer->family, answer->ips[0] == "::1" ? AF_INET6 : AF_INET);
}

}  // namespace
}  // namespace base::net
