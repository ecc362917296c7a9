/*
 * Sends netlink requests, hands the answers to a callback, and builds and walks the attributes
 * they carry. Open must succeed before Request is called. Each request takes the next sequence
 * number and blocks until an answer with that number ends it or receiving fails. Attribute makes
 * pieces for a payload; ForEachAttribute takes an answer's pieces apart.
 */
#include "platform/linux/netlink_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace xqt::platform::netlink {
namespace {

// An answer that does not arrive in this time is a failure, not a hang.
constexpr int kReceiveTimeoutSeconds = 2;

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0)
    close(fd_);
}

int Socket::Open(int protocol, uint32_t groups) {
  fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
  if (fd_ < 0)
    return -errno;
  sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
    return -errno;
  timeval timeout = {};
  timeout.tv_sec = kReceiveTimeoutSeconds;
  // Limits each recv, not the whole request: a long dump may take longer as long as data keeps
  // arriving.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return 0;
}

int Socket::Request(uint16_t type,
                    uint16_t flags,
                    const std::string& payload,
                    const std::function<void(const nlmsghdr&)>& on_message) {
  if (fd_ < 0)
    return -EBADF;
  // Leaves room for the header, which is copied in once the padded size is known.
  std::string message(NLMSG_HDRLEN, '\0');
  message += payload;
  message.resize(NLMSG_ALIGN(message.size()), '\0');
  nlmsghdr header = {};
  header.nlmsg_len = static_cast<uint32_t>(message.size());
  header.nlmsg_type = type;
  // Without a dump, the acknowledgement asked for here is what ends the receive loop; a dump ends
  // with NLMSG_DONE.
  header.nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST | NLM_F_ACK);
  header.nlmsg_seq = ++sequence_;
  std::memcpy(&message[0], &header, sizeof(header));

  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) < 0)
    return -errno;

  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? -ETIMEDOUT : -errno;
    size_t left = static_cast<size_t>(got);
    // One datagram can hold several messages and a dump can span several datagrams, hence the two
    // loops. NLMSG_NEXT also lowers left.
    for (const nlmsghdr* answer = reinterpret_cast<const nlmsghdr*>(buffer.data());
         NLMSG_OK(answer, left); answer = NLMSG_NEXT(answer, left)) {
      if (answer->nlmsg_seq != sequence_)
        continue;  // a late answer to an earlier request, or an event
      if (answer->nlmsg_type == NLMSG_DONE)
        return 0;
      if (answer->nlmsg_type == NLMSG_ERROR) {
        if (answer->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
          return -EPROTO;
        const nlmsgerr* error = static_cast<const nlmsgerr*>(NLMSG_DATA(answer));
        return error->error;  // 0 is the acknowledgement
      }
      on_message(*answer);
    }
  }
}

void ForEachAttribute(const void* data,
                      size_t size,
                      const std::function<void(uint16_t, const void*, size_t)>& on_attribute) {
  const char* at = static_cast<const char*>(data);
  while (size >= NLA_HDRLEN) {
    nlattr attribute;
    std::memcpy(&attribute, at, sizeof(attribute));
    // nla_len includes the header, so a smaller value is malformed, and one above size would reach
    // past the data.
    if (attribute.nla_len < NLA_HDRLEN || attribute.nla_len > size)
      return;
    on_attribute(static_cast<uint16_t>(attribute.nla_type & NLA_TYPE_MASK), at + NLA_HDRLEN,
                 attribute.nla_len - NLA_HDRLEN);
    size_t step = NLA_ALIGN(attribute.nla_len);
    // The last attribute may come without padding: a length of 6 steps 8 with only 6 left.
    // Subtracting then would wrap the unsigned size.
    if (step >= size)
      return;
    at += step;
    size -= step;
  }
}

std::string Attribute(uint16_t type, const std::string& payload) {
  nlattr header = {};
  // The length leaves out the padding: 5 payload bytes give nla_len 9 in a string of 12 bytes. It
  // has 16 bits, so the payload must stay below 64 KiB less the header.
  header.nla_len = static_cast<uint16_t>(NLA_HDRLEN + payload.size());
  header.nla_type = type;
  std::string attribute(reinterpret_cast<const char*>(&header), sizeof(header));
  attribute.resize(NLA_HDRLEN, '\0');
  attribute += payload;
  attribute.resize(NLA_ALIGN(attribute.size()), '\0');
  return attribute;
}

}  // namespace xqt::platform::netlink
