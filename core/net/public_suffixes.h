// Domains under which anyone may register a name.
#ifndef XQT_CORE_NET_PUBLIC_SUFFIXES_H_
#define XQT_CORE_NET_PUBLIC_SUFFIXES_H_

#include <string>

namespace base::net {

// True when `domain` (lower case, no leading dot) is a public suffix such
// as "com", "co.uk", "com.cn" or "github.io": a cookie set for it would
// reach every unrelated site below it (RFC 6265 section 5.3, step 5).
// Judged by the public suffix list Debian ships, read through libpsl once,
// on first use; when that list cannot be read, by the one libpsl carries,
// and without either every one-label domain counts as one. Any thread.
bool IsPublicSuffix(const std::string& domain);

}  // namespace base::net

#endif  // XQT_CORE_NET_PUBLIC_SUFFIXES_H_
