/*
 * Builds pieces of query strings and checks whether a URL's host ends in one of a list of
 * suffixes. The list is one process-wide object, filled from the build's text on first use and
 * replaced whole by SetTrustedHostSuffixes. Checks and reads take its lock shared, so they run
 * side by side, while a replacement waits for them and keeps new ones out.
 */
#include <mutex>
#include <shared_mutex>

#include "xqt/net/url.h"
#include "xqt/utils/url_helpers.h"

#ifndef XQT_TRUSTED_HOST_SUFFIXES
#define XQT_TRUSTED_HOST_SUFFIXES ""
#endif

namespace util::url {

namespace {

// The build gives the suffixes as one comma-separated text.
std::vector<std::string> BuiltInSuffixes() {
  std::vector<std::string> suffixes;
  std::string all = XQT_TRUSTED_HOST_SUFFIXES;
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos)
      comma = all.size();
    // Empty pieces are skipped: "a,,b" gives "a" and "b". The last piece ends at the text's size,
    // and the step past it ends the loop.
    if (comma > start)
      suffixes.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  return suffixes;
}

struct TrustedSuffixes {
  std::shared_mutex lock;
  std::vector<std::string> suffixes = BuiltInSuffixes();
};

TrustedSuffixes& Trusted() {
  static TrustedSuffixes* trusted = new TrustedSuffixes();
  return *trusted;
}

bool EndsStrictlyWith(const std::string& host, const std::string& suffix) {
  // The host must be longer than the suffix: ".example.com" matches "a.example.com" but a host
  // equal to the suffix does not match. The size test also keeps the subtraction from wrapping.
  return !suffix.empty() && host.size() > suffix.size() &&
         host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string MakeQueryParam(const std::string& key, const std::string& value, int position) {
  if (key.empty() || value.empty())
    return std::string();
  std::string pair = key + "=" + value;
  if (position == -1)
    return "&" + pair;
  if (position == 1)
    return pair + "&";
  return pair;
}

std::string AppendQueryParams(const std::string& url, const std::string& query) {
  if (url.empty() || query.empty())
    return std::string();
  // Answers only the text to add, not the whole URL: for "p" and "b=2" it is "?b=2", for "p?a=1"
  // it is "&b=2", and for "p?" just "b=2".
  if (url.find('?') == std::string::npos)
    return "?" + query;
  if (url.back() == '?' || url.back() == '&')
    return query;
  return "&" + query;
}

std::string AppendQueryParams(const std::string& url,
                              const std::string& key,
                              const std::string& value) {
  return AppendQueryParams(url, MakeQueryParam(key, value, 0));
}

bool IsLegalUrl(const std::string& url) {
  if (url.empty())
    return false;
  std::string host = base::net::URL::From(url)->GetHost();
  if (host.empty())
    return false;
  TrustedSuffixes& trusted = Trusted();
  std::shared_lock<std::shared_mutex> guard(trusted.lock);
  for (const std::string& suffix : trusted.suffixes) {
    if (EndsStrictlyWith(host, suffix))
      return true;
  }
  return false;
}

void SetTrustedHostSuffixes(const std::vector<std::string>& suffixes) {
  TrustedSuffixes& trusted = Trusted();
  std::unique_lock<std::shared_mutex> guard(trusted.lock);
  trusted.suffixes = suffixes;
}

std::vector<std::string> GetTrustedHostSuffixes() {
  TrustedSuffixes& trusted = Trusted();
  std::shared_lock<std::shared_mutex> guard(trusted.lock);
  // The copy is made while the lock is held, so a later replacement does not affect it.
  return trusted.suffixes;
}

}  // namespace util::url
