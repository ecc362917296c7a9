#ifndef XQT_CORE_NET_STATIC_DNS_RESOLVER_IMPL_H_
#define XQT_CORE_NET_STATIC_DNS_RESOLVER_IMPL_H_

#include <memory>
#include <string>

#include "xqt/net/static_dns_resolver.h"

namespace base::net {

// The static resolver over one inner resolver. Steps run on the request's
// looper thread. The pinned table's lock is held only to copy a host's list,
// never while a callback runs, so callbacks may pin addresses and other
// threads never wait for a delivery.
class StaticDnsResolverImpl : public StaticDnsResolver {
 public:
  explicit StaticDnsResolverImpl(std::shared_ptr<DnsResolver> inner);
  ~StaticDnsResolverImpl() override;

  void DoLookup(std::shared_ptr<base::threading::Looper> looper,
                std::shared_ptr<DnsRequest> request) override;
  void MarkAddress(const std::string& host, const std::string& ip, bool good) override;
  void Cancel(std::shared_ptr<DnsRequest> request) override;

 private:
  // The inner answer: the caller's callback goes back on the request, the
  // pinned addresses are appended and the result is delivered.
  void OnInnerAnswer(const std::shared_ptr<base::threading::Looper>& looper,
                     const std::shared_ptr<DnsRequest>& request,
                     std::shared_ptr<DnsRequest::Callback> caller,
                     DnsResult& result);

  const std::shared_ptr<DnsResolver> inner_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_STATIC_DNS_RESOLVER_IMPL_H_
