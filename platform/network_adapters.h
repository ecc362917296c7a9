// The machine's network adapters and the wireless network it is on.
#ifndef XQT_PLATFORM_NETWORK_ADAPTERS_H_
#define XQT_PLATFORM_NETWORK_ADAPTERS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace xqt::platform {

// One network adapter as the adapter list reports it.
struct NetworkAdapter {
  enum class Kind { kOther, kEthernet, kWireless };
  std::string name;
  unsigned index = 0;
  Kind kind = Kind::kOther;
  std::string hardware_address;  // raw bytes; empty when it has none
  bool up = false;
};

// The longest wireless network name, in bytes.
constexpr size_t kMaxWirelessNetworkNameLength = 32;

// Adapters in interface-index order (from the fact store when it holds a
// list). Wireless when the interface has "wireless/" or "phy80211/" in sysfs,
// Ethernet when its link type is Ethernet, else other (loopback, tunnels).
// Any thread.
std::vector<NetworkAdapter> ListNetworkAdapters();

// The name of the wireless network a wireless interface is connected to,
// as the driver reports it, at most kMaxWirelessNetworkNameLength bytes; the
// last connected interface wins. Returns 0 with an empty name when no
// wireless interface is connected (or the machine has no wireless support),
// a negative libuv error code when the query itself failed. Any thread.
int QueryWirelessNetworkName(std::string* name);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_NETWORK_ADAPTERS_H_
