// A resolver that picks one of two by their recorded failures per host.
#ifndef XQT_NET_DUAL_DNS_RESOLVER_H_
#define XQT_NET_DUAL_DNS_RESOLVER_H_

#include <memory>

#include "xqt/export.h"
#include "xqt/net/dns_resolver.h"

namespace base::net {

// A dual resolver asks the secondary for a host whose primary has failed
// more often lately than its secondary, else the primary, and records the
// outcome for the host (failure records shared by every dual resolver and
// forgotten on every network change). After a failure other than a time-out
// it tries once more, choosing again from the updated records, with a fresh
// time-out; the second answer is delivered whatever it is. MarkAddress and
// Cancel go to both resolvers.
//
// Either resolver may be null (logged at level 1): a lookup that chooses a
// missing one fails it with kConnDnsFailed, which counts against it, so the
// retry goes to the other.
XQT_EXPORT std::shared_ptr<DnsResolver> CreateDnsScheduler(std::shared_ptr<DnsResolver> primary,
                                                           std::shared_ptr<DnsResolver> secondary);

}  // namespace base::net

#endif  // XQT_NET_DUAL_DNS_RESOLVER_H_
