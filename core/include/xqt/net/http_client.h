// An HTTP/1.1 client: one request at a time over a pooled connection.
#ifndef XQT_NET_HTTP_CLIENT_H_
#define XQT_NET_HTTP_CLIENT_H_

#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/net/connection_types.h"
#include "xqt/net/dns_resolver.h"
#include "xqt/net/http_request.h"
#include "xqt/net/http_response.h"
#include "xqt/threading/looper.h"

namespace base::net {

enum class HttpState : int {
  Idle = 0,
  Started = 1,
  Connecting = 2,
  Connected = 3,
  RequestSent = 4,
  Receiving = 5,
  Cancelled = 6,
};

// Result codes of the client's own, in place of an HTTP status.
enum HttpClientResult : int {
  kHttpConnectionFailed = -401,  // detail: the connection's code, -1 when it refused to start
  kHttpTimedOut = -402,          // connect time-out or no byte moved for an idle interval
  kHttpBadResponse = -403,       // unparsable, or a body that does not inflate
};

// Runs one request at a time and ends each with exactly one final
// OnResponse followed by OnComplete, carrying the HTTP status or one of the
// results above; nothing is called after Cancel has returned. It follows
// 302 and 303 redirects (at most the request's follow-ups, counted over the
// client's life), retries a request whose connection dropped before any
// response byte (at most 3 times over the client's life; a request with
// side effects only when it went out on a reused connection), and keeps a
// keep-alive connection for its next request to the same origin, handing it
// to the process-wide pool when it is cancelled or destroyed.
//
// Execute and Cancel may be called from any thread, also from inside a
// delegate call; everything else, every delegate call included, runs on the
// client's looper, which must carry an event loop (loopers 2 to 5).
class XQT_EXPORT HttpClient {
 public:
  class XQT_EXPORT Delegate {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = default;
    Delegate& operator=(const Delegate&) = default;
    virtual ~Delegate();

    // The status line and headers of a response were read.
    virtual void OnResponseHeaders(HttpClient* client, HttpResponse* response);
    // Body bytes are held (interim), or the request ended (final).
    virtual void OnResponse(HttpClient* client, HttpResponse* response);
    // Right after the final OnResponse.
    virtual void OnComplete(HttpClient* client, HttpResponse* response);
    virtual void OnBadConnectionHint(const std::string& host,
                                     const std::string& ip,
                                     ConnectionErrCode code,
                                     int detail);
  };

  HttpClient() = default;
  HttpClient(const HttpClient&) = default;
  HttpClient& operator=(const HttpClient&) = default;
  // Cancels first.
  virtual ~HttpClient();

  // False (the request destroyed) for a null request, a request not made by
  // CreateHttpRequest, or a client that is not idle; else the request runs
  // from a task on the looper, never inside the call.
  virtual bool Execute(std::unique_ptr<HttpRequest> request) = 0;
  // Final: no delegate call follows once it has returned.
  virtual void Cancel() = 0;
};

// A null looper is the calling thread's; without one every Execute returns
// false. A null delegate hears nothing.
// A null resolver means the global one and the pool's parked connections; a
// client with its own resolver makes its connections afresh and never parks
// them.
XQT_EXPORT std::unique_ptr<HttpClient> CreateHttpClient(
    std::shared_ptr<base::threading::Looper> looper,
    HttpClient::Delegate* delegate,
    std::shared_ptr<DnsResolver> resolver = nullptr);

}  // namespace base::net

#endif  // XQT_NET_HTTP_CLIENT_H_
