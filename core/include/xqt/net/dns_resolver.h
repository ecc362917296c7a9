// Name lookups: the request, its result, the resolver base and the
// process-wide global resolver.
#ifndef XQT_NET_DNS_RESOLVER_H_
#define XQT_NET_DNS_RESOLVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"
#include "xqt/net/inet_address.h"
#include "xqt/threading/looper.h"

namespace base::net {

// The answer to one lookup. socket_address points at a sockaddr_in or
// sockaddr_in6 of the first address, owned by the code that delivers the
// result, and is valid only during the callback.
struct XQT_EXPORT DnsResult {
  std::vector<InetAddress> addresses;
  int error = 0;         // 0 or a name-resolution ConnectionErrCode
  int detail_error = 0;  // the detail number, 0 when there is none
  void* socket_address = nullptr;
};

// One lookup: what to resolve, how long to wait and where to answer.
// The time-out is at least kMinTimeoutMs. The callback runs on the request's
// looper, at most once per Lookup: with the answer, or with -103 when the
// time-out passes first (then the callback is dropped). SetCallback, Cancel
// and delivery may meet from different threads.
class XQT_EXPORT DnsRequest {
 public:
  using Callback = std::function<void(DnsResult&)>;
  static constexpr uint64_t kMinTimeoutMs = 3000;

  DnsRequest() = default;
  DnsRequest(const DnsRequest&) = default;
  DnsRequest& operator=(const DnsRequest&) = default;
  virtual ~DnsRequest();

  virtual const std::string& GetHost() = 0;
  virtual int GetPort() = 0;
  // Makes a cached resolver bypass its cache.
  virtual bool IsIgnoreCache() = 0;
  // Marks a cached resolver's own background refresh.
  virtual bool IsCacheUpdate() = 0;
  // Free text for log lines.
  virtual const std::string& GetTag() = 0;
  virtual uint64_t GetTimeout() = 0;
  virtual std::shared_ptr<base::threading::Looper> GetLooper() = 0;
  // Posts task to the looper with the time-out as delay, replacing the one
  // posted before.
  virtual void StartTimeoutWatch(std::function<void()> task) = 0;
  // Which resolver of a dual resolver serves the request: 0 primary,
  // 1 secondary.
  virtual void SetDnsType(const int& type) = 0;
  virtual int GetDnsType() = 0;
  // Removes the pending time-out and calls the callback, dropping it after
  // the call when clear_callback; without a callback the result is logged.
  virtual void NotifyResponse(DnsResult& result, bool clear_callback) = 0;
  virtual void SetCallback(std::shared_ptr<Callback> callback) = 0;
  // Drops the callback and the pending time-out.
  virtual void Cancel() = 0;
  virtual std::shared_ptr<Callback> GetCallback() = 0;
};

// Null when looper is null or the empty looper: such a request could never
// be answered.
XQT_EXPORT std::shared_ptr<DnsRequest> CreateDnsRequest(
    const std::string& host,
    int port,
    uint64_t timeout_ms,
    std::shared_ptr<base::threading::Looper> looper,
    const std::string& tag,
    bool ignore_cache,
    bool cache_update);

// A resolver. Lookup, DoLookup, Cancel, the callbacks and the time-outs run
// on the thread of the request's looper, which must carry an event loop.
// Resolvers are owned by std::shared_ptr; wrapping resolvers keep the
// caller's callback, put their own on the request and restore or call the
// caller's when the inner answer comes.
class XQT_EXPORT DnsResolver : public base::support_weak_shared_from_this<DnsResolver> {
 public:
  DnsResolver() = default;
  DnsResolver(const DnsResolver&) : base::support_weak_shared_from_this<DnsResolver>() {}
  DnsResolver& operator=(const DnsResolver&) { return *this; }
  virtual ~DnsResolver();

  // Starts the lookup; the answer must reach request->NotifyResponse on the
  // looper's thread.
  virtual void DoLookup(std::shared_ptr<base::threading::Looper> looper,
                        std::shared_ptr<DnsRequest> request) = 0;
  // The connection client reports an address good after a connect and bad
  // after a connect failure. Does nothing here.
  virtual void MarkAddress(const std::string& host, const std::string& ip, bool good);
  // Stop caring about a request.
  virtual void Cancel(std::shared_ptr<DnsRequest> request) = 0;
  virtual void Uninit();
  // Hands result to request on looper: at once on its thread, else posted.
  // Without a socket address, one is built from the first address text; a
  // text that is no address literal turns the result into -101.
  virtual void NotifyResponse(std::shared_ptr<base::threading::Looper> looper,
                              std::shared_ptr<DnsRequest> request,
                              DnsResult& result);
  // Answers request with -103 and drops its callback.
  virtual void OnTimeOut(std::shared_ptr<DnsRequest> request);

  // Arms the request's time-out, then DoLookup on the calling thread (which
  // must be the request's looper thread). The callback may run before this
  // returns.
  void Lookup(std::shared_ptr<DnsRequest> request);

  // The global resolver: the local resolver from library load on, until
  // replaced. Any thread.
  static std::shared_ptr<DnsResolver> GetGlobal();
  // An empty resolver is refused (logged); the previous one stays.
  static void SetGlobal(std::shared_ptr<DnsResolver> resolver);
  // The process-wide resolver over the system's name lookup.
  static std::shared_ptr<DnsResolver> GetLocal();
  // 0 when text with port parses as an IPv4 address, else the result of
  // parsing it as IPv6 (0, or libuv's negative code).
  static int CheckIp(const std::string& text, int port);
};

}  // namespace base::net

#endif  // XQT_NET_DNS_RESOLVER_H_
