/*
 * Keeps HTTP cookies in memory and builds the cookie text for outgoing requests. Set-Cookie text
 * runs through ParseCookie and Store, which settles domain, path and expiry and files the entry in
 * cookies_ by domain, then by name and path. On the way out, HeaderFor walks from the host up
 * through its parent domains, drops expired entries and joins those that match. lock_ guards the
 * map, count_ and next_sequence_; an insert or erase must keep count_ in step, because the limits
 * in Store rely on it.
 */
#include "xqt/net/http_cookie_store.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/utils/ip_literal.h"
#include "core/net/cookie_date.h"
#include "core/net/http_text.h"
#include "core/net/public_suffixes.h"
#include "xqt/log/logging.h"
#include "xqt/net/url.h"
#include "xqt/utils/string_helpers.h"
#include "xqt/utils/time_utils.h"

namespace base::net {

namespace {

// The largest time there is, so the "expiry <= now" tests keep such a cookie. It also serves as
// the ceiling when a Max-Age is too large to add to the clock.
constexpr int64_t kSessionExpiry = std::numeric_limits<int64_t>::max();

// RFC 6265 section 5.1.3; both sides lower-cased.
bool DomainMatches(const std::string& host, const std::string& domain) {
  if (host == domain)
    return true;
  return !util::ip::IsIpLiteral(host) && host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4.
bool PathMatches(const std::string& request_path, const std::string& cookie_path) {
  if (request_path.compare(0, cookie_path.size(), cookie_path) != 0)
    return false;
  // "/docs" covers "/docs" and "/docs/a" but not "/docsets". Needs a non-empty cookie_path, which
  // Store ensures; the index is in range because the request path is longer by now.
  return request_path.size() == cookie_path.size() || cookie_path.back() == '/' ||
         request_path[cookie_path.size()] == '/';
}

// The directory of the request path: the cookie's path when it names none.
std::string DefaultPath(const std::string& uri_path) {
  if (uri_path.empty() || uri_path[0] != '/')
    return "/";
  // "/a/b/c" gives "/a/b", while "/a" has its only slash at 0 and gives "/".
  size_t last = uri_path.rfind('/');
  return last == 0 ? std::string("/") : uri_path.substr(0, last);
}

bool HasControlCharacter(const std::string& text) {
  // Read as unsigned so that bytes from 0x80 up are not negative and pass as text.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return true;
  }
  return false;
}

// Max-Age: an optional "-" and digits; saturates rather than overflows.
bool ReadMaxAge(const std::string& text, int64_t* delta) {
  size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  // Refuses an empty text and a lone "-".
  if (at >= text.size())
    return false;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9')
      return false;
    // The test comes before the multiplication, so nothing overflows. Once at the maximum, the
    // value stays there for the remaining digits, and its negative still fits.
    value = value > (std::numeric_limits<int64_t>::max() - 9) / 10
                ? std::numeric_limits<int64_t>::max()
                : value * 10 + (text[at] - '0');
  }
  *delta = text[0] == '-' ? -value : value;
  return true;
}

int64_t ExpiryOf(const HttpCookie& cookie, int64_t now) {
  int64_t delta = 0;
  // Max-Age wins over Expires; one that cannot be read counts as absent.
  if (!cookie.max_age.empty() && ReadMaxAge(cookie.max_age, &delta)) {
    // Zero or less means "expire at once": the minimum is at or before any clock value, so Store
    // takes its delete branch.
    if (delta <= 0)
      return std::numeric_limits<int64_t>::min();
    // Compared by subtraction because now + delta could overflow. With now at 1000, a Max-Age of
    // 60 gives 1060.
    return delta > kSessionExpiry - now ? kSessionExpiry : now + delta;
  }
  int64_t date = 0;
  if (!cookie.expires.empty() && ParseCookieDate(cookie.expires, &date))
    return date;
  return kSessionExpiry;
}

int64_t Now() {
  return static_cast<int64_t>(util::time::GetTimestamp());
}

}  // namespace

HttpCookieStore::HttpCookieStore() = default;

HttpCookieStore* HttpCookieStore::GetInstance() {
  // Allocated and not deleted, so code running during static destruction can still use the store.
  static HttpCookieStore* const instance = new HttpCookieStore();
  return instance;
}

HttpCookie HttpCookieStore::ParseCookie(const std::string& set_cookie_value) {
  HttpCookie cookie;
  bool first = true;
  size_t start = 0;
  // The "<=" gives an empty text one pass and lets a trailing ";" yield an empty segment, which
  // matches no attribute. After the last segment start is size + 1, which ends the loop.
  while (start <= set_cookie_value.size()) {
    size_t end = set_cookie_value.find(';', start);
    if (end == std::string::npos)
      end = set_cookie_value.size();
    std::string segment = set_cookie_value.substr(start, end - start);
    start = end + 1;
    // Only the first "=" splits, so "id=a=b" has the name "id" and the value "a=b". Without one,
    // the whole segment becomes the key, as for "Secure".
    size_t equals = segment.find('=');
    std::string key = segment.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : segment.substr(equals + 1);
    util::stringhelp::Trim(key);
    util::stringhelp::Trim(value);
    if (first) {
      // The first segment is always the pair, whatever it is called.
      first = false;
      cookie.name = std::move(key);
      cookie.value = std::move(value);
      continue;
    }
    // Unknown attributes are skipped, and a repeated one overwrites the earlier value.
    if (http_text::EqualsIgnoreCase(key, "HttpOnly"))
      cookie.http_only = true;
    else if (http_text::EqualsIgnoreCase(key, "Secure"))
      cookie.secure = true;
    else if (http_text::EqualsIgnoreCase(key, "Path"))
      cookie.path = std::move(value);
    else if (http_text::EqualsIgnoreCase(key, "Domain"))
      cookie.domain = std::move(value);
    else if (http_text::EqualsIgnoreCase(key, "Max-Age"))
      cookie.max_age = std::move(value);
    else if (http_text::EqualsIgnoreCase(key, "Expires"))
      cookie.expires = std::move(value);
  }
  return cookie;
}

void HttpCookieStore::SetCookie(const URL& url, const std::string& set_cookie_value) {
  Store(url.GetHost(), DefaultPath(url.GetPath()), set_cookie_value);
}

void HttpCookieStore::SetCookie(const std::string& host, const std::string& set_cookie_value) {
  Store(host, "/", set_cookie_value);
}

std::string HttpCookieStore::GetCookieHeader(const URL& url) {
  return HeaderFor(http_text::AsciiLower(url.GetHost()),
                   url.GetPath().empty() ? std::string("/") : url.GetPath(),
                   url.GetSchemeType() == URL::kSchemeHttps);
}

// With only a host there is no scheme to go by, so cookies marked Secure are left out.
std::string HttpCookieStore::GetCookieHeader(const std::string& host) {
  return HeaderFor(http_text::AsciiLower(host), "/", false);
}

void HttpCookieStore::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  cookies_.clear();
  count_ = 0;
}

void HttpCookieStore::Store(const std::string& request_host,
                            const std::string& default_path,
                            const std::string& set_cookie_value) {
  if (set_cookie_value.size() > kMaxCookieBytes) {
    XQT_LOG(4) << "cookie refused, " << set_cookie_value.size() << " bytes";
    return;
  }
  HttpCookie cookie = ParseCookie(set_cookie_value);
  // HeaderFor copies name and value unescaped into a header line, where a line break would end the
  // header early.
  if (cookie.name.empty() || HasControlCharacter(cookie.name) || HasControlCharacter(cookie.value))
    return;

  // Map keys and DomainMatches compare bytes, so both names must be lower-cased first.
  std::string host = http_text::AsciiLower(request_host);
  std::string domain = http_text::AsciiLower(cookie.domain);
  if (!domain.empty() && domain[0] == '.')
    domain.erase(0, 1);
  // Without a request host the cookie's own Domain stands in; if that is empty too, the cookie is
  // dropped.
  if (host.empty())
    host = domain;
  if (host.empty())
    return;
  Entry entry;
  if (domain.empty()) {
    entry.domain = host;
    entry.host_only = true;
  } else {
    // A server may widen a cookie to its own parent domains, never to an
    // unrelated domain or a bare top-level one.
    if (!DomainMatches(host, domain) || (domain.find('.') == std::string::npos && domain != host)) {
      XQT_LOG(4) << "cookie " << cookie.name << " refused, domain " << domain
                 << " does not cover host " << host;
      return;
    }
    if (!util::ip::IsIpLiteral(host) && IsPublicSuffix(domain)) {
      // Anyone may register below a public suffix: a cookie for it would
      // reach every unrelated site there. Only the suffix's own host may
      // keep the cookie, as its alone.
      if (domain != host) {
        XQT_LOG(4) << "cookie " << cookie.name << " refused, domain " << domain
                   << " is a public suffix";
        return;
      }
      entry.domain = host;
      entry.host_only = true;
    } else {
      entry.domain = domain;
      // For an IP literal, DomainMatches has passed only on equality, so domain is the host itself
      // here.
      entry.host_only = util::ip::IsIpLiteral(host);
    }
  }
  // A Path that does not start with "/" is ignored. The stored path is therefore not empty, as
  // PathMatches requires.
  entry.path = !cookie.path.empty() && cookie.path[0] == '/' ? cookie.path : default_path;
  int64_t now = Now();
  entry.expiry = ExpiryOf(cookie, now);
  entry.cookie = std::move(cookie);

  std::lock_guard<std::mutex> guard(lock_);
  // Domain, name and path identify a cookie. The old entry is erased first because emplace would
  // not replace it.
  auto key = std::make_pair(entry.cookie.name, entry.path);
  auto domain_it = cookies_.find(entry.domain);
  if (domain_it != cookies_.end() && domain_it->second.erase(key) > 0)
    --count_;
  if (entry.expiry <= now) {
    // An expired cookie only deletes its earlier value.
    if (domain_it != cookies_.end() && domain_it->second.empty())
      cookies_.erase(domain_it);
    return;
  }
  // EvictOldest may erase the domain's node, so domain_it must not be used after this call.
  if (domain_it != cookies_.end() && domain_it->second.size() >= kMaxCookiesPerDomain)
    EvictOldest(&entry.domain);
  if (count_ >= kMaxCookies)
    EvictOldest(nullptr);
  // A replaced cookie gets a new number too, which makes it the newest for eviction.
  entry.sequence = next_sequence_++;
  std::string entry_domain = entry.domain;
  cookies_[entry_domain].emplace(std::move(key), std::move(entry));
  ++count_;
}

// The caller must hold lock_. Scans one domain, or all of them when domain is null, for the lowest
// sequence.
void HttpCookieStore::EvictOldest(const std::string* domain) {
  std::map<std::string, DomainCookies>::iterator oldest_domain = cookies_.end();
  DomainCookies::iterator oldest;
  for (auto domain_it = domain ? cookies_.find(*domain) : cookies_.begin();
       domain_it != cookies_.end(); ++domain_it) {
    for (auto it = domain_it->second.begin(); it != domain_it->second.end(); ++it) {
      // The first entry is taken through the end() test, so oldest is not read before it is set.
      if (oldest_domain == cookies_.end() || it->second.sequence < oldest->second.sequence) {
        oldest_domain = domain_it;
        oldest = it;
      }
    }
    if (domain != nullptr)
      break;
  }
  if (oldest_domain == cookies_.end())
    return;
  oldest_domain->second.erase(oldest);
  --count_;
  if (oldest_domain->second.empty())
    cookies_.erase(oldest_domain);
}

std::string HttpCookieStore::HeaderFor(const std::string& host,
                                       const std::string& path,
                                       bool secure) {
  if (host.empty())
    return std::string();
  int64_t now = Now();
  // Pointers into the map stay valid because the lock is held until the return, and erasing one
  // entry leaves the others in place.
  std::vector<const Entry*> matches;
  std::lock_guard<std::mutex> guard(lock_);
  // The host itself, then each parent domain: the only keys that can hold
  // cookies for it.
  std::string domain = host;
  const bool ip = util::ip::IsIpLiteral(host);
  // "a.b.com" is looked up as "a.b.com", "b.com" and "com". An IP literal stops after the first
  // lookup, since its dots separate no domains.
  for (;;) {
    auto found = cookies_.find(domain);
    if (found != cookies_.end()) {
      DomainCookies& map = found->second;
      for (auto it = map.begin(); it != map.end();) {
        const Entry& entry = it->second;
        if (entry.expiry <= now) {
          it = map.erase(it);
          --count_;
          continue;
        }
        if ((!entry.host_only || domain == host) && PathMatches(path, entry.path) &&
            (secure || !entry.cookie.secure))
          matches.push_back(&entry);
        ++it;
      }
      if (map.empty())
        cookies_.erase(found);
    }
    size_t dot = domain.find('.');
    if (ip || dot == std::string::npos)
      break;
    domain.erase(0, dot + 1);
  }
  // Longer, more specific paths go first. Name and then sequence break ties, so the order does not
  // depend on which domain was visited first.
  std::sort(matches.begin(), matches.end(), [](const Entry* a, const Entry* b) {
    if (a->path.size() != b->path.size())
      return a->path.size() > b->path.size();
    if (a->cookie.name != b->cookie.name)
      return a->cookie.name < b->cookie.name;
    return a->sequence < b->sequence;
  });
  std::string header;
  for (const Entry* entry : matches) {
    if (!header.empty())
      header += "; ";
    header += entry->cookie.name + "=" + entry->cookie.value;
  }
  return header;
}

}  // namespace base::net
