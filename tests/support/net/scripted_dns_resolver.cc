/*
 * Answers lookups from a queue of replies per host and keeps a record of what was asked, marked
 * and cancelled. Script fills the queues; DoLookup takes the next reply and either delivers it or
 * parks the request in held_ for Release. One mutex guards script and records, and it is let go
 * before a response or a cancel is passed on, so a callback may call the resolver again without
 * deadlock. RecordingDnsRequest covers the asking side, copying each result into a DnsAnswer.
 */
#include "tests/support/net/scripted_dns_resolver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "xqt/threading/looper_thread.h"

namespace xqt::testing {

using base::net::DnsRequest;
using base::net::DnsResult;

// Repeated calls for a host append to its queue, so scripting does not replace replies given
// earlier.
void ScriptedDnsResolver::Script(const std::string& host, Reply reply) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : script_) {
    if (entry.first == host) {
      entry.second.push_back(std::move(reply));
      return;
    }
  }
  script_.push_back({host, {std::move(reply)}});
}

DnsResult ScriptedDnsResolver::ResultOf(const Reply& reply) {
  DnsResult result;
  result.error = reply.error;
  for (const std::string& ip : reply.ips) {
    base::net::InetAddress address;
    address.ip = ip;
    result.addresses.push_back(address);
  }
  return result;
}

void ScriptedDnsResolver::DoLookup(std::shared_ptr<base::threading::Looper> looper,
                                   std::shared_ptr<DnsRequest> request) {
  // Holding is the default, so a host without a script stays unanswered until Release.
  Reply reply = Hold();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the reply is chosen, so held lookups are listed too. The entry shares
    // ownership of the request and keeps it alive.
    asked_.push_back({request->GetHost(), request->IsIgnoreCache(), request->IsCacheUpdate(),
                      request->GetCallback() != nullptr, request});
    for (auto& entry : script_) {
      if (entry.first == request->GetHost() && !entry.second.empty()) {
        reply = entry.second.front();
        // The reply is copied before the pop destroys it, and the last one stays. With A and B
        // scripted, three lookups get A, B and B.
        if (entry.second.size() > 1)
          entry.second.pop_front();
      }
    }
    if (reply.hold) {
      // The position here is the index Release takes, and it counts held requests only: if the
      // first lookup was answered and the second held, the second has index 0.
      held_.push_back(request);
      return;
    }
  }
  DnsResult result = ResultOf(reply);
  NotifyResponse(looper, request, result);
}

void ScriptedDnsResolver::MarkAddress(const std::string& host, const std::string& ip, bool good) {
  std::lock_guard<std::mutex> guard(lock_);
  marked_.push_back({host, ip, good});
}

void ScriptedDnsResolver::Cancel(std::shared_ptr<DnsRequest> request) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++cancels_;
  }
  request->Cancel();
}

void ScriptedDnsResolver::Release(size_t index, const Reply& reply) {
  std::shared_ptr<DnsRequest> request;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // An index not held yet is ignored without a sign, so make sure the lookup has arrived first.
    // DoLookup records and parks it under one lock, so once lookups() counts it, it can be
    // released.
    if (index >= held_.size())
      return;
    // The entry stays in the list, so later indexes do not shift. The reply's hold flag is not
    // looked at: releasing with Hold() delivers an empty result.
    request = held_[index];
  }
  DnsResult result = ResultOf(reply);
  NotifyResponse(request->GetLooper(), request, result);
}

std::vector<ScriptedDnsResolver::Asked> ScriptedDnsResolver::asked() const {
  std::lock_guard<std::mutex> guard(lock_);
  return asked_;
}

size_t ScriptedDnsResolver::lookups() const {
  std::lock_guard<std::mutex> guard(lock_);
  return asked_.size();
}

std::vector<ScriptedDnsResolver::Marked> ScriptedDnsResolver::marked() const {
  std::lock_guard<std::mutex> guard(lock_);
  return marked_;
}

int ScriptedDnsResolver::cancels() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cancels_;
}

std::shared_ptr<DnsRequest> RecordingDnsRequest(
    const std::string& host,
    uint64_t timeout_ms,
    const std::shared_ptr<base::threading::Looper>& looper,
    std::shared_ptr<DnsAnswer> answer,
    std::shared_ptr<Latch> latch,
    bool ignore_cache) {
  auto request =
      base::net::CreateDnsRequest(host, 443, timeout_ms, looper, "[tag]", ignore_cache, false);
  if (!request)
    return nullptr;
  // The callback shares ownership of the answer and latch, so a late call still has valid objects
  // to write to after the test has stopped waiting.
  request->SetCallback(
      std::make_shared<DnsRequest::Callback>([answer, latch, looper](DnsResult& result) {
        ++answer->calls;
        answer->error = result.error;
        answer->detail = result.detail_error;
        // Each call overwrites the previous answer and only `calls` adds up, so addresses from an
        // earlier call must be dropped.
        answer->ips.clear();
        for (const base::net::InetAddress& address : result.addresses)
          answer->ips.push_back(address.ip);
        answer->family = -1;
        answer->port = -1;
        if (result.socket_address != nullptr) {
          auto* sa = static_cast<sockaddr*>(result.socket_address);
          answer->family = sa->sa_family;
          // The port is in network byte order, and its field depends on the family; a family other
          // than AF_INET6 is read as IPv4.
          answer->port =
              ntohs(sa->sa_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(sa)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(sa)->sin_port);
        }
        answer->on_looper = base::threading::LooperThread::IsCurrentLooper(looper);
        // Counted down last: the fields have no lock, so a test may read them only after waiting
        // on the latch.
        latch->CountDown();
      }));
  return request;
}

}  // namespace xqt::testing
