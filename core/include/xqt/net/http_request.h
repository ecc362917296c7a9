// An HTTP/1.1 request as the caller fills it before handing it to a client.
#ifndef XQT_NET_HTTP_REQUEST_H_
#define XQT_NET_HTTP_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "xqt/export.h"

namespace base::net {

// Request methods, numbered as http-parser numbers them.
enum HttpMethod : int {
  kHttpDelete = 0,
  kHttpGet = 1,
  kHttpHead = 2,
  kHttpPost = 3,
  kHttpPut = 4,
  kHttpConnect = 5,
  kHttpOptions = 6,
};

// The settings of one request: headers (six defaults, see CreateHttpRequest),
// a plain or multipart body, the connect time-out (30,000 ms), the idle
// time-out after sending (10,000 ms), at most 20 redirects, the body size
// that must be held before an interim delivery (0), https-only (true) and
// cookies (false). The setters may be called from any one thread until the
// request is handed to a client, which then owns it.
class XQT_EXPORT HttpRequest {
 public:
  HttpRequest();
  HttpRequest(const HttpRequest&);
  HttpRequest& operator=(const HttpRequest&);
  virtual ~HttpRequest();

  // Values above 2 MiB are kept but logged.
  virtual void SetMinPickBodyLen(uint64_t bytes) = 0;
  virtual void SetConnectTimeout(int64_t ms) = 0;
  virtual void SetIdleTimeout(int64_t ms) = 0;
  // Compared as unsigned: a negative count sets no practical limit.
  virtual void SetMaxFollowUps(int count) = 0;
  // Adds the header or replaces its value; names are matched exactly, so
  // "accept" is a second header beside the default "Accept". False, and no
  // change, for a name that is not an HTTP token or a value holding CR, LF
  // or NUL. A "Host" header replaces the one made from the URL; the
  // Content-Length written is always the body's own.
  virtual bool SetHeader(const std::string& name, const std::string& value) = 0;
  // The plain body; null data empties it.
  virtual void SetBody(const char* data, size_t size) = 0;
  virtual void SetBody(const std::string& body) = 0;
  // Appends a multipart form field. The caller sets Content-Type (for
  // example "multipart/form-data; boundary=..."). False, and no change,
  // when the boundary is empty or longer than 70 bytes, when the boundary,
  // name or file name holds CR, LF, NUL or a double quote, or when the
  // value holds the boundary's delimiter line.
  virtual bool AddFormData(const std::string& boundary,
                           const std::string& name,
                           const std::string& value) = 0;
  // Appends a file part followed by the closing delimiter; the same checks.
  virtual bool AddFileData(const std::string& boundary,
                           const std::string& name,
                           const std::string& file_name,
                           const std::string& data) = 0;
  virtual void SetHttpsOnly(bool https_only) = 0;
  // Responses' Set-Cookie headers go to the process-wide cookie store, and
  // redirects carry the store's cookies.
  virtual void SetEnableCookie(bool enable) = 0;
};

// Null, with a log line, when the URL does not parse as http or https. The
// method is not checked here; one outside the table goes out as GET.
XQT_EXPORT std::unique_ptr<HttpRequest> CreateHttpRequest(const std::string& url,
                                                          HttpMethod method);

}  // namespace base::net

#endif  // XQT_NET_HTTP_REQUEST_H_
