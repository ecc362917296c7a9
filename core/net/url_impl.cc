/*
 * Splits an http or https URL into its parts once, in the constructor, and builds from those parts
 * the strings a request needs. Text that http_parser rejects, or that has another scheme, leaves
 * the type at kSchemeNone; Resolve, IsSameOrigin and GetUrlForLog test for that before they use
 * the parts. Resolve merges a reference with the base as text and sends the result back through
 * From, so a resolved URL passes the same parsing as a direct one.
 */
#include "core/net/url_impl.h"

#include <http_parser.h>

#include <cctype>

#include "core/net/http_text.h"
#include "xqt/log/logging.h"

namespace base::net {

URL::URL() = default;
URL::URL(const URL&) = default;
URL& URL::operator=(const URL&) = default;
URL::~URL() = default;

// Does not return null for bad text: the caller has to look at GetSchemeType.
std::unique_ptr<URL> URL::From(const std::string& text) {
  return std::make_unique<UrlImpl>(text);
}

namespace {

// Any type but https gives 80, so kSchemeNone has to be ruled out first, as GetHostHeader does.
int DefaultPort(int scheme_type) {
  return scheme_type == URL::kSchemeHttps ? 443 : 80;
}

// RFC 3986 scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
bool StartsWithScheme(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':')
      return true;
    // A "/" before the colon ends the search, so "a/b:c" is a relative path while "mailto:x" has a
    // scheme.
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return false;
}

// Drops the last segment and its "/" from `output`.
void PopSegment(std::string& output) {
  // "/a/b" becomes "/a" and "/a" becomes empty; on an empty output nothing happens, so surplus
  // ".." segments cannot climb above the root.
  size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string input) {
  std::string output;
  // Every branch shortens `input`, so the loop ends. "/a/b/../c" moves "/a" and "/b" to the
  // output, then "/../c" turns into "/c" and drops "/b", which gives "/a/c".
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      // Two of the three characters go: the second "/" stays as the start of the next segment.
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0) {
      input.erase(0, 3);
      PopSegment(output);
    } else if (input == "/..") {
      input = "/";
      PopSegment(output);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search starts at 1 to step over the segment's own leading "/"; `end` is therefore at
      // least 1.
      size_t end = input.find('/', 1);
      if (end == std::string::npos)
        end = input.size();
      output.append(input, 0, end);
      input.erase(0, end);
    }
  }
  return output;
}

}  // namespace

std::string URL::GetRequestTarget() const {
  std::string target = GetPath().empty() ? std::string("/") : GetPath();
  if (!GetQuery().empty())
    target.append("?").append(GetQuery());
  return target;
}

std::string URL::GetHostHeader() const {
  const std::string& host = GetHost();
  // Only an IPv6 address has a colon in the host, and http_parser strips its brackets; without
  // them the port could not be told apart. "::1" on http port 8080 gives "[::1]:8080".
  std::string value = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (GetSchemeType() != kSchemeNone && GetPort() != DefaultPort(GetSchemeType()))
    value.append(":").append(std::to_string(GetPort()));
  return value;
}

bool URL::IsSameOrigin(const URL& other) const {
  return GetSchemeType() != kSchemeNone && GetSchemeType() == other.GetSchemeType() &&
         GetPort() == other.GetPort() && http_text::EqualsIgnoreCase(GetHost(), other.GetHost());
}

// Query, fragment and user info are left out, so values carried there do not reach the log.
std::string URL::GetUrlForLog() const {
  if (GetSchemeType() == kSchemeNone)
    return "(invalid url)";
  return GetScheme() + "://" + GetHostHeader() + GetPath();
}

std::unique_ptr<URL> URL::Resolve(const std::string& reference) const {
  // Tested before the reference is looked at: an invalid base does not resolve even an absolute
  // reference.
  if (GetSchemeType() == kSchemeNone)
    return From(std::string());
  if (StartsWithScheme(reference))
    return From(reference);
  if (reference.compare(0, 2, "//") == 0)
    return From(GetScheme() + ":" + reference);

  // Split the reference into path, "?query" and "#fragment".
  size_t hash = reference.find('#');
  // The fragment is cut first because a "?" behind "#" belongs to it: "p#a?b" has no query.
  std::string fragment = hash == std::string::npos ? std::string() : reference.substr(hash);
  std::string rest = reference.substr(0, hash);
  size_t question = rest.find('?');
  std::string query = question == std::string::npos ? std::string() : rest.substr(question);
  std::string path = rest.substr(0, question);

  std::string base_path = GetPath().empty() ? std::string("/") : GetPath();
  std::string target;
  if (path.empty()) {
    target = base_path;
    // An empty reference or a bare "#top" keeps the base query; "?x=1" replaces it and keeps only
    // the base path.
    if (query.empty() && !GetQuery().empty())
      query = "?" + GetQuery();
  } else if (path[0] == '/') {
    target = RemoveDotSegments(path);
  } else {
    // The base's last segment is replaced: "/a/b/c" with "../d" joins to "/a/b/../d" and ends as
    // "/a/d".
    target = RemoveDotSegments(base_path.substr(0, base_path.rfind('/') + 1) + path);
  }
  return From(GetScheme() + "://" + GetHostHeader() + target + query + fragment);
}

UrlImpl::UrlImpl(const std::string& text) : text_(text) {
  ParseUri();
}

UrlImpl::~UrlImpl() = default;

void UrlImpl::ParseUri() {
  http_parser_url parts;
  http_parser_url_init(&parts);
  // The 0 asks for a full URL, not the bare "host:port" of CONNECT. On failure every part keeps
  // its initial value.
  if (http_parser_parse_url(text_.data(), text_.size(), 0, &parts) != 0)
    return;
  auto field = [&](int which) {
    return text_.substr(parts.field_data[which].off, parts.field_data[which].len);
  };
  auto has = [&](int which) { return (parts.field_set & (1u << which)) != 0; };

  // 0 stands for "not given", so an explicit ":0" also gets the scheme's default below.
  port_ = has(UF_PORT) ? parts.port : 0;
  if (has(UF_SCHEMA))
    scheme_ = field(UF_SCHEMA);
  // The whole scheme is compared, so "httpx:" is not taken for http.
  if (scheme_ == "https") {
    scheme_type_ = kSchemeHttps;
    if (port_ == 0)
      port_ = 443;
  } else if (scheme_ == "http") {
    scheme_type_ = kSchemeHttp;
    if (port_ == 0)
      port_ = 80;
  } else {
    XQT_LOG(1) << "sheme not support!";
    return;
  }
  if (has(UF_HOST))
    host_ = field(UF_HOST);
  if (has(UF_PATH)) {
    path_ = field(UF_PATH);
    // Runs to the end of the text, so unlike path_ it includes the query and the fragment.
    relative_url_ = text_.substr(parts.field_data[UF_PATH].off);
  } else {
    relative_url_ = "/";
  }
  if (has(UF_QUERY)) {
    query_ = field(UF_QUERY);
    ParseQuery();
  }
}

// Keys and values stay undecoded; a segment without "=" joins the key of the
// segment after it ("a&b=1" gives "a&b" and "b").
void UrlImpl::ParseQuery() {
  size_t position = 0;
  while (position < query_.size()) {
    size_t equals = query_.find('=', position);
    if (equals == std::string::npos)
      break;
    size_t amp = query_.find('&', position);
    size_t value_end = query_.find('&', equals + 1);
    // The value ends at the next "&", so a further "=" stays in it: "a=b=c" stores "b=c" under
    // "a".
    std::string value = query_.substr(
        equals + 1, value_end == std::string::npos ? std::string::npos : value_end - equals - 1);
    // A repeated key keeps its last value.
    query_map_[query_.substr(position, equals - position)] = std::move(value);
    if (amp == std::string::npos)
      break;
    // Continues after the first "&" from `position`, not after the value, which is why a joined
    // segment is read again by itself.
    position = amp + 1;
  }
}

// A missing key and a key with an empty value look the same to the caller.
std::string UrlImpl::GetQueryValue(const std::string& key) const {
  auto found = query_map_.find(key);
  return found == query_map_.end() ? std::string() : found->second;
}

}  // namespace base::net
