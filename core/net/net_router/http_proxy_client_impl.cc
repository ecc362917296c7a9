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
  // Only the new bytes can end the header block; the three before them may
  // begin its blank line.
  const size_t scan_from = response_.size() < 3 ? 0 : response_.size() - 3;
  response_.append(data, static_cast<size_t>(size));
  const size_t blank_line = response_.find("\r\n\r\n", scan_from);
  const size_t header_size = blank_line == std::string::npos ? response_.size() : blank_line + 4;
  if (header_size > kMaxAnswerHeader) {
    XQT_LOG(3) << "http proxy connect answer header beyond " << kMaxAnswerHeader << " bytes";
    Fail();
    return;
  }
  if (blank_line == std::string::npos)
    return;
  http_parser_execute(&parser_, &settings_, response_.data(), header_size);
  // Reported only once the parser is done with this object, since the host
  // may destroy the client while it handles the verdict.
  if (status_code_ == 0) {
    // The header block ended without a status line: the answer is not HTTP.
    XQT_LOG(3) << "http proxy connect bad answer: " << http_errno_name(HTTP_PARSER_ERRNO(&parser_));
    Fail();
    return;
  }
  OnParseStatus(status_code_, response_.substr(header_size));
}

void HttpProxyClientImpl::Fail() {
  reported_ = true;
  host_->OnProxyHandshakeFailed();
}

int HttpProxyClientImpl::OnHeadersComplete(http_parser* parser) {
  auto* self = static_cast<HttpProxyClientImpl*>(parser->data);
  self->status_code_ = parser->status_code;
  // Only the status is wanted; the rest of the answer is not read.
  http_parser_pause(parser, 1);
  return 0;
}

void HttpProxyClientImpl::OnParseStatus(unsigned int code, std::string tunnel_bytes) {
  reported_ = true;
  Host* host = host_;
  if (code == 200) {
    SetState(kHttpProxyTunnel);
    // A 2xx answer to CONNECT has no body: what follows is the target's.
    host->OnProxyHandshakeDone(std::move(tunnel_bytes));
    return;
  }
  XQT_LOG(3) << "http proxy connect status code:" << code;
  host->OnProxyHandshakeFailed();
}

}  // namespace base::net
