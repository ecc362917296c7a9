/*
 * Lists the network interfaces and finds the name of the wireless network in use. Both queries ask
 * the fact store first and turn to the system only when it has no answer. An adapter is put
 * together from three sources: if_nameindex for name and index, sysfs for the kind, and getifaddrs
 * for hardware address and up state. The wireless name takes two netlink requests on one socket,
 * the first to learn the nl80211 family number that the second is sent to.
 */
#include "platform/network_adapters.h"

#include <ifaddrs.h>
#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/fact_store.h"
#include "platform/linux/netlink_socket.h"

namespace xqt::platform {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

NetworkAdapter::Kind KindOf(const std::string& name) {
  std::string dir = "/sys/class/net/" + name;
  // Tested before the type file, because wireless interfaces commonly report the Ethernet type
  // too.
  if (Exists(dir + "/wireless") || Exists(dir + "/phy80211"))
    return NetworkAdapter::Kind::kWireless;
  std::ifstream type_file(dir + "/type");
  int type = -1;
  // A missing or unreadable file fails the extraction and ends in kOther.
  if (type_file >> type && type == ARPHRD_ETHER)
    return NetworkAdapter::Kind::kEthernet;
  return NetworkAdapter::Kind::kOther;
}

// The wireless network name, cut to its first zero byte and to the longest
// name a network can have.
std::string CutWirelessName(const char* data, size_t size) {
  // Cut to the limit first, then at the zero byte: the four bytes 'a', 'b', 0, 'c' give "ab".
  size = std::min(size, kMaxWirelessNetworkNameLength);
  std::string name(data, size);
  size_t zero = name.find('\0');
  if (zero != std::string::npos)
    name.resize(zero);
  return name;
}

// Generic netlink families get their numbers at run time, so the number is asked for by name.
int Nl80211FamilyId(netlink::Socket& socket, uint16_t* family) {
  genlmsghdr header = {};
  header.cmd = CTRL_CMD_GETFAMILY;
  header.version = 1;
  std::string payload(reinterpret_cast<const char*>(&header), sizeof(header));
  // The terminating zero is part of the attribute's value, so it is added explicitly.
  payload += netlink::Attribute(CTRL_ATTR_FAMILY_NAME, std::string(NL80211_GENL_NAME) + '\0');
  *family = 0;
  int result = socket.Request(GENL_ID_CTRL, 0, payload, [family](const nlmsghdr& answer) {
    size_t size = answer.nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN);
    if (answer.nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN))
      return;
    const char* attributes = static_cast<const char*>(NLMSG_DATA(&answer)) + GENL_HDRLEN;
    netlink::ForEachAttribute(attributes, size,
                              [family](uint16_t type, const void* data, size_t length) {
                                if (type == CTRL_ATTR_FAMILY_ID && length >= sizeof(uint16_t))
                                  std::memcpy(family, data, sizeof(uint16_t));
                              });
  });
  // 0 marks that no id was seen; a request that succeeds without one is reported as a protocol
  // error.
  if (result == 0 && *family == 0)
    return -EPROTO;
  return result;
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters() {
  if (std::optional<std::vector<NetworkAdapter>> adapters = FindNetworkAdaptersFact())
    return *adapters;

  // Keyed by name, because getifaddrs returns an entry per address and one interface can appear
  // several times. The address is kept as raw bytes, not as text.
  std::map<std::string, std::pair<std::string, bool>> link_facts;  // address, up
  ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) == 0) {
    for (ifaddrs* at = addresses; at; at = at->ifa_next) {
      if (!at->ifa_name)
        continue;
      auto& facts = link_facts[at->ifa_name];
      facts.second = facts.second || (at->ifa_flags & IFF_UP) != 0;
      if (at->ifa_addr && at->ifa_addr->sa_family == AF_PACKET) {
        const sockaddr_ll* link = reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
        // The reported length is limited to the array's size, so the copy stays inside it.
        size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
        facts.first.assign(reinterpret_cast<const char*>(link->sll_addr), length);
      }
    }
    freeifaddrs(addresses);
  }

  std::vector<NetworkAdapter> adapters;
  struct if_nameindex* names = if_nameindex();
  if (!names)
    return adapters;
  // The array ends with an entry whose index is 0.
  for (struct if_nameindex* at = names; at->if_index != 0 && at->if_name; ++at) {
    NetworkAdapter adapter;
    adapter.name = at->if_name;
    adapter.index = at->if_index;
    adapter.kind = KindOf(adapter.name);
    auto facts = link_facts.find(adapter.name);
    // The two lists are read at different moments; an interface missing from the first keeps the
    // adapter's default address and state.
    if (facts != link_facts.end()) {
      adapter.hardware_address = facts->second.first;
      adapter.up = facts->second.second;
    }
    adapters.push_back(std::move(adapter));
  }
  if_freenameindex(names);
  return adapters;
}

int QueryWirelessNetworkName(std::string* name) {
  name->clear();
  if (std::optional<FactValue> fact = FindFact(Fact::kWirelessNetworkName)) {
    // A fact marked as not present is an answer too: the name stays empty and the result is 0, as
    // for a machine on no wireless network.
    if (fact->present)
      *name = CutWirelessName(fact->value.data(), fact->value.size());
    return 0;
  }

  netlink::Socket socket;
  if (int result = socket.Open(NETLINK_GENERIC); result != 0)
    return result;
  uint16_t family = 0;
  int result = Nl80211FamilyId(socket, &family);
  if (result == -ENOENT)
    return 0;  // no wireless support in this kernel: no wireless network
  if (result != 0)
    return result;

  genlmsghdr header = {};
  header.cmd = NL80211_CMD_GET_INTERFACE;
  header.version = 0;
  std::string payload(reinterpret_cast<const char*>(&header), sizeof(header));
  // The dump brings a message for each interface. If several client interfaces have a name, the
  // last one wins; if none has, name stays empty and the result is still 0.
  return socket.Request(family, NLM_F_DUMP, payload, [name](const nlmsghdr& answer) {
    if (answer.nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN))
      return;
    size_t size = answer.nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN);
    const char* attributes = static_cast<const char*>(NLMSG_DATA(&answer)) + GENL_HDRLEN;
    // Type and name are collected first and judged after the walk, so the order of the attributes
    // does not matter.
    uint32_t interface_type = NL80211_IFTYPE_UNSPECIFIED;
    std::string ssid;
    bool has_ssid = false;
    netlink::ForEachAttribute(attributes, size,
                              [&](uint16_t type, const void* data, size_t length) {
                                if (type == NL80211_ATTR_IFTYPE && length >= sizeof(uint32_t)) {
                                  std::memcpy(&interface_type, data, sizeof(uint32_t));
                                } else if (type == NL80211_ATTR_SSID) {
                                  ssid = CutWirelessName(static_cast<const char*>(data), length);
                                  has_ssid = true;
                                }
                              });
    // Only a client interface is "on" a network; an access point serves one.
    if (has_ssid &&
        (interface_type == NL80211_IFTYPE_STATION || interface_type == NL80211_IFTYPE_P2P_CLIENT))
      *name = ssid;
  });
}

}  // namespace xqt::platform
