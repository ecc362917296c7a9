/*
 * Answers DNS lookups from the process-wide InetAddressCache and falls back to an inner resolver.
 * A lookup reads the cache first; a miss, an expired entry or a request that ignores the cache
 * goes to the inner resolver, whose answer is merged into the cache before the caller hears it. A
 * hit is answered at once and may then start a second, separate request that renews the entry
 * ahead of its expiry.
 */
#include "core/net/cached_dns_resolver.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/net/dns_lookup_failure.h"
#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"
#include "xqt/utils/time_utils.h"

namespace base::net {
namespace {

// timestamp + ttl has passed; sums beyond 64 bits saturate.
bool Expired(const InetAddress& address, int64_t now) {
  // The last valid moment is inclusive: timestamp 1000 with ttl 500 is still good at 1500 and
  // expired at 1501. On overflow the sign of the ttl tells the direction: a huge positive ttl
  // never expires, a negative one already has.
  int64_t end = 0;
  if (__builtin_add_overflow(address.timestamp, address.ttl, &end))
    return address.ttl < 0;
  return now > end;
}

}  // namespace

std::shared_ptr<DnsResolver> CreateCachedDnsResolver(std::shared_ptr<DnsResolver> inner,
                                                     float factor) {
  if (!inner) {
    XQT_LOG(1) << "cached dns resolver without an inner resolver";
    return nullptr;
  }
  // NaN needs its own test because it compares false with everything and would pass the check for
  // negative values. A factor of 0 is accepted and makes each hit on an entry stamped at or before
  // now start a refresh.
  if (std::isnan(factor) || factor < 0) {
    XQT_LOG(1) << "cached dns resolver with an invalid refresh factor: " << factor;
    return nullptr;
  }
  return std::make_shared<CachedDnsResolver>(std::move(inner), factor);
}

CachedDnsResolver::CachedDnsResolver(std::shared_ptr<DnsResolver> inner, float factor)
    : inner_(std::move(inner)), factor_(factor) {}

CachedDnsResolver::~CachedDnsResolver() = default;

int64_t CachedDnsResolver::RefreshThreshold(const InetAddress& address, float factor) {
  constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  // With timestamp 1000000, ttl 60000 and factor 0.75 the delta is 45000, so hits from 1045000 on
  // start a refresh. The negated comparison below also catches NaN, which a ttl of 0 times an
  // infinite factor gives.
  const float scaled = static_cast<float>(address.ttl) * factor;
  // 2^63 as a float: anything at or past it cannot be an int64.
  if (!(scaled < 9.2233720368547758e18f))
    return kNever;
  const int64_t delta = static_cast<int64_t>(scaled);
  if (delta > 0 && address.timestamp > kNever - delta)
    return kNever;
  return address.timestamp + delta;
}

void CachedDnsResolver::DoLookup(std::shared_ptr<base::threading::Looper> looper,
                                 std::shared_ptr<DnsRequest> request) {
  if (!request || RefuseLookupWithoutLooper(looper, request, "cached dns resolver"))
    return;
  XQT_DCHECK_CALLED_ON(looper);
  const std::string& host = request->GetHost();
  const std::string& tag = request->GetTag();
  if (request->IsIgnoreCache()) {
    XQT_LOG(6) << host << " (ignore cache) [" << tag << "]";
    LookUpByImpl(looper, request);
    return;
  }
  // One reading of the clock serves both the expiry test and the refresh test, so the two judge
  // the entry at the same moment.
  const int64_t now = static_cast<int64_t>(util::time::GetTimestampMsec());
  std::unique_ptr<InetAddress> address = InetAddressCache::GetInstance()->GetAddress(host);
  // A miss is recognised by an empty ip in the returned object, not by a null pointer.
  if (address->ip.empty()) {
    XQT_LOG(6) << "cache miss: " << host << " [" << tag << "]";
    LookUpByImpl(looper, request);
    return;
  }
  // Entries without ttl_enabled skip this test and stay usable at any age, yet the refresh check
  // after a hit still applies to them.
  if (address->ttl_enabled && Expired(*address, now)) {
    XQT_LOG(6) << "cache expired: " << host << ": ip = " << address->ip
               << ", time = " << address->timestamp << ", ttl = " << address->ttl << " [" << tag
               << "]";
    LookUpByImpl(looper, request);
    return;
  }
  XQT_LOG(6) << "cache hit: " << host << ": " << address->ip << " [" << tag << "]";
  DnsResult result;
  // The result gets a copy, because the entry is read again below, after the caller has been
  // answered, to decide on the refresh.
  result.addresses.push_back(*address);
  NotifyResponse(looper, request, result);
  UpdateCacheIfNeeded(looper, request, *address, now);
}

void CachedDnsResolver::LookUpByImpl(const std::shared_ptr<base::threading::Looper>& looper,
                                     const std::shared_ptr<DnsRequest>& request) {
  // The request's own callback is swapped for a wrapper that updates the cache and then calls the
  // original. The wrapper copies host and tag instead of holding the request, which would own
  // itself through its callback and never be freed.
  std::shared_ptr<DnsRequest::Callback> kept = request->GetCallback();
  // No reference to the resolver: the merge needs only the shared cache.
  request->SetCallback(std::make_shared<DnsRequest::Callback>(
      [kept, host = request->GetHost(), tag = request->GetTag()](DnsResult& result) {
        // An empty answer leaves the cache as it was, so a failed refresh does not wipe an entry
        // that is still usable.
        if (!result.addresses.empty())
          InetAddressCache::GetInstance()->UpdateAddresses(host, result.addresses);
        XQT_LOG(6) << "host = " << host << ", tag = "
                   << " [" << tag << "]";
        if (kept)
          (*kept)(result);
      }));
  inner_->DoLookup(looper, request);
}

void CachedDnsResolver::UpdateCacheIfNeeded(const std::shared_ptr<base::threading::Looper>& looper,
                                            const std::shared_ptr<DnsRequest>& request,
                                            const InetAddress& address,
                                            int64_t now) {
  if (now < RefreshThreshold(address, factor_))
    return;
  XQT_LOG(6) << "request cache update: " << request->GetHost() << ": ip = " << address.ip
             << ", time = " << address.timestamp << ", ttl = " << address.ttl << " ["
             << request->GetTag() << "]";
  // The caller's request has already been answered, so the renewal needs a new one. It goes
  // straight to LookUpByImpl; through DoLookup it could hit the very entry it is meant to renew.
  std::shared_ptr<DnsRequest> refresh =
      CreateDnsRequest(request->GetHost(), request->GetPort(), request->GetTimeout(), looper,
                       request->GetTag(), true, true);
  if (refresh)
    LookUpByImpl(looper, refresh);
}

void CachedDnsResolver::MarkAddress(const std::string& host, const std::string& ip, bool good) {
  if (ip.empty()) {
    XQT_LOG(1) << "invalid ip: " << ip;
    return;
  }
  // A bad address leaves the shared cache before the inner resolver is told, so later lookups are
  // not answered with it from there. A good mark changes nothing in the cache and is only passed
  // on.
  if (!good)
    InetAddressCache::GetInstance()->RemoveAddress(host, ip);
  inner_->MarkAddress(host, ip, good);
}

void CachedDnsResolver::Cancel(std::shared_ptr<DnsRequest> request) {
  inner_->Cancel(std::move(request));
}

}  // namespace base::net
