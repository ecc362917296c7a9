// A resolver that answers from the shared address cache.
#ifndef XQT_NET_CACHED_DNS_RESOLVER_H_
#define XQT_NET_CACHED_DNS_RESOLVER_H_

#include <memory>

#include "xqt/export.h"
#include "xqt/net/dns_resolver.h"

namespace base::net {

// A cached resolver answers a lookup from InetAddressCache::GetInstance()
// with the host's first cached address, at once on the request's looper. It
// asks its inner resolver on a miss, for an address whose ttl is enabled and
// has passed, and for a request that ignores the cache; whatever addresses
// the inner resolver gives are merged into the cache, even with an error.
// A hit on an address older than ttl * factor also starts a background
// lookup (flagged ignore-cache and cache-update, with no callback) that only
// refreshes the cache. MarkAddress(host, ip, false) takes ip out of the
// cache; MarkAddress and Cancel go on to the inner resolver.
//
// factor 0 refreshes on every hit, 1 at the end of the lifetime. Null (logged)
// when inner is null or factor is negative or not a number.
XQT_EXPORT std::shared_ptr<DnsResolver> CreateCachedDnsResolver(std::shared_ptr<DnsResolver> inner,
                                                                float factor);

}  // namespace base::net

#endif  // XQT_NET_CACHED_DNS_RESOLVER_H_
