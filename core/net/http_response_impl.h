// The response record an HTTP client fills for one attempt.
#ifndef XQT_CORE_NET_HTTP_RESPONSE_IMPL_H_
#define XQT_CORE_NET_HTTP_RESPONSE_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xqt/net/http_response.h"

namespace base::net {

// Content codings as GetContentEncoding reports them.
enum HttpContentCoding : uint8_t {
  kCodingNone = 0,
  kCodingGzip = 1,
  kCodingOther = 254,
  kCodingUnknown = 255,  // not yet read
};

// The only HttpResponse. The client writes it on its looper; the delegate
// reads it there.
class HttpResponseImpl : public HttpResponse {
 public:
  // A held body above this is logged.
  static constexpr uint64_t kLargeHeldBody = 0x200000;
  // A held body may not grow beyond this: a delegate that never takes the
  // body, or a body that inflates without end, fails instead of exhausting
  // memory.
  static constexpr uint64_t kMaxHeldBody = uint64_t{256} << 20;

  HttpResponseImpl();
  ~HttpResponseImpl() override;

  int GetCode() const override { return code_; }
  int GetDetailCode() const override { return detail_code_; }
  const std::string& GetHeader(const std::string& name) const override;
  const std::map<std::string, std::string>& GetHeaders() const override { return headers_; }
  std::unique_ptr<std::vector<uint8_t>> TakeBody() override;
  int64_t GetContentLength() const override { return content_length_; }
  int64_t GetReceivedLength() const override { return received_length_; }
  uint64_t GetBodySize() const override { return body_ ? body_->size() : 0; }
  bool IsCompleted() const override { return completed_; }
  std::string GetIp() const override { return ip_; }
  std::string GetHost() const override { return host_; }
  std::string GetUrl() const override { return url_; }
  bool IsRedirected() const override { return redirected_; }
  bool IsConnectionReused() const override { return connection_reused_; }

  // Appends body bytes. False, adding nothing, when the held body would
  // pass kMaxHeldBody.
  bool AddResponseData(const void* data, size_t size);
  // Stores the pair (the name as given: the client lower-cases it); a
  // repeated name keeps the last value.
  void AddHeader(std::string name, std::string value);
  // Forgets every header (an interim 1xx response's).
  void ClearHeaders() { headers_.clear(); }
  // kCodingNone, kCodingGzip (exactly "gzip") or kCodingOther, read from
  // "content-encoding" on the first call and remembered.
  uint8_t GetContentEncoding();

  void set_completed(bool completed) { completed_ = completed; }
  void set_code(int code) { code_ = code; }
  void set_detail_code(int detail) { detail_code_ = detail; }
  void set_content_length(int64_t length) { content_length_ = length; }
  void set_host(const std::string& host) { host_ = host; }
  void set_ip(const std::string& ip) { ip_ = ip; }
  void set_url(const std::string& url) { url_ = url; }
  void set_redirected(bool redirected) { redirected_ = redirected; }
  void set_connection_reused(bool reused) { connection_reused_ = reused; }

 private:
  bool completed_ = false;
  int code_ = 200;
  int detail_code_ = 0;
  int64_t content_length_ = 0;
  int64_t received_length_ = 0;
  std::unique_ptr<std::vector<uint8_t>> body_;
  std::map<std::string, std::string> headers_;
  std::string host_;
  std::string ip_;
  std::string url_;
  bool redirected_ = false;
  bool connection_reused_ = false;
  uint8_t content_coding_ = kCodingUnknown;
};

// A Content-Length value read leniently: decimal digits with at most one
// "." (reading stops there) and at most one leading "-"; anything else, an
// empty text and a value beyond 64 bits give 0.
int64_t ParseContentLength(const std::string& value);

}  // namespace base::net

#endif  // XQT_CORE_NET_HTTP_RESPONSE_IMPL_H_
