// Resolved addresses and the process-wide store of addresses per host.
#ifndef XQT_NET_INET_ADDRESS_H_
#define XQT_NET_INET_ADDRESS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace base::net {

// One resolved address. An empty ip means "no address". Two addresses are
// equal when their ip texts are, whatever their lifetimes.
struct XQT_EXPORT InetAddress {
  InetAddress();  // timestamp: now, wall clock in ms
  InetAddress(const InetAddress&);
  InetAddress(InetAddress&&) noexcept;
  InetAddress& operator=(const InetAddress&);
  InetAddress& operator=(InetAddress&&) noexcept;
  ~InetAddress();

  bool operator==(const InetAddress& other) const { return ip == other.ip; }
  bool operator!=(const InetAddress& other) const { return !(*this == other); }

  std::string ip;
  // When set, a cached address is refused once timestamp + ttl has passed.
  bool ttl_enabled = false;
  int64_t ttl = 86400000;
  int64_t timestamp = 0;
};

// The addresses known per host name, in insertion order. Any thread may call
// any operation; each runs under one lock and hands out copies only.
//
// Only calls that store addresses create a host's entry: looking up or
// removing for an unknown host leaves the store as it was. The store holds at
// most MaxHosts() hosts; adding a host beyond that drops the host used least
// recently (a read counts as a use). A host name longer than kMaxHostLength
// is refused by the calls that store (logged; nothing changes).
class XQT_EXPORT InetAddressCache {
 public:
  static constexpr size_t kDefaultMaxHosts = 10000;
  // No name in the DNS is longer than 255 octets.
  static constexpr size_t kMaxHostLength = 255;

  InetAddressCache() = default;
  InetAddressCache(const InetAddressCache&) {}
  InetAddressCache& operator=(const InetAddressCache&) { return *this; }
  virtual ~InetAddressCache();

  // The process-wide store, made on first use and never destroyed.
  static InetAddressCache* GetInstance();

  // Empties the host's list, then adds the addresses from the last to the
  // first (so the vector's last element becomes the first of the list).
  virtual void SetAddresses(const std::string& host, const std::vector<InetAddress>& addresses) = 0;
  // Adds ip with ttl 0 and timestamp now.
  virtual void AddAddress(const std::string& host, const std::string& ip) = 0;
  // Adds the addresses from the last to the first without emptying; one
  // already present keeps its place and takes the new ttl and timestamp.
  virtual void UpdateAddresses(const std::string& host,
                               const std::vector<InetAddress>& addresses) = 0;
  virtual void RemoveAddress(const std::string& host, const std::string& ip) = 0;
  // A copy of the host's first address, or of the default address (empty
  // ip, the default ttl, stamped at library load). Never null.
  virtual std::unique_ptr<InetAddress> GetAddress(const std::string& host) = 0;
  virtual void Clear() = 0;
  // Bounds the number of hosts, dropping the least recently used ones when
  // there are more. 0 is refused (false).
  virtual bool SetMaxHosts(size_t max_hosts) = 0;
  virtual size_t MaxHosts() = 0;
  // How many hosts have an entry.
  virtual size_t HostCount() = 0;
};

}  // namespace base::net

#endif  // XQT_NET_INET_ADDRESS_H_
