/*
 * Remembers, per host, which of two resolvers has been failing more, and from that picks the one
 * to ask next. Outcomes are saved after each lookup and weighed in GetDnsType; a network change
 * wipes them all. The map and the recency list hold the same hosts and change together under one
 * lock, the list deciding who is dropped when the bound is reached.
 */
#include "core/net/dns_request_record.h"

#include "xqt/log/logging.h"

namespace base::net {

void DnsRequestRecord::Update(int dns_type, bool failed) {
  // Any type other than the secondary counts as the primary.
  uint64_t& count = dns_type == kDnsTypeSecondary ? secondary_failed_count : primary_failed_count;
  if (failed)
    ++count;
  else if (count > 0)
    --count;
}

DnsRequestRecordCache::DnsRequestRecordCache(size_t max_hosts)
    : max_hosts_(max_hosts == 0 ? kDefaultMaxHosts : max_hosts) {
  Listen();
}

DnsRequestRecordCache::~DnsRequestRecordCache() {
  // The listener list is given the bare this pointer, so it must be taken out before the object
  // goes.
  util::networkinfo::RemoveNetworkListener(this);
}

DnsRequestRecordCache* DnsRequestRecordCache::GetInstance() {
  // Never destroyed: lookups on loopers may outlive static destruction.
  static DnsRequestRecordCache* instance = new DnsRequestRecordCache();
  return instance;
}

void DnsRequestRecordCache::Listen() {
  // Refused while already listed and while there is no manager; a manager
  // made after an earlier one was destroyed lists nobody, so try each time.
  util::networkinfo::AddNetworkListener(this);
}

int DnsRequestRecordCache::GetDnsType(const std::string& host) {
  Listen();
  base::MutexLock lock(lock_);
  auto it = records_.find(host);
  if (it == records_.end())
    return kDnsTypePrimary;
  const DnsRequestRecord& record = it->second.record;
  // A tie goes to the primary. From 0 and 0, one primary failure gives 1 against 0 and picks the
  // secondary; if that fails too, 1 against 1 returns to the primary. Reading does not refresh the
  // host's recency.
  return record.primary_failed_count > record.secondary_failed_count ? kDnsTypeSecondary
                                                                     : kDnsTypePrimary;
}

void DnsRequestRecordCache::SaveOrUpdateRequestRecord(const std::string& host,
                                                      int dns_type,
                                                      bool failed,
                                                      const std::string& tag) {
  if (host.size() > InetAddressCache::kMaxHostLength) {
    XQT_LOG(3) << "host name too long for a dns request record: " << host.size()
               << " bytes, connection_id = " << tag;
    return;
  }
  Listen();
  base::MutexLock lock(lock_);
  auto it = records_.find(host);
  if (it == records_.end()) {
    // Makes room before adding: with a bound of 3 and 3 hosts stored, the oldest goes, 2 remain
    // and the new one makes 3. The new host cannot be evicted by its own insertion.
    EvictBeyond(max_hosts_ - 1);
    recency_.push_front(host);
    it = records_.emplace(host, Entry{DnsRequestRecord(), recency_.begin()}).first;
  } else {
    // Splicing moves the node without copying it, so the iterator kept in the entry stays valid.
    recency_.splice(recency_.begin(), recency_, it->second.recency);
  }
  it->second.record.Update(dns_type, failed);
  XQT_LOG(6) << "Update dns request record , host = " << host << ", DnsType = " << dns_type
             << ", failed = " << (failed ? 1 : 0) << ", connection_id = " << tag;
}

void DnsRequestRecordCache::OnConnectivityChanged(util::networkinfo::INetworkInfo*) {
  XQT_LOG(6) << "Clear records";
  Clear();
}

DnsRequestRecord DnsRequestRecordCache::GetRecord(const std::string& host) {
  base::MutexLock lock(lock_);
  auto it = records_.find(host);
  return it == records_.end() ? DnsRequestRecord() : it->second.record;
}

void DnsRequestRecordCache::Clear() {
  base::MutexLock lock(lock_);
  records_.clear();
  recency_.clear();
}

bool DnsRequestRecordCache::SetMaxHosts(size_t max_hosts) {
  if (max_hosts == 0)
    return false;
  base::MutexLock lock(lock_);
  max_hosts_ = max_hosts;
  EvictBeyond(max_hosts_);
  return true;
}

size_t DnsRequestRecordCache::MaxHosts() {
  base::MutexLock lock(lock_);
  return max_hosts_;
}

size_t DnsRequestRecordCache::HostCount() {
  base::MutexLock lock(lock_);
  return records_.size();
}

void DnsRequestRecordCache::EvictBeyond(size_t limit) {
  while (records_.size() > limit && !recency_.empty()) {
    // The map entry goes first, since its key is read from the list node that the next line
    // destroys.
    records_.erase(recency_.back());
    recency_.pop_back();
  }
}

}  // namespace base::net
