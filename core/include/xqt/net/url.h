// A parsed http or https address.
#ifndef XQT_NET_URL_H_
#define XQT_NET_URL_H_

#include <memory>
#include <string>

#include "xqt/export.h"

namespace base::net {

// URL splits a text into scheme, host, port, path and query with
// http-parser's URL rules. Only "http" and "https" are accepted (compared
// exactly, case-sensitive); for any other text the scheme type is -1 and the
// host, path and query stay empty. A URL is immutable once made, so any
// thread may read it.
class XQT_EXPORT URL {
 public:
  // Scheme types.
  enum : int { kSchemeNone = -1, kSchemeHttp = 0, kSchemeHttps = 1 };

  URL();
  URL(const URL&);
  URL& operator=(const URL&);
  virtual ~URL();

  // Always an object, never null.
  static std::unique_ptr<URL> From(const std::string& text);

  // The scheme as written ("http", "https", or another one that was refused).
  virtual const std::string& GetScheme() const = 0;
  // kSchemeHttp, kSchemeHttps or kSchemeNone.
  virtual int GetSchemeType() const = 0;
  // The host as written; empty when the text is not an http or https URL.
  virtual const std::string& GetHost() const = 0;
  // The port written in the text, else 80 for http and 443 for https.
  virtual int GetPort() const = 0;
  // The path as written, empty when the text has none.
  virtual const std::string& GetPath() const = 0;
  // Path, query and fragment as written, or "/" when the text has no path.
  virtual const std::string& GetRelativeUrl() const = 0;
  // The query without "?".
  virtual const std::string& GetQuery() const = 0;
  // The text given to From.
  virtual const std::string& GetUrl() const = 0;
  // The undecoded value of a query key; empty when absent.
  virtual std::string GetQueryValue(const std::string& key) const = 0;

  // Shorthand for GetHost().
  const std::string& host() const { return GetHost(); }

  // What goes on the request line: path and query, never the fragment;
  // "/" stands for a missing path ("http://h?q" gives "/?q").
  std::string GetRequestTarget() const;
  // The Host header value: the host (an IPv6 literal in brackets) and
  // ":port" when the port is not the scheme's default.
  std::string GetHostHeader() const;
  // Scheme, host and port equal (the host compared ignoring ASCII case);
  // false when either is not an http or https URL.
  bool IsSameOrigin(const URL& other) const;
  // The URL without user information, query and fragment, for log lines and
  // analytics; "(invalid url)" when it did not parse.
  std::string GetUrlForLog() const;
  // Resolves a reference (a redirect's Location) against this URL: absolute
  // URLs stand alone, "//host/p", "/p", "p", "?q" and "#f" are taken relative
  // to this one, with "." and ".." segments removed. The result has scheme
  // type -1 when this URL or the reference is not usable.
  std::unique_ptr<URL> Resolve(const std::string& reference) const;
};

}  // namespace base::net

#endif  // XQT_NET_URL_H_
