/*
 * Keeps a list of addresses for each host in a map that drops the least recently used host when
 * full. Lookups and changes for a host go through Find or FindOrCreate under mutex_, and both move
 * the host to the front of recency_, so a read or a removal counts as use too. hosts_ and recency_
 * name the same hosts, and each entry holds the iterator of its own recency_ node, so the two must
 * change together.
 */
#include "core/net/inet_address_cache_impl.h"

#include "xqt/log/logging.h"

namespace base::net {
namespace {

// The default address carries the library's load time.
[[maybe_unused]] const InetAddress& kLoadTimeDefault = DefaultInetAddress();

// Refuses, with a log line, a host that no lookup could have produced.
bool HostTooLong(const std::string& host) {
  if (host.size() <= InetAddressCache::kMaxHostLength)
    return false;
  XQT_LOG(3) << "host name too long for the address cache: " << host.size() << " bytes";
  return true;
}

}  // namespace

const InetAddress& DefaultInetAddress() {
  static const InetAddress address;
  return address;
}

InetAddressCache::~InetAddressCache() = default;

InetAddressCache* InetAddressCache::GetInstance() {
  // Never deleted, so code that still runs during static destruction can use it.
  static InetAddressCache* instance = new InetAddressCacheImpl();
  return instance;
}

void InetAddressList::Add(const InetAddress& address) {
  if (address.ip.empty()) {
    XQT_LOG(3) << host_ << ": invalid ip: " << address.ip;
    return;
  }
  for (InetAddress& known : addresses_) {
    if (known == address) {
      known.ttl = address.ttl;
      known.timestamp = address.timestamp;
      return;
    }
  }
  addresses_.push_back(address);
  XQT_LOG(6) << host_ << ": " << address.ip;
}

void InetAddressList::Remove(const std::string& ip) {
  if (ip.empty()) {
    XQT_LOG(3) << host_ << ": invalid ip: " << ip;
    return;
  }
  // The first match ends the search: erase invalidates `it`, so the loop must not advance it
  // afterwards.
  for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
    if (it->ip == ip) {
      addresses_.erase(it);
      XQT_LOG(6) << host_ << ": " << ip;
      return;
    }
  }
}

InetAddressCacheImpl::Entry* InetAddressCacheImpl::Find(const std::string& host) {
  auto it = hosts_.find(host);
  if (it == hosts_.end())
    return nullptr;
  // splice relinks the node without copying it, so the iterator stored in the entry stays valid.
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  return &it->second;
}

InetAddressCacheImpl::Entry& InetAddressCacheImpl::FindOrCreate(const std::string& host) {
  if (Entry* entry = Find(host))
    return *entry;
  // Room is made before the insert, so the map does not outgrow its bound: with a maximum of 3 and
  // 3 hosts held, one is evicted and the new one makes 3 again. max_hosts_ must be at least 1,
  // since 0 - 1 wraps to the largest size_t and would evict nothing.
  EvictBeyond(max_hosts_ - 1);
  recency_.push_front(host);
  auto inserted = hosts_.emplace(host, Entry(host)).first;
  inserted->second.recency = recency_.begin();
  return inserted->second;
}

void InetAddressCacheImpl::EvictBeyond(size_t limit) {
  while (hosts_.size() > limit && !recency_.empty()) {
    // The key is read from recency_, so the map entry goes before the node that names it.
    hosts_.erase(recency_.back());
    recency_.pop_back();
  }
}

void InetAddressCacheImpl::SetAddresses(const std::string& host,
                                        const std::vector<InetAddress>& addresses) {
  if (HostTooLong(host))
    return;
  std::lock_guard<std::mutex> guard(mutex_);
  Entry& entry = FindOrCreate(host);
  entry.list.Clear();
  // Added from the back: distinct addresses A, B, C are stored as C, B, A, and GetAddress then
  // hands out C. An empty vector leaves the host in the map with an empty list.
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it)
    entry.list.Add(*it);
}

void InetAddressCacheImpl::AddAddress(const std::string& host, const std::string& ip) {
  InetAddress address;
  address.ip = ip;
  address.ttl = 0;
  if (HostTooLong(host))
    return;
  std::lock_guard<std::mutex> guard(mutex_);
  FindOrCreate(host).list.Add(address);
}

void InetAddressCacheImpl::UpdateAddresses(const std::string& host,
                                           const std::vector<InetAddress>& addresses) {
  if (HostTooLong(host))
    return;
  std::lock_guard<std::mutex> guard(mutex_);
  Entry& entry = FindOrCreate(host);
  // Without a Clear, known addresses keep their places and new ones follow them, so the front that
  // GetAddress returns changes only if the list was empty.
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it)
    entry.list.Add(*it);
}

void InetAddressCacheImpl::RemoveAddress(const std::string& host, const std::string& ip) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Find rather than FindOrCreate: removing from an unknown host must not create an entry or evict
  // another host.
  if (Entry* entry = Find(host)) {
    entry->list.Remove(ip);
  } else if (ip.empty()) {
    XQT_LOG(3) << host << ": invalid ip: " << ip;
  }
}

std::unique_ptr<InetAddress> InetAddressCacheImpl::GetAddress(const std::string& host) {
  std::lock_guard<std::mutex> guard(mutex_);
  Entry* entry = Find(host);
  if (entry == nullptr || entry->list.addresses().empty())
    return std::make_unique<InetAddress>(DefaultInetAddress());
  // A copy that the caller owns, so it stays valid after the lock is released and the entry is
  // evicted.
  return std::make_unique<InetAddress>(entry->list.addresses().front());
}

void InetAddressCacheImpl::Clear() {
  XQT_LOG(5) << "ClearCache";
  std::lock_guard<std::mutex> guard(mutex_);
  hosts_.clear();
  recency_.clear();
}

bool InetAddressCacheImpl::SetMaxHosts(size_t max_hosts) {
  if (max_hosts == 0)
    return false;
  std::lock_guard<std::mutex> guard(mutex_);
  max_hosts_ = max_hosts;
  // A smaller bound takes effect at once: going from 3 held hosts to a maximum of 1 drops the two
  // least recently used.
  EvictBeyond(max_hosts_);
  return true;
}

size_t InetAddressCacheImpl::MaxHosts() {
  std::lock_guard<std::mutex> guard(mutex_);
  return max_hosts_;
}

size_t InetAddressCacheImpl::HostCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return hosts_.size();
}

}  // namespace base::net
