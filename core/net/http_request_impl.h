// The request record the HTTP client runs, and its HTTP/1.1 bytes.
#ifndef XQT_CORE_NET_HTTP_REQUEST_IMPL_H_
#define XQT_CORE_NET_HTTP_REQUEST_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xqt/net/http_request.h"
#include "xqt/net/url.h"

namespace base::net {

// The only HttpRequest; the client reads it through the accessors below and
// changes it only through SetUrl and FollowRedirect. Used by one thread at
// a time.
class HttpRequestImpl : public HttpRequest {
 public:
  static constexpr int64_t kDefaultConnectTimeoutMs = 30000;
  static constexpr int64_t kDefaultIdleTimeoutMs = 10000;
  static constexpr int kDefaultMaxFollowUps = 20;
  // A minimum pick length above this is logged.
  static constexpr uint64_t kLargePickBodyLen = 0x200000;

  HttpRequestImpl(std::unique_ptr<URL> url, HttpMethod method);
  ~HttpRequestImpl() override;

  void SetMinPickBodyLen(uint64_t bytes) override;
  void SetConnectTimeout(int64_t ms) override { connect_timeout_ms_ = ms; }
  void SetIdleTimeout(int64_t ms) override { idle_timeout_ms_ = ms; }
  void SetMaxFollowUps(int count) override { max_follow_ups_ = count; }
  bool SetHeader(const std::string& name, const std::string& value) override;
  void SetBody(const char* data, size_t size) override;
  void SetBody(const std::string& body) override { body_ = body; }
  bool AddFormData(const std::string& boundary,
                   const std::string& name,
                   const std::string& value) override;
  bool AddFileData(const std::string& boundary,
                   const std::string& name,
                   const std::string& file_name,
                   const std::string& data) override;
  void SetHttpsOnly(bool https_only) override { https_only_ = https_only; }
  void SetEnableCookie(bool enable) override { cookie_enabled_ = enable; }

  // The request line, Host, the headers in name order, Content-Length when
  // there is a body, the blank line and the body (the form body wins over
  // the plain one).
  std::shared_ptr<std::vector<uint8_t>> BuildRequestHeader() const;

  // The text of the request line for a method; "GET" for one outside the
  // table.
  static const char* MethodText(HttpMethod method);

  // Removes every header whose name equals `name` ignoring ASCII case.
  void RemoveHeader(const std::string& name);

  // Outcome of FollowRedirect.
  enum class Redirect {
    kFollowed,
    kInvalidLocation,  // empty, or no usable http or https URL
    kInsecure,         // https to http while https-only is set
  };
  // Points the request at `location` (resolved against the current URL) for
  // a redirect with `status`: a 303 turns any method but HEAD into a GET
  // without body; leaving the origin (scheme, host, port) drops the
  // Authorization, Proxy-Authorization and Cookie headers. Nothing changes
  // unless the result is kFollowed.
  Redirect FollowRedirect(const std::string& location, int status);

  const URL& url() const { return *url_; }
  void SetUrl(std::unique_ptr<URL> url) { url_ = std::move(url); }
  HttpMethod method() const { return method_; }
  int64_t connect_timeout_ms() const { return connect_timeout_ms_; }
  int64_t idle_timeout_ms() const { return idle_timeout_ms_; }
  unsigned max_follow_ups() const { return static_cast<unsigned>(max_follow_ups_); }
  const std::string& body() const { return body_; }
  const std::string& form_body() const { return form_body_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }
  uint64_t min_pick_body_len() const { return min_pick_body_len_; }
  bool https_only() const { return https_only_; }
  bool cookie_enabled() const { return cookie_enabled_; }

 private:
  bool CheckFormPart(const std::string& boundary,
                     const std::string& name,
                     const std::string& file_name,
                     const std::string& content) const;

  std::unique_ptr<URL> url_;
  int64_t connect_timeout_ms_ = kDefaultConnectTimeoutMs;
  int64_t idle_timeout_ms_ = kDefaultIdleTimeoutMs;
  int max_follow_ups_ = kDefaultMaxFollowUps;
  HttpMethod method_;
  std::string body_;
  std::string form_body_;
  std::map<std::string, std::string> headers_;
  uint64_t min_pick_body_len_ = 0;
  bool https_only_ = true;
  bool cookie_enabled_ = false;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_HTTP_REQUEST_IMPL_H_
