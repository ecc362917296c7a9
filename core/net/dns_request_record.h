#ifndef XQT_CORE_NET_DNS_REQUEST_RECORD_H_
#define XQT_CORE_NET_DNS_REQUEST_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "xqt/base/mutex.h"
#include "xqt/base/thread_annotations.h"
#include "xqt/net/inet_address.h"
#include "xqt/utils/network_info.h"

namespace base::net {

// Which resolver of a dual resolver served a lookup (the request's dns type).
enum DnsType : int {
  kDnsTypePrimary = 0,
  kDnsTypeSecondary = 1,
};

// The balance of recent failures of the two resolvers of a dual resolver for
// one host: a failure adds one, a success takes one away, never below 0.
class DnsRequestRecord {
 public:
  virtual ~DnsRequestRecord() = default;

  void Update(int dns_type, bool failed);

  uint64_t primary_failed_count = 0;
  uint64_t secondary_failed_count = 0;
};

// The failure records of every dual resolver, per host. Any thread may call
// any operation; each runs under one lock, which is never held while calling
// out. Every network change forgets all records: it is told on the thread
// that reports the change, through the network listener list, which the
// cache joins when it is made and joins again whenever the network manager
// is made anew.
//
// The records are bounded: beyond MaxHosts() hosts, recording a new host
// drops the host whose record was updated least recently, which then starts
// with the primary again. A host name longer than
// InetAddressCache::kMaxHostLength gets no record (logged).
class DnsRequestRecordCache : public util::networkinfo::INetworkListener {
 public:
  static constexpr size_t kDefaultMaxHosts = 10000;

  explicit DnsRequestRecordCache(size_t max_hosts = kDefaultMaxHosts);
  DnsRequestRecordCache(const DnsRequestRecordCache&) = delete;
  DnsRequestRecordCache& operator=(const DnsRequestRecordCache&) = delete;
  virtual ~DnsRequestRecordCache();

  // The cache shared by every dual resolver, made on first use and never
  // destroyed.
  static DnsRequestRecordCache* GetInstance();

  // kDnsTypeSecondary when the primary failed more often than the secondary
  // for host, else kDnsTypePrimary (also for a host without a record).
  int GetDnsType(const std::string& host);
  // Records the outcome of one lookup served by dns_type; tag is for the log.
  void SaveOrUpdateRequestRecord(const std::string& host,
                                 int dns_type,
                                 bool failed,
                                 const std::string& tag);
  // Forgets every record, whatever the new network is.
  void OnConnectivityChanged(util::networkinfo::INetworkInfo* info) override;

  // A copy of the host's record: both counts 0 when it has none.
  DnsRequestRecord GetRecord(const std::string& host);
  void Clear();
  // 0 is refused (false); lowering the bound drops the oldest records.
  bool SetMaxHosts(size_t max_hosts);
  size_t MaxHosts();
  size_t HostCount();

 private:
  struct Entry {
    DnsRequestRecord record;
    std::list<std::string>::iterator recency;
  };
  // Joins the listener list of the current network manager, if any; a no-op
  // while already in it. Called without lock_ held: a notification in
  // progress holds the list's lock and then takes lock_.
  void Listen();
  void EvictBeyond(size_t limit) XQT_REQUIRES(lock_);

  base::Mutex lock_;
  std::unordered_map<std::string, Entry> records_ XQT_GUARDED_BY(lock_);
  std::list<std::string> recency_ XQT_GUARDED_BY(lock_);  // most recently updated first
  size_t max_hosts_ XQT_GUARDED_BY(lock_);
};

}  // namespace base::net

#endif  // XQT_CORE_NET_DNS_REQUEST_RECORD_H_
