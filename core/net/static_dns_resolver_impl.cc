/*
 * Keeps one process-wide table of pinned addresses per host and adds them to the answers of an
 * inner resolver. Pinning changes the table and the shared address cache together under the
 * table's lock. A lookup puts its own callback on the request, lets the inner resolver answer,
 * then restores the caller's callback and delivers the extended result. The table is read when the
 * answer arrives, so a pin set while a lookup is under way still counts.
 */
#include "core/net/static_dns_resolver_impl.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/net/dns_lookup_failure.h"
#include "core/threading/looper_checker.h"
#include "xqt/base/mutex.h"
#include "xqt/base/thread_annotations.h"
#include "xqt/log/logging.h"
#include "xqt/net/inet_address.h"
#include "xqt/utils/string_helpers.h"
#include "xqt/utils/time_utils.h"

namespace base::net {
namespace {

// The pinned addresses per host. Lock order: this lock, then the shared
// address cache's (taken inside it so the cache follows the table).
struct PinnedTable {
  base::Mutex lock;
  std::unordered_map<std::string, std::vector<std::string>> hosts XQT_GUARDED_BY(lock);
};

PinnedTable& Pinned() {
  // Never destroyed: lookups on loopers may outlive static destruction.
  static PinnedTable* table = new PinnedTable();
  return *table;
}

// The table exists from library load on.
[[maybe_unused]] PinnedTable& kPinnedMade = Pinned();

// Keeps the order of the texts and gives the whole list one timestamp, in milliseconds, taken at
// the call.
std::vector<InetAddress> ToAddresses(const std::vector<std::string>& texts) {
  const int64_t now = static_cast<int64_t>(util::time::GetTimestampMsec());
  std::vector<InetAddress> addresses;
  addresses.reserve(texts.size());
  for (const std::string& text : texts) {
    InetAddress address;
    address.ip = text;
    address.timestamp = now;
    addresses.push_back(std::move(address));
  }
  return addresses;
}

}  // namespace

StaticDnsResolver::~StaticDnsResolver() = default;

bool StaticDnsResolver::SetStaticAddressList(const std::string& host,
                                             const std::vector<std::string>& addresses) {
  // The whole list is checked before anything changes, so one bad entry leaves both the table and
  // the cache as they were. An empty list passes and unpins the host.
  for (const std::string& text : addresses) {
    if (DnsResolver::CheckIp(text, 0) != 0) {
      XQT_LOG(3) << host << ": not an address literal, list refused: " << text;
      return false;
    }
  }
  InetAddressCache* cache = InetAddressCache::GetInstance();
  PinnedTable& table = Pinned();
  {
    base::MutexLock lock(table.lock);
    auto it = table.hosts.find(host);
    if (it != table.hosts.end()) {
      // Only addresses missing from the new list leave the cache: going from A, B to B, C removes
      // A, keeps B, and hands B and C to the update below. An empty new list removes all the old
      // ones.
      for (const std::string& old : it->second) {
        if (std::find(addresses.begin(), addresses.end(), old) == addresses.end())
          cache->RemoveAddress(host, old);
      }
    }
    if (addresses.empty()) {
      // Erasing the entry means the table holds no empty lists, so an empty answer from
      // GetStaticAddressList means the host is not pinned.
      table.hosts.erase(host);
    } else {
      table.hosts[host] = addresses;
      cache->UpdateAddresses(host, ToAddresses(addresses));
    }
  }
  XQT_LOG(6) << host << ": " << util::stringhelp::Join(addresses, ", ");
  return true;
}

std::vector<std::string> StaticDnsResolver::GetStaticAddressList(const std::string& host) {
  PinnedTable& table = Pinned();
  base::MutexLock lock(table.lock);
  auto it = table.hosts.find(host);
  // The list is copied while the lock is still held, so the caller can use it freely while another
  // thread pins.
  return it == table.hosts.end() ? std::vector<std::string>() : it->second;
}

std::shared_ptr<StaticDnsResolver> CreateStaticDnsResolver(std::shared_ptr<DnsResolver> inner) {
  if (!inner) {
    XQT_LOG(1) << "static dns resolver without an inner resolver";
    return nullptr;
  }
  return std::make_shared<StaticDnsResolverImpl>(std::move(inner));
}

StaticDnsResolverImpl::StaticDnsResolverImpl(std::shared_ptr<DnsResolver> inner)
    : inner_(std::move(inner)) {}

StaticDnsResolverImpl::~StaticDnsResolverImpl() = default;

void StaticDnsResolverImpl::DoLookup(std::shared_ptr<base::threading::Looper> looper,
                                     std::shared_ptr<DnsRequest> request) {
  if (!request || RefuseLookupWithoutLooper(looper, request, "static dns resolver"))
    return;
  XQT_DCHECK_CALLED_ON(looper);
  std::shared_ptr<DnsRequest::Callback> caller = request->GetCallback();
  std::weak_ptr<DnsResolver> weak_self = weak_from_this();
  // The request calls its callback itself, so it is alive then; holding it
  // weakly keeps the request and its callback from owning each other.
  std::weak_ptr<DnsRequest> weak_request = request;
  request->SetCallback(std::make_shared<DnsRequest::Callback>([weak_self, weak_request, caller,
                                                               looper](DnsResult& result) {
    std::shared_ptr<DnsResolver> self = weak_self.lock();
    std::shared_ptr<DnsRequest> live = weak_request.lock();
    // If the resolver or the request is gone, the answer is dropped and the caller's callback does
    // not run.
    if (!self || !live)
      return;
    static_cast<StaticDnsResolverImpl*>(self.get())->OnInnerAnswer(looper, live, caller, result);
  }));
  // The wrapper must be on the request before this call, since the inner resolver answers through
  // the request's callback.
  inner_->DoLookup(std::move(looper), std::move(request));
}

void StaticDnsResolverImpl::OnInnerAnswer(const std::shared_ptr<base::threading::Looper>& looper,
                                          const std::shared_ptr<DnsRequest>& request,
                                          std::shared_ptr<DnsRequest::Callback> caller,
                                          DnsResult& result) {
  XQT_DCHECK_CALLED_ON(looper);
  // Restored before delivery, so that the result goes to the caller and not back into this method.
  request->SetCallback(std::move(caller));
  const std::string& host = request->GetHost();
  std::vector<std::string> pinned = GetStaticAddressList(host);
  if (!pinned.empty()) {
    std::vector<InetAddress> addresses = ToAddresses(pinned);
    // The cache bounds its hosts, so a pinned host may have been dropped.
    InetAddressCache::GetInstance()->UpdateAddresses(host, addresses);
    // Pinned addresses come last and duplicates stay: two found and one pinned give three entries,
    // even if the pinned one was also found.
    result.addresses.insert(result.addresses.end(), addresses.begin(), addresses.end());
  }
  XQT_LOG(6) << host << " [" << request->GetTag() << "]";
  NotifyResponse(looper, request, result);
}

void StaticDnsResolverImpl::MarkAddress(const std::string& host, const std::string& ip, bool good) {
  // Marks do not touch the pinned table, so an address marked bad is still appended to later
  // answers while it stays pinned.
  inner_->MarkAddress(host, ip, good);
}

void StaticDnsResolverImpl::Cancel(std::shared_ptr<DnsRequest> request) {
  // The inner resolver was given this same request object, so the cancel is passed on unchanged.
  inner_->Cancel(std::move(request));
}

}  // namespace base::net
