#ifndef XQT_CORE_NET_LOCAL_DNS_RESOLVER_H_
#define XQT_CORE_NET_LOCAL_DNS_RESOLVER_H_

#include <memory>

#include "xqt/net/dns_resolver.h"

namespace base::net {

// The resolver over the system's name lookup: libuv's getaddrinfo on the
// request looper's event loop, whose worker pool does the blocking call.
// It keeps no mutable state, so one instance serves every looper.
class LocalDnsResolver : public DnsResolver {
 public:
  void DoLookup(std::shared_ptr<base::threading::Looper> looper,
                std::shared_ptr<DnsRequest> request) override;
  // The system lookup runs on; its answer finds no callback.
  void Cancel(std::shared_ptr<DnsRequest> request) override;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_LOCAL_DNS_RESOLVER_H_
