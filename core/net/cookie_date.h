// The cookie-date format of Set-Cookie's Expires attribute.
#ifndef XQT_CORE_NET_COOKIE_DATE_H_
#define XQT_CORE_NET_COOKIE_DATE_H_

#include <cstdint>
#include <string>

namespace base::net {

// Reads a date with the lenient algorithm of RFC 6265 section 5.1.1 (it
// accepts the RFC 1123, RFC 850 and asctime forms and their usual
// variations) into seconds since 1970 UTC. False for a text that names no
// valid date and time, or a year before 1601.
bool ParseCookieDate(const std::string& text, int64_t* seconds);

}  // namespace base::net

#endif  // XQT_CORE_NET_COOKIE_DATE_H_
