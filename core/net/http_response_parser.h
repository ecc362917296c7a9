// Reads the bytes of one HTTP/1.1 response into an HttpResponseImpl.
#ifndef XQT_CORE_NET_HTTP_RESPONSE_PARSER_H_
#define XQT_CORE_NET_HTTP_RESPONSE_PARSER_H_

#include <http_parser.h>

#include <cstddef>
#include <memory>
#include <string>

#include "core/net/gzip_body_decoder.h"
#include "core/net/http_response_impl.h"
#include "core/net/http_status_line.h"
#include "xqt/net/url.h"

namespace base::net {

// Runs http-parser over the bytes of one response, cut anywhere, and fills
// the response: the status, the headers with lower-cased names, the
// content length and the body, inflated when the coding is exactly "gzip"
// (every member of it). Interim 1xx responses are skipped. Every Set-Cookie
// goes to the cookie store when a cookie URL is given. Trailer fields after
// a chunked body are not headers and are dropped: they reach neither the
// response nor the cookie store. Bytes after the end of the response are
// not read; a connection that carried any is not fit for reuse.
//
// Feed reports what its bytes completed, so that the caller makes its
// delegate calls after the parser has returned; the parser makes none. A
// failure (bytes that are not HTTP, a status code that is not three
// digits, a gzip body that does not inflate, ends early or has bytes after
// its last member, a held body beyond HttpResponseImpl::kMaxHeldBody, a
// response cut short by the close) is final and named by error(). One parser serves
// one response on one thread; the response must outlive it.
class HttpResponseParser {
 public:
  struct Options {
    // A response to HEAD has no body whatever its headers say.
    bool head_request = false;
    // Not empty: the request URL, for the cookie store.
    std::string cookie_url;
  };
  enum class Status { kNeedMore, kComplete, kFailed };
  struct Progress {
    Status status = Status::kNeedMore;
    // The status line and headers were completed by this call.
    bool headers_completed = false;
    // Body bytes were added to the response by this call.
    bool body_added = false;
  };

  HttpResponseParser(HttpResponseImpl* response, Options options);
  HttpResponseParser(const HttpResponseParser&) = delete;
  HttpResponseParser& operator=(const HttpResponseParser&) = delete;
  ~HttpResponseParser();

  // Parses the next bytes. Once complete or failed, later calls change
  // nothing and report the same status.
  Progress Feed(const void* data, size_t size);
  // The peer closed the connection: a body that runs to the close is
  // complete; a response cut anywhere else fails; with no byte received
  // the status stays kNeedMore (nothing was answered).
  Progress FeedEof();

  Status status() const { return status_; }
  // Any response byte arrived.
  bool started() const { return started_; }
  // The connection may carry the next request: the response completed, its
  // framing and Connection header allow it and nothing followed it.
  bool KeepAlive() const;
  // Bytes fed after the end of the response.
  size_t trailing_bytes() const { return trailing_bytes_; }
  const std::string& error() const { return error_; }

 private:
  static int OnMessageBegin(http_parser* parser);
  static int OnStatus(http_parser* parser, const char* data, size_t size);
  static int OnHeaderField(http_parser* parser, const char* data, size_t size);
  static int OnHeaderValue(http_parser* parser, const char* data, size_t size);
  static int OnHeadersComplete(http_parser* parser);
  static int OnBody(http_parser* parser, const char* data, size_t size);
  static int OnMessageComplete(http_parser* parser);

  bool Interim() const;
  void FlushHeader();
  int HandleHeadersComplete();
  int HandleBody(const char* data, size_t size);
  int HandleMessageComplete();
  int Fail(const std::string& error);
  Progress Finish(size_t parsed, size_t size);

  HttpResponseImpl* response_;
  Options options_;
  std::unique_ptr<URL> cookie_url_;
  http_parser parser_;
  http_parser_settings settings_;
  std::string field_;
  std::string value_;
  bool in_value_ = false;
  HttpStatusLineCheck status_line_;
  std::unique_ptr<GzipBodyDecoder> inflater_;
  // The final response's header block has ended: fields now are trailers.
  bool in_trailers_ = false;
  bool started_ = false;
  bool message_done_ = false;
  bool keep_alive_ = false;
  size_t trailing_bytes_ = 0;
  Status status_ = Status::kNeedMore;
  std::string error_;
  Progress* progress_ = nullptr;  // of the running Feed
};

}  // namespace base::net

#endif  // XQT_CORE_NET_HTTP_RESPONSE_PARSER_H_
