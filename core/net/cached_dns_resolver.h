#ifndef XQT_CORE_NET_CACHED_DNS_RESOLVER_H_
#define XQT_CORE_NET_CACHED_DNS_RESOLVER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "xqt/net/cached_dns_resolver.h"
#include "xqt/net/inet_address.h"

namespace base::net {

// The cached resolver (xqt/net/cached_dns_resolver.h). Lookups and refreshes
// run on the request's looper thread; the resolver keeps no state of its
// own and takes no lock (the cache has its own).
class CachedDnsResolver : public DnsResolver {
 public:
  CachedDnsResolver(std::shared_ptr<DnsResolver> inner, float factor);
  ~CachedDnsResolver() override;

  void DoLookup(std::shared_ptr<base::threading::Looper> looper,
                std::shared_ptr<DnsRequest> request) override;
  void MarkAddress(const std::string& host, const std::string& ip, bool good) override;
  void Cancel(std::shared_ptr<DnsRequest> request) override;

  // When a hit on `address` at `now` (ms since 1970) starts a refresh:
  // timestamp + ttl * factor, saturated; a product too large for 64 bits
  // means never.
  static int64_t RefreshThreshold(const InetAddress& address, float factor);

 private:
  // Asks the inner resolver, merging its addresses into the cache before the
  // callback kept on the request hears the answer.
  void LookUpByImpl(const std::shared_ptr<base::threading::Looper>& looper,
                    const std::shared_ptr<DnsRequest>& request);
  void UpdateCacheIfNeeded(const std::shared_ptr<base::threading::Looper>& looper,
                           const std::shared_ptr<DnsRequest>& request,
                           const InetAddress& address,
                           int64_t now);

  const std::shared_ptr<DnsResolver> inner_;
  const float factor_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_CACHED_DNS_RESOLVER_H_
