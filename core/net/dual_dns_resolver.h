#ifndef XQT_CORE_NET_DUAL_DNS_RESOLVER_H_
#define XQT_CORE_NET_DUAL_DNS_RESOLVER_H_

#include <memory>
#include <string>

#include "xqt/net/dual_dns_resolver.h"

namespace base::net {

// The dual resolver (xqt/net/dual_dns_resolver.h). Everything runs on the
// request's looper thread; the records have their own lock.
class DualDnsResolver : public DnsResolver {
 public:
  DualDnsResolver(std::shared_ptr<DnsResolver> primary, std::shared_ptr<DnsResolver> secondary);
  ~DualDnsResolver() override;

  void DoLookup(std::shared_ptr<base::threading::Looper> looper,
                std::shared_ptr<DnsRequest> request) override;
  void MarkAddress(const std::string& host, const std::string& ip, bool good) override;
  void Cancel(std::shared_ptr<DnsRequest> request) override;

 private:
  // Attempt 0 runs inside the caller's time-out; attempt 1 arms its own.
  void DoLookUp(const std::shared_ptr<base::threading::Looper>& looper,
                const std::shared_ptr<DnsRequest>& request,
                int attempt);
  void OnDnsResolved(const std::shared_ptr<base::threading::Looper>& looper,
                     const std::shared_ptr<DnsRequest>& request,
                     DnsResult& result,
                     std::shared_ptr<DnsRequest::Callback> caller,
                     int attempt);

  const std::shared_ptr<DnsResolver> primary_;
  const std::shared_ptr<DnsResolver> secondary_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_DUAL_DNS_RESOLVER_H_
