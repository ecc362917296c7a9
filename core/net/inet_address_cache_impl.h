#ifndef XQT_CORE_NET_INET_ADDRESS_CACHE_IMPL_H_
#define XQT_CORE_NET_INET_ADDRESS_CACHE_IMPL_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "xqt/net/inet_address.h"

namespace base::net {

// The addresses of one host, in insertion order.
class InetAddressList {
 public:
  explicit InetAddressList(std::string host) : host_(std::move(host)) {}
  virtual ~InetAddressList() = default;

  // A known ip takes the new ttl and timestamp in place; a new one goes last.
  void Add(const InetAddress& address);
  void Remove(const std::string& ip);
  void Clear() { addresses_.clear(); }
  const std::list<InetAddress>& addresses() const { return addresses_; }

 private:
  std::list<InetAddress> addresses_;
  std::string host_;
};

// The address that an unknown host yields: the defaults, stamped at load.
const InetAddress& DefaultInetAddress();

// One map from host to list behind one mutex, with a recency order of the
// hosts that bounds the map.
class InetAddressCacheImpl : public InetAddressCache {
 public:
  explicit InetAddressCacheImpl(size_t max_hosts = kDefaultMaxHosts) : max_hosts_(max_hosts) {}

  void SetAddresses(const std::string& host, const std::vector<InetAddress>& addresses) override;
  void AddAddress(const std::string& host, const std::string& ip) override;
  void UpdateAddresses(const std::string& host, const std::vector<InetAddress>& addresses) override;
  void RemoveAddress(const std::string& host, const std::string& ip) override;
  std::unique_ptr<InetAddress> GetAddress(const std::string& host) override;
  void Clear() override;
  bool SetMaxHosts(size_t max_hosts) override;
  size_t MaxHosts() override;
  size_t HostCount() override;

 private:
  struct Entry {
    explicit Entry(const std::string& host) : list(host) {}
    InetAddressList list;
    std::list<std::string>::iterator recency;
  };
  // Under mutex_: the host's entry, made (evicting when full) when missing.
  Entry& FindOrCreate(const std::string& host);
  // Under mutex_: the host's entry or null, marked as used.
  Entry* Find(const std::string& host);
  void EvictBeyond(size_t limit);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> hosts_;
  std::list<std::string> recency_;  // most recently used first
  size_t max_hosts_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_INET_ADDRESS_CACHE_IMPL_H_
