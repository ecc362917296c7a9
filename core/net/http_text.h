// Byte-level text rules shared by the HTTP records and the cookie store.
#ifndef XQT_CORE_NET_HTTP_TEXT_H_
#define XQT_CORE_NET_HTTP_TEXT_H_

#include <string>

namespace base::net::http_text {

// A-Z to a-z, every other byte unchanged, whatever the locale.
std::string AsciiLower(std::string text);
// No byte in A-Z: AsciiLower would return the text unchanged.
bool IsAsciiLower(const std::string& text);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);
// An HTTP token (RFC 7230 tchar), not empty: a valid header name.
bool IsToken(const std::string& text);
// CR, LF or NUL: bytes that would end or cut a header line.
bool HasLineBreakOrNul(const std::string& text);

}  // namespace base::net::http_text

#endif  // XQT_CORE_NET_HTTP_TEXT_H_
