/*
 * Watches rtnetlink for link, address and route changes and answers connectivity queries from
 * fresh kernel dumps. Start subscribes a socket and launches a thread that runs the callback once
 * for a drained batch holding a relevant message; an eventfd written by Stop ends that thread. A
 * query opens its own socket and dumps links before routes, because a route counts only if it
 * leaves through a link found up. A factory set for testing replaces the whole source.
 */
#include "platform/connectivity_source.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/netlink_socket.h"
#include "platform/thread.h"

namespace xqt::platform {
namespace {

// Allocated once and never destroyed, so it stays usable during static destruction. Access is not
// synchronized: set the factory before other threads create sources.
ConnectivitySourceFactory& TestFactory() {
  static ConnectivitySourceFactory* factory = new ConnectivitySourceFactory();
  return *factory;
}

// Links that are up and running, loopback left out.
std::set<int> UpLinks(netlink::Socket& socket, int* result) {
  std::set<int> links;
  ifinfomsg request = {};
  request.ifi_family = AF_UNSPEC;
  *result = socket.Request(
      RTM_GETLINK, NLM_F_DUMP,
      std::string(reinterpret_cast<const char*>(&request), sizeof(request)),
      [&links](const nlmsghdr& answer) {
        // The length must cover the header and the ifinfomsg before the payload may be read as
        // one.
        if (answer.nlmsg_type != RTM_NEWLINK || answer.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
          return;
        const ifinfomsg* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&answer));
        unsigned flags = link->ifi_flags;
        // IFF_UP is the administrative state and IFF_RUNNING the operational one, so an enabled
        // port without a carrier is left out.
        if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK))
          links.insert(link->ifi_index);
      });
  return links;
}

// The connectivity flags the main table's unicast routes through one of
// `links` give: a default route of a family means its internet, any other
// route its subnet.
int32_t RouteConnectivity(netlink::Socket& socket, const std::set<int>& links, int* result) {
  int32_t flags = 0;
  rtmsg request = {};
  request.rtm_family = AF_UNSPEC;
  *result = socket.Request(
      RTM_GETROUTE, NLM_F_DUMP,
      std::string(reinterpret_cast<const char*>(&request), sizeof(request)),
      [&](const nlmsghdr& answer) {
        if (answer.nlmsg_type != RTM_NEWROUTE || answer.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
          return;
        const rtmsg* route = static_cast<const rtmsg*>(NLMSG_DATA(&answer));
        if (route->rtm_type != RTN_UNICAST ||
            (route->rtm_family != AF_INET && route->rtm_family != AF_INET6))
          return;
        // This header field has eight bits. A table id above 255 arrives in RTA_TABLE, which
        // overrides it below.
        uint32_t table = route->rtm_table;
        // A single-path route names its interface in RTA_OIF, a multipath route one per hop in
        // RTA_MULTIPATH; both forms are gathered here.
        std::vector<int> exits;
        netlink::ForEachAttribute(reinterpret_cast<const char*>(route) + NLMSG_ALIGN(sizeof(rtmsg)),
                                  answer.nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)),
                                  [&](uint16_t type, const void* data, size_t length) {
                                    if (type == RTA_TABLE && length >= sizeof(uint32_t)) {
                                      std::memcpy(&table, data, sizeof(uint32_t));
                                    } else if (type == RTA_OIF && length >= sizeof(int)) {
                                      int index = 0;
                                      std::memcpy(&index, data, sizeof(int));
                                      exits.push_back(index);
                                    } else if (type == RTA_MULTIPATH) {
                                      const char* at = static_cast<const char*>(data);
                                      size_t left = length;
                                      while (left >= sizeof(rtnexthop)) {
                                        rtnexthop hop;
                                        std::memcpy(&hop, at, sizeof(hop));
                                        // A length below the struct size could keep the walk from
                                        // advancing, and one above the remainder would lead past
                                        // the attribute.
                                        if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > left)
                                          break;
                                        exits.push_back(hop.rtnh_ifindex);
                                        size_t step = RTNH_ALIGN(hop.rtnh_len);
                                        // Padding can carry the step past the end of the last hop;
                                        // stopping here keeps the unsigned remainder from
                                        // wrapping.
                                        if (step >= left)
                                          break;
                                        at += step;
                                        left -= step;
                                      }
                                    }
                                  });
        if (table != RT_TABLE_MAIN)
          return;
        // One hop over an up link is enough, so a multipath route survives the loss of its other
        // links. A route naming no interface does not count.
        bool through_up_link = false;
        for (int index : exits)
          through_up_link = through_up_link || links.count(index) != 0;
        if (!through_up_link)
          return;
        bool v4 = route->rtm_family == AF_INET;
        if (route->rtm_dst_len == 0)
          flags |= v4 ? kConnectivityIPv4Internet : kConnectivityIPv6Internet;
        else
          flags |= v4 ? kConnectivityIPv4Subnet : kConnectivityIPv6Subnet;
      });
  return flags;
}

// RTM_NEWLINK also reports changed flags on an existing link, such as a lost carrier, so new and
// deleted entries both count.
bool IsRelevant(uint16_t type) {
  switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
      return true;
    default:
      return false;
  }
}

class NetlinkConnectivitySource final : public ConnectivitySource {
 public:
  NetlinkConnectivitySource() = default;
  NetlinkConnectivitySource(const NetlinkConnectivitySource&) = delete;
  NetlinkConnectivitySource& operator=(const NetlinkConnectivitySource&) = delete;
  ~NetlinkConnectivitySource() override {
    // The thread polls wake_fd_, so it has to be joined before the descriptor is closed and its
    // number can be reused.
    Stop();
    if (wake_fd_ >= 0)
      close(wake_fd_);
  }

  // Works once per object: started_ stays true after Stop, so a later call returns false. The
  // callback runs on the new thread, not the caller's.
  bool Start(ChangeCallback on_change) override {
    if (started_)
      return false;
    if (events_.Open(NETLINK_ROUTE, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                        RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE) != 0)
      return false;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0)
      return false;
    started_ = true;
    // Stored before the thread exists, so Run can read it without a lock.
    on_change_ = std::move(on_change);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Does nothing if no thread is running. Otherwise it returns after a callback in progress has
  // finished, so it must not be called from the callback, which would be joining its own thread.
  void Stop() override {
    if (!thread_.joinable())
      return;
    uint64_t one = 1;
    // Run never reads the counter, so the eventfd stays readable and a stop sent while a batch is
    // being handled is seen at the next poll.
    while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    thread_.join();
  }

  // Subnet routes alone give false; nullopt means the kernel could not be asked.
  std::optional<bool> IsConnected() override {
    std::optional<int32_t> flags = Connectivity();
    if (!flags)
      return std::nullopt;
    return (*flags & kConnectivityInternetMask) != 0;
  }

  std::optional<int32_t> Connectivity() override {
    // A socket of its own keeps dump answers apart from the change events that the thread reads.
    netlink::Socket socket;
    if (socket.Open(NETLINK_ROUTE) != 0)
      return std::nullopt;
    int result = 0;
    std::set<int> links = UpLinks(socket, &result);
    if (result != 0)
      return std::nullopt;
    int32_t flags = RouteConnectivity(socket, links, &result);
    if (result != 0)
      return std::nullopt;
    return flags;
  }

 private:
  void Run() {
    SetCurrentThreadName("base.netlink");
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      pollfd waits[2] = {{events_.fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int ready = poll(waits, 2, -1);
      if (ready < 0 && errno == EINTR)
        continue;
      // Checked before the events, so a stop request wins over notifications that are already
      // queued.
      if (ready < 0 || waits[1].revents != 0)
        return;
      if (waits[0].revents & (POLLERR | POLLNVAL | POLLHUP))
        return;
      bool changed = false;
      // Drains the socket until it would block, so a burst of messages leads to one callback
      // instead of one per message.
      for (;;) {
        sockaddr_nl sender = {};
        socklen_t sender_size = sizeof(sender);
        ssize_t got = recvfrom(events_.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&sender), &sender_size);
        if (got < 0 && errno == EINTR)
          continue;
        if (got < 0) {
          // Lost events (a full socket buffer) may have hidden a change.
          changed = changed || errno == ENOBUFS;
          // An overflow is reported once and leaves the socket usable, so draining goes on.
          if (errno == ENOBUFS)
            continue;
          break;
        }
        if (sender.nl_pid != 0)
          continue;  // only the kernel reports changes
        size_t left = static_cast<size_t>(got);
        for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
             NLMSG_OK(message, left); message = NLMSG_NEXT(message, left))
          changed = changed || IsRelevant(message->nlmsg_type);
      }
      if (changed && on_change_)
        on_change_();
    }
  }

  netlink::Socket events_;
  int wake_fd_ = -1;
  bool started_ = false;
  ChangeCallback on_change_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ConnectivitySource> CreateConnectivitySource() {
  if (TestFactory())
    return TestFactory()();
  return std::make_unique<NetlinkConnectivitySource>();
}

void SetConnectivitySourceFactoryForTesting(ConnectivitySourceFactory factory) {
  TestFactory() = std::move(factory);
}

}  // namespace xqt::platform
