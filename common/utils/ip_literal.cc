/*
 * Reads text as an IPv4 address first and as IPv6 if that fails; the two yes-or-no tests look only
 * at the family this parse finds, so they cannot disagree with it.
 */
#include "common/utils/ip_literal.h"

#include <uv.h>

namespace util::ip {

IpLiteral ParseIpLiteral(const std::string& text) {
  IpLiteral address;
  // c_str() would end at the NUL and hide the rest from libuv.
  if (text.find('\0') != std::string::npos)
    return address;
  if (uv_inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 0) {
    address.family = IpFamily::kV4;
    return address;
  }
  address.bytes.fill(0);  // a failed parse may leave part of an address
  if (uv_inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 0) {
    address.family = IpFamily::kV6;
    return address;
  }
  address.bytes.fill(0);
  return address;
}

bool IsIpLiteral(const std::string& text) {
  return ParseIpLiteral(text).family != IpFamily::kNone;
}

bool IsIpv6Literal(const std::string& text) {
  return ParseIpLiteral(text).family == IpFamily::kV6;
}

}  // namespace util::ip
