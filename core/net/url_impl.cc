#include "core/net/url_impl.h"

#include <http_parser.h>

#include "xqt/log/logging.h"

namespace base::net {

URL::URL() = default;
URL::URL(const URL&) = default;
URL& URL::operator=(const URL&) = default;
URL::~URL() = default;

std::unique_ptr<URL> URL::From(const std::string& text) {
  return std::make_unique<UrlImpl>(text);
}

UrlImpl::UrlImpl(const std::string& text) : text_(text) {
  ParseUri();
}

UrlImpl::~UrlImpl() = default;

void UrlImpl::ParseUri() {
  http_parser_url parts;
  http_parser_url_init(&parts);
  if (http_parser_parse_url(text_.data(), text_.size(), 0, &parts) != 0)
    return;
  auto field = [&](int which) {
    return text_.substr(parts.field_data[which].off, parts.field_data[which].len);
  };
  auto has = [&](int which) { return (parts.field_set & (1u << which)) != 0; };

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
    std::string value = query_.substr(
        equals + 1, value_end == std::string::npos ? std::string::npos : value_end - equals - 1);
    query_map_[query_.substr(position, equals - position)] = std::move(value);
    if (amp == std::string::npos)
      break;
    position = amp + 1;
  }
}

std::string UrlImpl::GetQueryValue(const std::string& key) const {
  auto found = query_map_.find(key);
  return found == query_map_.end() ? std::string() : found->second;
}

}  // namespace base::net
