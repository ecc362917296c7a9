// A small netlink client shared by the network providers: requests with
// dumped answers, on a socket of the caller's protocol.
#ifndef XQT_PLATFORM_LINUX_NETLINK_SOCKET_H_
#define XQT_PLATFORM_LINUX_NETLINK_SOCKET_H_

#include <linux/netlink.h>

#include <cstdint>
#include <functional>
#include <string>

namespace xqt::platform::netlink {

// Owns one netlink socket. Not shared between threads.
class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Opens the socket for `protocol`, joined to the multicast `groups`.
  // Returns 0 or a negative libuv error code.
  int Open(int protocol, uint32_t groups = 0);
  int fd() const { return fd_; }

  // Sends one request (type, flags with NLM_F_REQUEST added, payload) and
  // calls `on_message` for every answer until the dump ends or, without
  // NLM_F_DUMP, the acknowledgement or single answer arrives. Returns 0, the
  // kernel's negative error for the request, or a negative libuv code.
  int Request(uint16_t type,
              uint16_t flags,
              const std::string& payload,
              const std::function<void(const nlmsghdr&)>& on_message);

 private:
  int fd_ = -1;
  uint32_t sequence_ = 0;
};

// Walks the attributes in [data, data + size), calling `on_attribute` with
// each one's type (flags masked off), payload and payload length.
void ForEachAttribute(const void* data,
                      size_t size,
                      const std::function<void(uint16_t, const void*, size_t)>& on_attribute);

// A netlink attribute of `type` with the payload, padded as netlink wants.
std::string Attribute(uint16_t type, const std::string& payload);

}  // namespace xqt::platform::netlink

#endif  // XQT_PLATFORM_LINUX_NETLINK_SOCKET_H_
