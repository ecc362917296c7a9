#ifndef XQT_CORE_NET_DNS_LOOKUP_FAILURE_H_
#define XQT_CORE_NET_DNS_LOOKUP_FAILURE_H_

#include <memory>

#include "xqt/net/dns_resolver.h"
#include "xqt/threading/looper.h"

namespace base::net {

// Answers request with kConnDnsFailed on its own looper (at once when called
// there): for a lookup that cannot go on, such as one whose resolver is
// missing. The detail is that of an invalid argument.
void FailLookup(const std::shared_ptr<DnsRequest>& request);

// A wrapping resolver's DoLookup given no looper: logs at level 1 that `who`
// was asked "without a looper", fails the request and gives true. False,
// doing nothing, when there is a looper.
bool RefuseLookupWithoutLooper(const std::shared_ptr<base::threading::Looper>& looper,
                               const std::shared_ptr<DnsRequest>& request,
                               const char* who);

}  // namespace base::net

#endif  // XQT_CORE_NET_DNS_LOOKUP_FAILURE_H_
