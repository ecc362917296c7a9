// A resolver that answers from a script, and a recorder of what a lookup's
// callback heard.
#ifndef XQT_TESTS_SUPPORT_NET_SCRIPTED_DNS_RESOLVER_H_
#define XQT_TESTS_SUPPORT_NET_SCRIPTED_DNS_RESOLVER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/latch.h"
#include "xqt/net/dns_resolver.h"

namespace xqt::testing {

// Answers each lookup with the next reply scripted for its host (the last
// one repeats), through the base delivery, or holds the request when the
// reply says so (or nothing is scripted) until Release. Records what it was
// asked. Any thread may read the records.
class ScriptedDnsResolver : public base::net::DnsResolver {
 public:
  struct Reply {
    int error = 0;
    std::vector<std::string> ips;
    bool hold = false;
  };
  // One lookup as it arrived.
  struct Asked {
    std::string host;
    bool ignore_cache = false;
    bool cache_update = false;
    bool had_callback = false;
    std::shared_ptr<base::net::DnsRequest> request;
  };
  struct Marked {
    std::string host;
    std::string ip;
    bool good = false;
  };

  static Reply Ok(std::vector<std::string> ips) { return {0, std::move(ips), false}; }
  static Reply Fail(int error, std::vector<std::string> ips = {}) {
    return {error, std::move(ips), false};
  }
  static Reply Hold() { return {0, {}, true}; }

  void Script(const std::string& host, Reply reply);

  void DoLookup(std::shared_ptr<base::threading::Looper> looper,
                std::shared_ptr<base::net::DnsRequest> request) override;
  void MarkAddress(const std::string& host, const std::string& ip, bool good) override;
  void Cancel(std::shared_ptr<base::net::DnsRequest> request) override;

  // Answers the held request `index` (in arrival order) with `reply`, on the
  // request's looper (posted when called elsewhere).
  void Release(size_t index, const Reply& reply);

  std::vector<Asked> asked() const;
  size_t lookups() const;
  std::vector<Marked> marked() const;
  int cancels() const;

  static base::net::DnsResult ResultOf(const Reply& reply);

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::deque<Reply>>> script_;
  std::vector<Asked> asked_;
  std::vector<std::shared_ptr<base::net::DnsRequest>> held_;
  std::vector<Marked> marked_;
  int cancels_ = 0;
};

// What a lookup's callback heard, copied while the result was valid.
struct DnsAnswer {
  int calls = 0;
  int error = 0;
  int detail = 0;
  std::vector<std::string> ips;
  int family = -1;  // of the socket address, -1 without one
  int port = -1;
  bool on_looper = false;
};

// A request on `looper` whose callback records into `answer` and counts
// `latch` down on each call.
std::shared_ptr<base::net::DnsRequest> RecordingDnsRequest(
    const std::string& host,
    uint64_t timeout_ms,
    const std::shared_ptr<base::threading::Looper>& looper,
    std::shared_ptr<DnsAnswer> answer,
    std::shared_ptr<Latch> latch,
    bool ignore_cache = false);

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_SCRIPTED_DNS_RESOLVER_H_
