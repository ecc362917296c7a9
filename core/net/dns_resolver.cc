/*
 * Carries the part of a lookup that resolvers have in common: the time-out, the delivery of
 * results and the process-wide default resolver. Lookup arms the time-out and then calls the
 * resolver's own DoLookup; the resolver hands its result to NotifyResponse, which moves to the
 * looper, turns the first address into a socket address and tells the request. Whichever of answer
 * and time-out reaches the request first disarms or silences the other.
 */
#include "xqt/net/dns_resolver.h"

#include <uv.h>

#include "xqt/base/shared_ptr_holder.h"
#include "xqt/log/logging.h"
#include "xqt/net/connection_types.h"

namespace base::net {
namespace {

base::SharedPtrHolder<DnsResolver>& GlobalResolver() {
  // Made on first use, so static initialisation in other files may call it at any point, and never
  // deleted, so it stays usable during shutdown.
  static base::SharedPtrHolder<DnsResolver>* holder =
      new base::SharedPtrHolder<DnsResolver>(DnsResolver::GetLocal());
  return *holder;
}

// The global resolver exists from library load on.
[[maybe_unused]] const bool kGlobalResolverMade = (GlobalResolver(), true);

}  // namespace

DnsResolver::~DnsResolver() = default;

void DnsResolver::MarkAddress(const std::string&, const std::string&, bool) {}

void DnsResolver::Uninit() {}

void DnsResolver::Lookup(std::shared_ptr<DnsRequest> request) {
  if (!request)
    return;
  std::weak_ptr<DnsResolver> weak_self = weak_from_this();
  // The armed task keeps the request alive until it runs or is removed.
  request->StartTimeoutWatch([weak_self, request] {
    // Held weakly, so an armed time-out does not keep the resolver alive. If the resolver is gone
    // by then, no time-out is reported.
    if (std::shared_ptr<DnsResolver> self = weak_self.lock())
      self->OnTimeOut(request);
  });
  // Must follow the arming: an answer given from inside DoLookup removes the time-out, and one
  // armed afterwards would still fire.
  DoLookup(request->GetLooper(), request);
}

void DnsResolver::NotifyResponse(std::shared_ptr<base::threading::Looper> looper,
                                 std::shared_ptr<DnsRequest> request,
                                 DnsResult& result) {
  if (!looper || !request)
    return;
  // The caller's result may be gone by the time the task runs, so the task owns a copy.
  DnsResult copy = result;
  looper->Execute([request, copy]() mutable {
    // A ready socket address, or a result without addresses such as a failure, is passed on
    // unchanged.
    if (copy.socket_address != nullptr || copy.addresses.empty()) {
      request->NotifyResponse(copy, false);
      return;
    }
    // These live on the task's stack, so the socket address is valid only during the callback; a
    // callback that needs it longer must copy what it points to.
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const std::string& text = copy.addresses[0].ip;
    if (uv_ip4_addr(text.c_str(), request->GetPort(), &v4) == 0) {
      copy.socket_address = &v4;
    } else {
      int code = uv_ip6_addr(text.c_str(), request->GetPort(), &v6);
      if (code != 0) {
        XQT_LOG(1) << request->GetHost() << ": ip: " << text << ": err = " << code << " ["
                   << request->GetTag() << "]";
        copy.error = kConnDnsNotAddress;
        copy.detail_error = code;
      }
      copy.socket_address = &v6;
    }
    request->NotifyResponse(copy, false);
  });
}

void DnsResolver::OnTimeOut(std::shared_ptr<DnsRequest> request) {
  XQT_LOG(6) << request->GetHost() << " [" << request->GetTag() << "]";
  DnsResult result;
  result.error = kConnDnsTimeout;
  // Clearing the callback (true) makes a late answer find nobody.
  request->NotifyResponse(result, true);
}

std::shared_ptr<DnsResolver> DnsResolver::GetGlobal() {
  return GlobalResolver().Get();
}

void DnsResolver::SetGlobal(std::shared_ptr<DnsResolver> resolver) {
  if (!resolver) {
    XQT_LOG(1) << "empty global dns resolver refused";
    return;
  }
  GlobalResolver().Set(std::move(resolver));
}

int DnsResolver::CheckIp(const std::string& text, int port) {
  sockaddr_in v4{};
  if (uv_ip4_addr(text.c_str(), port, &v4) == 0)
    return 0;
  sockaddr_in6 v6{};
  // The code returned is that of the IPv6 attempt, also for a text meant as IPv4.
  return uv_ip6_addr(text.c_str(), port, &v6);
}

}  // namespace base::net
