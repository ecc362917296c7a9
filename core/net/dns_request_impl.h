/*
 * Declares the request object that resolvers and their callers share. What was asked is fixed at
 * construction and can be read without a lock; what changes during a lookup, namely the callback,
 * the time-out id and the resolver type, sits in a holder or in atomics.
 */
#ifndef XQT_CORE_NET_DNS_REQUEST_IMPL_H_
#define XQT_CORE_NET_DNS_REQUEST_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "xqt/base/shared_ptr_holder.h"
#include "xqt/net/dns_resolver.h"

namespace base::net {

class DnsRequestImpl : public DnsRequest {
 public:
  DnsRequestImpl(const std::string& host,
                 int port,
                 uint64_t timeout_ms,
                 std::shared_ptr<base::threading::Looper> looper,
                 const std::string& tag,
                 bool ignore_cache,
                 bool cache_update);
  ~DnsRequestImpl() override;

  const std::string& GetHost() override { return host_; }
  int GetPort() override { return port_; }
  bool IsIgnoreCache() override { return ignore_cache_; }
  bool IsCacheUpdate() override { return cache_update_; }
  const std::string& GetTag() override { return tag_; }
  uint64_t GetTimeout() override { return timeout_ms_; }
  std::shared_ptr<base::threading::Looper> GetLooper() override { return looper_; }
  void StartTimeoutWatch(std::function<void()> task) override;
  // A dual resolver stores its choice here before each round and reads it back when the answer
  // comes, to charge the outcome to the right resolver.
  void SetDnsType(const int& type) override { dns_type_.store(type); }
  int GetDnsType() override { return dns_type_.load(); }
  void NotifyResponse(DnsResult& result, bool clear_callback) override;
  void SetCallback(std::shared_ptr<Callback> callback) override;
  void Cancel() override;
  std::shared_ptr<Callback> GetCallback() override { return callback_.Get(); }

 private:
  void RemoveTimeout();

  const std::string host_;
  const int port_;
  // The value after raising to the minimum, so it can be larger than the one passed in.
  const uint64_t timeout_ms_;
  const std::string tag_;
  const bool ignore_cache_;
  const bool cache_update_;
  // Replaced during a lookup when a resolver wraps the caller's callback with its own.
  base::SharedPtrHolder<Callback> callback_;
  const std::shared_ptr<base::threading::Looper> looper_;
  // Id of the looper task that reports the time-out; 0 when none is armed.
  std::atomic<uint64_t> timeout_task_id_{0};
  std::atomic<int> dns_type_{0};
};

}  // namespace base::net

#endif  // XQT_CORE_NET_DNS_REQUEST_IMPL_H_
