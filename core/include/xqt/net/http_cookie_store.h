// The process-wide store of the cookies that HTTP responses set.
#ifndef XQT_NET_HTTP_COOKIE_STORE_H_
#define XQT_NET_HTTP_COOKIE_STORE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "xqt/export.h"

namespace base::net {

class URL;

// One Set-Cookie value as written: the pair and the attributes' raw texts.
struct XQT_EXPORT HttpCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  std::string expires;
  std::string max_age;
  bool secure = false;
  bool http_only = false;
};

// Keeps cookies in memory for the whole process with the rules of RFC 6265:
// a cookie belongs to its host alone, or with a Domain attribute that the
// host matches, to that domain and its sub-domains; it is sent only to
// paths under its Path (by default the directory of the URL that set it),
// only over https when Secure, and only until it expires (Max-Age before
// Expires; a past expiry or Max-Age=0 deletes it). A cookie is identified by
// name, domain and path; setting it again replaces it. At most 50 cookies
// per domain and 3,000 in all are kept, the oldest going first, and a
// cookie above 4,096 bytes is refused. Every operation takes the store's
// lock, so any thread may call them.
class XQT_EXPORT HttpCookieStore {
 public:
  static constexpr size_t kMaxCookiesPerDomain = 50;
  static constexpr size_t kMaxCookies = 3000;
  static constexpr size_t kMaxCookieBytes = 4096;

  // Made on first use; lives until the process ends.
  static HttpCookieStore* GetInstance();

  // Splits a Set-Cookie value: the first segment is the name and value (a
  // segment without "=" is a name with an empty value); the attributes
  // HttpOnly, Secure, Path, Domain, Max-Age and Expires after it are matched
  // ignoring case, others are skipped. An empty text gives an empty record.
  static HttpCookie ParseCookie(const std::string& set_cookie_value);

  // Stores the cookie that a response to `url` set. A cookie with an empty
  // name, a control character, a Domain the host does not match or one that
  // is a public suffix such as "co.uk" (other than the host itself, which
  // then keeps the cookie as its own alone) is ignored. Public suffixes
  // come from the system's public suffix list, read once on first use.
  void SetCookie(const URL& url, const std::string& set_cookie_value);
  // The same for a response from "http://host/"; an empty host takes the
  // cookie's Domain as the host, and without one nothing is stored.
  void SetCookie(const std::string& host, const std::string& set_cookie_value);

  // The Cookie header value for a request to `url`: "name=value" pairs
  // joined by "; ", longer paths first and then by name; empty when none
  // applies.
  std::string GetCookieHeader(const URL& url);
  // The same for a request to "http://host/".
  std::string GetCookieHeader(const std::string& host);

  // Forgets every cookie.
  void Clear();

 private:
  struct Entry {
    HttpCookie cookie;
    std::string domain;  // lower-cased, without a leading dot
    std::string path;
    bool host_only = true;
    int64_t expiry = 0;  // seconds since 1970; INT64_MAX for a session cookie
    uint64_t sequence = 0;
  };
  // By domain, then by name and path.
  using DomainCookies = std::map<std::pair<std::string, std::string>, Entry>;

  HttpCookieStore();
  void Store(const std::string& host,
             const std::string& default_path,
             const std::string& set_cookie_value);
  std::string HeaderFor(const std::string& host, const std::string& path, bool secure);
  // Drops the oldest cookie of `domain`, or of all when null.
  void EvictOldest(const std::string* domain);

  std::mutex lock_;
  std::map<std::string, DomainCookies> cookies_;
  size_t count_ = 0;
  uint64_t next_sequence_ = 0;
};

}  // namespace base::net

#endif  // XQT_NET_HTTP_COOKIE_STORE_H_
