// Recorders for connection, transport and resolver events.
#ifndef XQT_TESTS_SUPPORT_NET_CONNECTION_RECORDERS_H_
#define XQT_TESTS_SUPPORT_NET_CONNECTION_RECORDERS_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/waiter.h"
#include "xqt/net/connection.h"
#include "xqt/net/dns_resolver.h"

namespace xqt::testing {

// Events as texts, in order, with waits on them. Any thread may add, read
// or wait.
class EventRecord {
 public:
  void Add(const std::string& event) {
    // The append goes through the waiter, whose mutex the readers below take, so a WaitFor already
    // under way can notice the new event.
    waiter_.Change([&] { events_.push_back(event); });
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // adding.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(waiter_.mutex());
    return events_;
  }
  // Compares only the start of each event: "recv:" counts every receive whatever its bytes, an
  // empty prefix counts all events, and an event shorter than the prefix does not match.
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(waiter_.mutex());
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const auto& e) {
      return e.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  // Counts from the start of the record, not from this call. With one "connected" already there, a
  // wait for the next one needs a count of 2; a count of 1 returns at once.
  bool WaitFor(const std::string& prefix,
               size_t count = 1,
               std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    return waiter_.WaitUntil(
        [&] {
          // The predicate reads events_ without locking and relies on WaitUntil to hold the
          // waiter's mutex. Calling Count here would lock that mutex a second time.
          return static_cast<size_t>(
                     std::count_if(events_.begin(), events_.end(), [&](const auto& e) {
                       return e.compare(0, prefix.size(), prefix) == 0;
                     })) >= count;
        },
        bound);
  }

 private:
  Waiter waiter_;
  std::vector<std::string> events_;
};

// Records every connection event as a text ("connected", "recv:<bytes>",
// "disconnected:<code>"...); on_hint runs after a bad-connection hint.
class RecordingDelegate : public base::net::ConnectionDelegate {
 public:
  void OnConnected(base::net::Connection*) override { record.Add("connected"); }
  void OnDataSent(base::net::Connection*, unsigned int size) override {
    // The size is the one given to this call, not a running total, so a payload sent in two parts
    // leaves two events.
    record.Add("sent:" + std::to_string(size));
  }
  void OnTlsHandshakeDone(base::net::Connection*) override { record.Add("tls"); }
  void OnDataReceived(base::net::Connection*, unsigned char* data, unsigned int size) override {
    // The explicit length keeps zero bytes in the text, and the copy does not depend on `data`
    // after the call. Bytes that arrive in two calls give two events, such as "recv:ab" and
    // "recv:cd".
    record.Add("recv:" + std::string(reinterpret_cast<char*>(data), size));
  }
  void OnDisconnected(base::net::Connection*, base::net::ConnectionErrCode code) override {
    // The code is written as its number. Since waits match by prefix, "disconnected:1" would also
    // match "disconnected:10", while "disconnected:" accepts any code.
    record.Add("disconnected:" + std::to_string(code));
  }
  void OnBadConnectionHint(const std::string& host,
                           const std::string& ip,
                           base::net::ConnectionErrCode code,
                           int detail) override {
    record.Add("hint:" + std::to_string(code) + ":" + std::to_string(detail) + ":" + host + ":" +
               ip);
    // The hint is recorded first, so the hook already finds it in `record`. The hook is read
    // without a lock, so set it before events can arrive.
    if (on_hint)
      on_hint();
  }
  void OnDnsResolved(unsigned long long, const std::string& ip) override {
    record.Add("dns:" + ip);
  }

  EventRecord record;
  std::function<void()> on_hint;  // runs on the looper
};

// Answers every lookup with fixed address texts (through the base delivery)
// and records what it is told about addresses.
class RecordingResolver : public base::net::DnsResolver {
 public:
  explicit RecordingResolver(std::vector<std::string> ips) : ips_(std::move(ips)) {}
  void DoLookup(std::shared_ptr<base::threading::Looper> looper,
                std::shared_ptr<base::net::DnsRequest> request) override {
    // Counted before the answer goes out, so a callback already sees its own lookup included.
    ++lookups;
    base::net::DnsResult result;
    for (const std::string& ip : ips_) {
      // Only the address text is filled in; the other fields keep their defaults. With no ips the
      // result has an empty address list and its error untouched.
      base::net::InetAddress address;
      address.ip = ip;
      result.addresses.push_back(address);
    }
    NotifyResponse(looper, request, result);
  }
  void Cancel(std::shared_ptr<base::net::DnsRequest> request) override { request->Cancel(); }
  void MarkAddress(const std::string& host, const std::string& ip, bool good) override {
    marks.Add(host + ":" + ip + ":" + (good ? "good" : "bad"));
  }
  std::atomic<int> lookups{0};
  EventRecord marks;

 private:
  std::vector<std::string> ips_;
};

// A resolver that never answers; only the request's own time-out does.
class SilentResolver : public base::net::DnsResolver {
 public:
  // Keeps no reference to the request, so its lifetime stays with whoever asked.
  void DoLookup(std::shared_ptr<base::threading::Looper>,
                std::shared_ptr<base::net::DnsRequest>) override {
    ++lookups;
  }
  // Cancelling still reaches the request itself, though this resolver has nothing pending to stop.
  void Cancel(std::shared_ptr<base::net::DnsRequest> request) override { request->Cancel(); }
  void MarkAddress(const std::string&, const std::string&, bool) override { ++marks; }
  std::atomic<int> lookups{0};
  std::atomic<int> marks{0};
};

// Counts the transports made; `make_none` makes the builder refuse.
class CountingBuilder : public base::net::ConnectionBuilder {
 public:
  explicit CountingBuilder(bool make_none = false) : make_none_(make_none) {}
  std::shared_ptr<base::net::NetConnection> CreateConnection(
      std::shared_ptr<base::net::NetConnectionProperties> properties,
      std::weak_ptr<base::net::NetConnection::Delegate> delegate) override {
    // Counted before the refusal, so a call answered with null adds one too.
    ++made;
    if (make_none_)
      return nullptr;
    // Transports come from the default builder, so connections behave as they do without the
    // counter.
    return base::net::GetDefaultConnectionBuilder()->CreateConnection(std::move(properties),
                                                                      std::move(delegate));
  }
  std::atomic<int> made{0};

 private:
  bool make_none_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_CONNECTION_RECORDERS_H_
