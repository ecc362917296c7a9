/*
 * Resolves a host name with libuv's getaddrinfo and hands the outcome to the request through
 * NotifyResponse. DoLookup packs the request and the resolver into a context that travels with the
 * libuv request; OnUVDNSResolveCb takes the request back on the event loop and turns the address
 * list into text, from which Report builds the DnsResult. A lookup that cannot start goes through
 * the same Report, from within DoLookup itself.
 */
#include "core/net/local_dns_resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <uv.h>

#include <string>
#include <vector>

#include "core/threading/event_loop_of.h"
#include "core/threading/uv_request.h"
#include "core/threading/worker_pool_naming.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/log/logging.h"
#include "xqt/net/connection_types.h"
#include "xqt/utils/string_helpers.h"
#include "xqt/utils/time_utils.h"

namespace base::net {
namespace {

// What a started lookup keeps alive until it ends.
struct LookupContext {
  std::shared_ptr<DnsRequest> dns_request;
  std::shared_ptr<DnsResolver> resolver;
};
using LookupRequest = base::threading::UvRequest<uv_getaddrinfo_t, LookupContext>;

// `texts` may hold addresses even when `status` is an error: those formatted before a later one
// failed are passed on with it. Codes other than UV_ECANCELED and UV_ETIMEDOUT, such as
// UV_EAI_NODATA, become kConnDnsFailed, with the exact cause kept in detail_error.
void Report(std::shared_ptr<DnsRequest> request,
            int status,
            const std::vector<std::string>& texts,
            void* socket_address) {
  DnsResult result;
  if (status != 0) {
    result.detail_error = TranslateUVDetailErr(status);
    if (status == UV_ECANCELED)
      result.error = kConnDnsCancelled;
    else if (status == UV_ETIMEDOUT)
      result.error = kConnDnsTimeout;
    else
      result.error = kConnDnsFailed;
  }
  // Read once, so that the addresses of one answer share a timestamp.
  const int64_t now = static_cast<int64_t>(util::time::GetTimestampMsec());
  for (const std::string& text : texts) {
    InetAddress address;
    address.ip = text;
    address.timestamp = now;
    result.addresses.push_back(std::move(address));
  }
  // Points into the addrinfo list, which the callback frees once Report has returned; it must not
  // be used after that.
  result.socket_address = socket_address;
  // Already on the request's looper thread: no second pass through it.
  request->NotifyResponse(result, false);
}

void OnUVDNSResolveCb(uv_getaddrinfo_t* uv_request, int status, addrinfo* list) {
  // The lookup has ended; the request lives on in `request`.
  std::shared_ptr<DnsRequest> request =
      std::move(LookupRequest::Adopt(uv_request).held().dns_request);
  const std::string& host = request->GetHost();
  const std::string& tag = request->GetTag();
  // This path returns without calling Report, so the request is not notified.
  if (status == UV_EAI_CANCELED) {
    const char* name = uv_err_name(status);
    XQT_LOG(3) << "uv dns canceled: " << host << ": " << status << "(" << (name ? name : "nullptr")
               << ") [" << tag << "]";
    uv_freeaddrinfo(list);
    return;
  }
  // libuv errors are negative, so a failed lookup skips the loop, and a formatting failure inside
  // it ends up on the same error path.
  int error = status;
  std::vector<std::string> texts;
  void* first = nullptr;
  for (addrinfo* entry = list; error >= 0 && entry != nullptr; entry = entry->ai_next) {
    // The longest IPv6 text takes 46 bytes with its NUL and the longest IPv4 text 16, so both fit
    // the sizes passed below.
    char text[65] = {};
    int formatted;
    if (entry->ai_family == AF_INET6) {
      formatted = uv_ip6_name(reinterpret_cast<const sockaddr_in6*>(entry->ai_addr), text, 65);
    } else {
      formatted = uv_ip4_name(reinterpret_cast<const sockaddr_in*>(entry->ai_addr), text, 22);
    }
    if (formatted != 0) {
      error = formatted;
      break;
    }
    texts.emplace_back(text);
    if (first == nullptr)
      first = entry->ai_addr;
  }
  if (error < 0) {
    XQT_LOG(3) << "uv dns error: " << host << ": " << error << " [" << tag << "]";
    Report(request, error, texts, first);
  } else if (texts.empty()) {
    XQT_LOG(6) << "no address found for host: " << host;
    // A lookup that succeeds with an empty list is reported as a failure, so a success carries at
    // least one address.
    Report(request, UV_EAI_NODATA, texts, nullptr);
  } else {
    XQT_LOG(6) << "uv dns success: " << host << ": " << util::stringhelp::Join(texts, ", ") << " ["
               << tag << "]";
    Report(request, 0, texts, first);
  }
  uv_freeaddrinfo(list);
}

void UVDnsLookup(const std::shared_ptr<base::threading::Looper>& looper, LookupContext context) {
  // A copy: the context goes to the lookup when it starts.
  std::shared_ptr<DnsRequest> request = context.dns_request;
  uv_loop_t* loop = base::threading::EventLoopOf(looper, "local dns resolver");
  // Stays in place when the looper yields no event loop, so that case is reported as a failed
  // lookup.
  int status = UV_EINVAL;
  if (loop != nullptr) {
    base::threading::EnsureWorkerPoolThreadsNamed();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type and protocol, getaddrinfo may list the same address once for each
    // type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port goes in as the service, so getaddrinfo writes it into the socket addresses it
    // returns.
    const std::string service = std::to_string(request->GetPort());
    LookupRequest lookup(std::move(context));
    // libuv copies the host, service and hints before uv_getaddrinfo returns, so these locals need
    // not outlive the call.
    status = lookup.Submit([&](uv_getaddrinfo_t* uv_request) {
      return uv_getaddrinfo(loop, uv_request, &OnUVDNSResolveCb, request->GetHost().c_str(),
                            service.c_str(), &hints);
    });
  }
  // The callback does not run for a lookup that failed to start, so the request gets its answer
  // here.
  if (status != 0) {
    Report(request, status, {}, nullptr);
    return;
  }
  XQT_LOG(6) << "start uv dns: " << request->GetHost() << " [" << request->GetTag() << "]";
}

base::SharedPtrHolder<DnsResolver>& LocalHolder() {
  static base::SharedPtrHolder<DnsResolver>* holder =
      new base::SharedPtrHolder<DnsResolver>(std::make_shared<LocalDnsResolver>());
  return *holder;
}

}  // namespace

std::shared_ptr<DnsResolver> DnsResolver::GetLocal() {
  return LocalHolder().Get();
}

void LocalDnsResolver::DoLookup(std::shared_ptr<base::threading::Looper> looper,
                                std::shared_ptr<DnsRequest> request) {
  if (!request)
    return;
  XQT_LOG(6) << "host = " << request->GetHost() << ", [" << request->GetTag() << "]";
  // shared_from_this needs a resolver already owned by a shared_ptr, as the one in LocalHolder is.
  // The request is moved away here, so the log line above has to come first.
  UVDnsLookup(looper, LookupContext{std::move(request), shared_from_this()});
}

void LocalDnsResolver::Cancel(std::shared_ptr<DnsRequest> request) {
  if (request)
    request->Cancel();
}

}  // namespace base::net
