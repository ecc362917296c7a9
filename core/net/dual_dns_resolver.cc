/*
 * Spreads lookups over two resolvers by their recent failures for the host and gives a failed
 * lookup a second round. Each round swaps the request's callback for one of its own, asks the
 * chosen resolver and, on the answer, records the outcome and puts the caller's callback back.
 * Then it either starts round 1 or delivers the result. The shared failure records steer both
 * rounds, so the outcome must be saved before the next choice.
 */
#include "core/net/dual_dns_resolver.h"

#include <utility>

#include "core/net/dns_lookup_failure.h"
#include "core/net/dns_request_record.h"
#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"
#include "xqt/net/connection_types.h"

namespace base::net {

std::shared_ptr<DnsResolver> CreateDnsScheduler(std::shared_ptr<DnsResolver> primary,
                                                std::shared_ptr<DnsResolver> secondary) {
  if (!primary || !secondary) {
    XQT_LOG(1) << "primary is nullptr, " << (primary ? 0 : 1) << " secondary is nullptr, "
               << (secondary ? 0 : 1);
  }
  // Still built when a resolver is missing; a round that picks the missing one fails through
  // FailLookup.
  return std::make_shared<DualDnsResolver>(std::move(primary), std::move(secondary));
}

DualDnsResolver::DualDnsResolver(std::shared_ptr<DnsResolver> primary,
                                 std::shared_ptr<DnsResolver> secondary)
    : primary_(std::move(primary)), secondary_(std::move(secondary)) {}

DualDnsResolver::~DualDnsResolver() = default;

void DualDnsResolver::DoLookup(std::shared_ptr<base::threading::Looper> looper,
                               std::shared_ptr<DnsRequest> request) {
  if (!request || RefuseLookupWithoutLooper(looper, request, "dual dns resolver"))
    return;
  XQT_DCHECK_CALLED_ON(looper);
  DoLookUp(looper, request, 0);
}

void DualDnsResolver::DoLookUp(const std::shared_ptr<base::threading::Looper>& looper,
                               const std::shared_ptr<DnsRequest>& request,
                               int attempt) {
  // Saved before it is replaced below; it travels inside the new callback until OnDnsResolved puts
  // it back.
  std::shared_ptr<DnsRequest::Callback> caller = request->GetCallback();
  std::weak_ptr<DnsResolver> weak_self = weak_from_this();
  // The request calls its callback itself, so it is alive then; holding it
  // weakly keeps the request and its callback from owning each other.
  std::weak_ptr<DnsRequest> weak_request = request;
  request->SetCallback(std::make_shared<DnsRequest::Callback>([weak_self, weak_request, caller,
                                                               looper, attempt](DnsResult& result) {
    std::shared_ptr<DnsResolver> self = weak_self.lock();
    std::shared_ptr<DnsRequest> live = weak_request.lock();
    // If the scheduler is gone when the answer comes, the answer is dropped and the caller's
    // callback is not called.
    if (!self || !live)
      return;
    static_cast<DualDnsResolver*>(self.get())->OnDnsResolved(looper, live, result, caller, attempt);
  }));

  const std::string& host = request->GetHost();
  const std::string& tag = request->GetTag();
  // Asked anew in each round. From counts 0 and 0, a primary failure makes 1 against 0 and round 1
  // goes to the secondary. From 0 and 2 it makes 1 against 2, and round 1 goes to the primary
  // again.
  const int type = DnsRequestRecordCache::GetInstance()->GetDnsType(host);
  if (type == kDnsTypeSecondary) {
    XQT_LOG(6) << "Use secondary dns resolver: host = " << host << ", connection_id = " << tag;
  } else {
    XQT_LOG(6) << "Use primary dns resolver: host = " << host << ", connection_id = " << tag;
  }
  XQT_LOG(6) << "host = " << host << ", round = " << attempt << ",dns_type = " << type << " ["
             << tag << "]";
  // Must be set before the lookup starts, because the answer may come at once and is recorded
  // under this type.
  request->SetDnsType(type);
  const std::shared_ptr<DnsResolver>& chosen = type == kDnsTypeSecondary ? secondary_ : primary_;
  if (!chosen) {
    XQT_LOG(1) << "no dns resolver of type " << type << ": " << host << " [" << tag << "]";
    // This reaches the callback installed above, so a missing resolver is recorded as a failure
    // like any other, and in round 0 it leads to a second round.
    FailLookup(request);
    return;
  }
  // Round 1 gets the full timeout again, so a lookup whose first round fails late can take nearly
  // twice the request's timeout.
  if (attempt == 1)
    chosen->Lookup(request);  // the first answer removed the caller's time-out
  else
    chosen->DoLookup(looper, request);
}

void DualDnsResolver::OnDnsResolved(const std::shared_ptr<base::threading::Looper>& looper,
                                    const std::shared_ptr<DnsRequest>& request,
                                    DnsResult& result,
                                    std::shared_ptr<DnsRequest::Callback> caller,
                                    int attempt) {
  XQT_DCHECK_CALLED_ON(looper);
  const std::string& tag = request->GetTag();
  DnsRequestRecordCache::GetInstance()->SaveOrUpdateRequestRecord(
      request->GetHost(), request->GetDnsType(), result.error != 0, tag);
  // Needed on both paths below: a second round captures this as its caller, and a delivery would
  // otherwise call this round's own callback again.
  request->SetCallback(std::move(caller));
  // A time-out is final even in round 0, since the caller's waiting time is used up. Other errors
  // get one more round, and the attempt number ends it there.
  if (result.error != 0 && result.error != kConnDnsTimeout && attempt != 1) {
    XQT_LOG(6) << "Use next one dns resolver: error = " << result.error
               << ", detail_error = " << result.detail_error << "connection_id = " << tag;
    DoLookUp(looper, request, 1);
    return;
  }
  // Reached on success, on a time-out and after a failed second round. The result may still carry
  // an error, which the caller sees as it is.
  NotifyResponse(looper, request, result);
}

void DualDnsResolver::MarkAddress(const std::string& host, const std::string& ip, bool good) {
  // Both are told, whichever of them gave the address.
  if (primary_)
    primary_->MarkAddress(host, ip, good);
  if (secondary_)
    secondary_->MarkAddress(host, ip, good);
}

void DualDnsResolver::Cancel(std::shared_ptr<DnsRequest> request) {
  if (!request)
    return;
  // Both are asked, because either may have served a round of this request.
  if (primary_)
    primary_->Cancel(request);
  if (secondary_)
    secondary_->Cancel(request);
  // With no resolver to pass it to, the request drops its callback and time-out itself.
  if (!primary_ && !secondary_)
    request->Cancel();
}

}  // namespace base::net
