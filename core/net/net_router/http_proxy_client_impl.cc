#include "core/net/net_router/http_proxy_client_impl.h"

#include <memory>
#include <utility>
#include <vector>

#include "common/utils/ip_literal.h"
#include "xqt/log/logging.h"
#include "xqt/utils/crypto.h"

namespace base::net {

namespace {

// host:port as it goes into the request line and Host header; IPv6
// literals are bracketed so the port stays apart from the address.
std::string Authority(const std::string& host, uint16_t port) {
  const bool bracket = util::ip::IsIpv6Literal(host);
  std::string text;
  if (bracket)
    text += "[";
  text += host;
  if (bracket)
    text += "]";
  text += ":" + std::to_string(port);
  return text;
}

}  // namespace

HttpProxyClientImpl::HttpProxyClientImpl(ProxyInfo info, Host* host)
    : NetProxyClient(std::move(info), host), StateHolder(kHttpProxyWaiting) {
  http_parser_init(&parser_, HTTP_RESPONSE);
  parser_.data = this;
  http_parser_settings_init(&settings_);
  settings_.on_headers_complete = &HttpProxyClientImpl::OnHeadersComplete;
}

HttpProxyClientImpl::~HttpProxyClientImpl() = default;

std::string HttpProxyClientImpl::BuildRequest() const {
  const std::string authority = Authority(info_.host, info_.port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
  // HTTP/1.1 requires Host on every request, CONNECT included.
  request += "Host: " + authority + "\r\n";
  request += "Proxy-Connection: Keep-Alive\r\n";
  request += "Content-Length: 0\r\n";
  if (!info_.user.empty())
    request += "Proxy-Authorization: Basic " +
               util::crypto::Encode64(info_.user + ":" + info_.password) + "\r\n";
  request += "\r\n";
  return request;
}

void HttpProxyClientImpl::Connect() {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  const std::string request = BuildRequest();
  host_->SendData(std::make_shared<std::vector<uint8_t>>(request.begin(), request.end()));
}

void HttpProxyClientImpl::OnData(const char* data, int size) {
  XQT_DCHECK_CALLED_ON_BOUND_THREAD(thread_checker_);
  if (!IsInState(kHttpProxyWaiting) || reported_ || size <= 0)
    return;
  response_.append(data, static_cast<size_t>(size));
  if (response_.find("\r\n\r\n") == std::string::npos)
    return;
  http_parser_execute(&parser_, &settings_, response_.data(), response_.size());
  reported_ = true;
  // Reported only once the parser is done with this object, since the host
  // may destroy the client while it handles the verdict.
  if (status_code_ == 0) {
    // The header block ended without a status line: the answer is not HTTP.
    XQT_LOG(3) << "http proxy connect bad answer: " << http_errno_name(HTTP_PARSER_ERRNO(&parser_));
    host_->OnProxyHandshakeFailed();
    return;
  }
  OnParseStatus(status_code_);
}

int HttpProxyClientImpl::OnHeadersComplete(http_parser* parser) {
  auto* self = static_cast<HttpProxyClientImpl*>(parser->data);
  self->status_code_ = parser->status_code;
  // Only the status is wanted; the rest of the answer is not read.
  http_parser_pause(parser, 1);
  return 0;
}

void HttpProxyClientImpl::OnParseStatus(unsigned int code) {
  Host* host = host_;
  if (code == 200) {
    SetState(kHttpProxyTunnel);
    host->OnProxyHandshakeDone();
    return;
  }
  XQT_LOG(3) << "http proxy connect status code:" << code;
  host->OnProxyHandshakeFailed();
}

}  // namespace base::net
