/*
 * Holds one DNS request: what to look up, who to tell and the time-out armed for it. The factory
 * refuses a request without a looper; a resolver then arms the time-out and later delivers a
 * result through NotifyResponse, which disarms it before calling the callback. Cancel drops both
 * callback and time-out, so an answer that comes later is only logged.
 */
#include "core/net/dns_request_impl.h"

#include <utility>

#include "core/threading/service_args.h"
#include "xqt/log/logging.h"

namespace base::net {
namespace {

// Short timeouts are raised to the minimum, not refused; 0 therefore means the minimum, not an
// endless wait.
uint64_t RaisedTimeout(uint64_t timeout_ms) {
  if (timeout_ms >= DnsRequest::kMinTimeoutMs)
    return timeout_ms;
  XQT_LOG(1) << "timeout should greater than min timeout " << DnsRequest::kMinTimeoutMs << ": "
             << timeout_ms;
  return DnsRequest::kMinTimeoutMs;
}

}  // namespace

DnsRequest::~DnsRequest() = default;

std::shared_ptr<DnsRequest> CreateDnsRequest(const std::string& host,
                                             int port,
                                             uint64_t timeout_ms,
                                             std::shared_ptr<base::threading::Looper> looper,
                                             const std::string& tag,
                                             bool ignore_cache,
                                             bool cache_update) {
  // Lookups and answers run on the looper the caller chose: no fallback.
  looper = base::threading::ServiceLooperOrNull(std::move(looper), "dns request",
                                                base::threading::LooperFallback::kNone);
  if (!looper) {
    XQT_LOG(1) << "dns request without looper: " << host << " [" << tag << "]";
    return nullptr;
  }
  return std::make_shared<DnsRequestImpl>(host, port, timeout_ms, std::move(looper), tag,
                                          ignore_cache, cache_update);
}

DnsRequestImpl::DnsRequestImpl(const std::string& host,
                               int port,
                               uint64_t timeout_ms,
                               std::shared_ptr<base::threading::Looper> looper,
                               const std::string& tag,
                               bool ignore_cache,
                               bool cache_update)
    : host_(host),
      port_(port),
      timeout_ms_(RaisedTimeout(timeout_ms)),
      tag_(tag),
      ignore_cache_(ignore_cache),
      cache_update_(cache_update),
      looper_(std::move(looper)) {}

// A task that holds the request itself keeps this from running while it is armed; this removes
// tasks that do not.
DnsRequestImpl::~DnsRequestImpl() {
  RemoveTimeout();
}

void DnsRequestImpl::RemoveTimeout() {
  // Taking the id and storing 0 in one step means that of several callers only one gets to remove
  // a given task. 0 stands for no task armed.
  uint64_t id = timeout_task_id_.exchange(0);
  if (id != 0 && looper_)
    looper_->RemoveMsg(id);
}

void DnsRequestImpl::StartTimeoutWatch(std::function<void()> task) {
  if (!looper_)
    return;
  uint64_t id = looper_->PostRunnable(std::move(task), static_cast<int64_t>(timeout_ms_));
  // Arming again replaces the earlier watch: with task 7 armed and 9 just posted, 9 is stored and
  // 7 removed, so one request does not time out twice.
  uint64_t previous = timeout_task_id_.exchange(id);
  if (previous != 0)
    looper_->RemoveMsg(previous);
}

void DnsRequestImpl::NotifyResponse(DnsResult& result, bool clear_callback) {
  RemoveTimeout();
  // The local reference keeps the callback alive while it runs, even if it calls SetCallback or
  // Cancel on this request, as the dual resolver's callback does when it puts the caller's back.
  std::shared_ptr<Callback> callback = callback_.Get();
  if (callback) {
    (*callback)(result);
    // Done after the call, so a callback installed during the call is dropped as well.
    if (clear_callback)
      callback_.Reset();
    return;
  }
  XQT_LOG(6) << "no delegate, the request may be canceled: err = " << result.detail_error
             << ", ip = " << (result.addresses.empty() ? std::string() : result.addresses[0].ip)
             << " [" << tag_ << "]";
}

void DnsRequestImpl::SetCallback(std::shared_ptr<Callback> callback) {
  callback_.Set(std::move(callback));
}

void DnsRequestImpl::Cancel() {
  // The callback goes first: a time-out task that is already running and has not yet fetched it
  // then finds nobody to tell.
  callback_.Reset();
  RemoveTimeout();
}

}  // namespace base::net
