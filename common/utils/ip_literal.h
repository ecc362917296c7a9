// Numeric IP addresses written as text. Every check for an address literal
// goes through here, so that the layers agree on what one is.
#ifndef XQT_COMMON_UTILS_IP_LITERAL_H_
#define XQT_COMMON_UTILS_IP_LITERAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace util::ip {

enum class IpFamily { kNone, kV4, kV6 };

// An address read from text by libuv's parser (uv_inet_pton): IPv4 as a
// dotted quad of decimal numbers without leading zeros ("192.0.2.1"), IPv6
// in any of its text forms ("2001:db8::1", "::ffff:192.0.2.1"). Brackets are
// not part of an address; an IPv6 "%zone" suffix is read and dropped, as
// libuv does. `bytes` holds the address in network order, the first four
// for IPv4; all zero for kNone.
struct IpLiteral {
  IpFamily family = IpFamily::kNone;
  std::array<uint8_t, 16> bytes{};

  // The address length in bytes: 4, 16, or 0 for kNone.
  size_t size() const { return family == IpFamily::kV4 ? 4 : family == IpFamily::kV6 ? 16 : 0; }
};

// The address `text` spells, or family kNone when it is not an address
// (a text with an embedded NUL never is). Any thread.
IpLiteral ParseIpLiteral(const std::string& text);

// Whether text is an IPv4 or IPv6 address, and whether it is an IPv6 one.
bool IsIpLiteral(const std::string& text);
bool IsIpv6Literal(const std::string& text);

}  // namespace util::ip

#endif  // XQT_COMMON_UTILS_IP_LITERAL_H_
