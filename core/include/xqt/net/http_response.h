// What an HTTP client hands its delegate for each request.
#ifndef XQT_NET_HTTP_RESPONSE_H_
#define XQT_NET_HTTP_RESPONSE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace base::net {

// The status, the headers (names lower-cased, a repeated header keeps its
// last value), the body held since it was last taken and how the request
// went. Read it on the client's looper, inside the delegate's calls.
class XQT_EXPORT HttpResponse {
 public:
  virtual ~HttpResponse() = default;

  // The HTTP status, or the client's result code once completed.
  virtual int GetCode() const = 0;
  virtual int GetDetailCode() const = 0;
  // The name is matched ignoring ASCII case; an absent header gives an
  // empty text.
  virtual const std::string& GetHeader(const std::string& name) const = 0;
  virtual const std::map<std::string, std::string>& GetHeaders() const = 0;
  // Moves the held body out (an empty vector when none is held).
  virtual std::unique_ptr<std::vector<uint8_t>> TakeBody() = 0;
  // The "content-length" value, 0 when absent or not a number.
  virtual int64_t GetContentLength() const = 0;
  // Body bytes received in all, taken or not.
  virtual int64_t GetReceivedLength() const = 0;
  // Body bytes held now.
  virtual uint64_t GetBodySize() const = 0;
  virtual bool IsCompleted() const = 0;
  virtual std::string GetIp() const = 0;
  virtual std::string GetHost() const = 0;
  virtual std::string GetUrl() const = 0;
  virtual bool IsRedirected() const = 0;
  virtual bool IsConnectionReused() const = 0;
};

}  // namespace base::net

#endif  // XQT_NET_HTTP_RESPONSE_H_
