// A resolver that adds caller-given addresses to what its inner resolver
// finds.
#ifndef XQT_NET_STATIC_DNS_RESOLVER_H_
#define XQT_NET_STATIC_DNS_RESOLVER_H_

#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"
#include "xqt/net/dns_resolver.h"

namespace base::net {

// Every lookup goes to the inner resolver; the addresses pinned for the host
// are appended to its answer (the inner ones first, error kept) before the
// caller's callback runs on the request's looper. MarkAddress and Cancel go
// to the inner resolver. A lookup in flight holds the resolver weakly: once
// it is destroyed, the inner answer is dropped.
//
// The pinned addresses live in one process-wide table, empty at start, which
// SetStaticAddressList fills from any thread. They are merged into the
// shared address cache (InetAddressCache::GetInstance) as they are pinned
// and again whenever a lookup through a static resolver answers, so clients
// that read the cache through a cached resolver see them too.
class XQT_EXPORT StaticDnsResolver : public DnsResolver {
 public:
  StaticDnsResolver() = default;
  StaticDnsResolver(const StaticDnsResolver&) = default;
  StaticDnsResolver& operator=(const StaticDnsResolver&) = default;
  ~StaticDnsResolver() override;

  // Replaces the host's pinned addresses (an empty vector unpins them all)
  // and logs the new list. Each text must be an IPv4 or IPv6 literal: a list
  // holding any other text is refused whole (logged, false) and nothing
  // changes. Addresses unpinned here leave the shared cache as well.
  static bool SetStaticAddressList(const std::string& host,
                                   const std::vector<std::string>& addresses);
  // The host's pinned addresses, in pinning order.
  static std::vector<std::string> GetStaticAddressList(const std::string& host);
};

// A static resolver around inner; null (logged) when inner is null.
XQT_EXPORT std::shared_ptr<StaticDnsResolver> CreateStaticDnsResolver(
    std::shared_ptr<DnsResolver> inner);

}  // namespace base::net

#endif  // XQT_NET_STATIC_DNS_RESOLVER_H_
