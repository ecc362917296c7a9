/*
 * Stamps a default-built address with the current time in milliseconds; copies and moves take over
 * the source's timestamp instead of a new one.
 */
#include "xqt/net/inet_address.h"

#include "xqt/utils/time_utils.h"

namespace base::net {

InetAddress::InetAddress() : timestamp(static_cast<int64_t>(util::time::GetTimestampMsec())) {}
InetAddress::InetAddress(const InetAddress&) = default;
InetAddress::InetAddress(InetAddress&&) noexcept = default;
InetAddress& InetAddress::operator=(const InetAddress&) = default;
InetAddress& InetAddress::operator=(InetAddress&&) noexcept = default;
InetAddress::~InetAddress() = default;

}  // namespace base::net
