/*
 * Checks the life of a DNS request from creation to its single answer, and the resolver base and
 * local resolver that deliver it. A test builds a request bound to the io looper, starts the
 * lookup there, and waits on a latch while the callback copies the result into an Answer. Stub
 * resolvers stand at the two extremes, one never answering and one answering at once, so time-out
 * and delivery can be tested without a network. The global resolver is process-wide state, so the
 * test that replaces it puts the local one back.
 */
#include "xqt/net/dns_resolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <uv.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/local_dns_resolver.h"
#include "tests/support/elapsed.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "tests/support/looper_fixture.h"
#include "xqt/log/logger.h"
#include "xqt/net/connection_types.h"
#include "xqt/threading/looper_thread.h"

namespace base::net {
namespace {

using base::threading::Looper;
using base::threading::LooperThread;
using xqt::testing::Latch;

// A resolver that never answers; it keeps what it was asked.
class SilentResolver : public DnsResolver {
 public:
  // Holding the request keeps it alive while nothing answers it, so its own time-out can end the
  // lookup.
  void DoLookup(std::shared_ptr<Looper>, std::shared_ptr<DnsRequest> request) override {
    requests.push_back(std::move(request));
  }
  void Cancel(std::shared_ptr<DnsRequest> request) override { request->Cancel(); }
  std::vector<std::shared_ptr<DnsRequest>> requests;
};

// Answers every lookup through the base delivery with fixed address texts.
class FixedResolver : public DnsResolver {
 public:
  explicit FixedResolver(std::vector<std::string> ips) : ips_(std::move(ips)) {}
  void DoLookup(std::shared_ptr<Looper> looper, std::shared_ptr<DnsRequest> request) override {
    DnsResult result;
    for (const std::string& ip : ips_) {
      InetAddress address;
      address.ip = ip;
      result.addresses.push_back(address);
    }
    // Hands over bare address texts with no socket address; building that from the first text and
    // the request's port is left to the base class.
    NotifyResponse(looper, request, result);
  }
  void Cancel(std::shared_ptr<DnsRequest> request) override { request->Cancel(); }

 private:
  std::vector<std::string> ips_;
};

// What a callback saw, copied out of the result while it was valid.
struct Answer {
  int calls = 0;
  int error = 0;
  int detail = 0;
  std::vector<std::string> ips;
  // Family and port stay at -1 when the result carries no socket address, which tells that case
  // from a wrong family or port.
  int family = -1;
  int port = -1;
  bool on_looper = false;
};

// Signals once a log message containing `text` has been written.
class LogWatch {
 public:
  explicit LogWatch(std::string text) : state_(std::make_shared<State>()) {
    auto state = state_;
    std::string wanted = std::move(text);
    // The interceptor is not removed again here, so it may be called after the LogWatch is gone.
    // It therefore captures the shared state and its own copy of the text, never `this`.
    base::log::AddLogPreInterceptorFunction([state, wanted](const base::log::LogInfo& info) {
      if (info.message.find(wanted) != std::string::npos)
        state->seen.CountDown();
      return false;
    });
  }
  bool Wait() { return state_->seen.Wait(); }

 private:
  struct State {
    Latch seen{1};
  };
  std::shared_ptr<State> state_;
};

class DnsResolverTest : public xqt::testing::LooperFixture {
 protected:
  DnsResolverTest() : LooperFixture("dn") {}
  void TearDown() override {
    RunOnIo([] {});  // everything posted so far has run
    LooperFixture::TearDown();
  }
  // A request on the io looper whose callback records into `answer`.
  std::shared_ptr<DnsRequest> Request(const std::string& host,
                                      uint64_t timeout,
                                      std::shared_ptr<Answer> answer,
                                      std::shared_ptr<Latch> latch) {
    // The port is fixed at 443, which the tests later expect in the socket address, and the tag
    // appears in the log lines they compare.
    auto request = CreateDnsRequest(host, 443, timeout, io_, "[tag]", false, false);
    auto looper = io_;
    // The callback owns shared references to the answer, the latch and the looper, so it stays
    // valid if it runs after the test body has given up waiting.
    request->SetCallback(
        std::make_shared<DnsRequest::Callback>([answer, latch, looper](DnsResult& result) {
          ++answer->calls;
          answer->error = result.error;
          answer->detail = result.detail_error;
          for (const InetAddress& address : result.addresses)
            answer->ips.push_back(address.ip);
          if (result.socket_address != nullptr) {
            auto* sa = static_cast<sockaddr*>(result.socket_address);
            answer->family = sa->sa_family;
            // Both socket address layouts hold the port in network byte order, so the field is
            // picked by family and converted before it is compared with 443.
            answer->port =
                ntohs(sa->sa_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(sa)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(sa)->sin_port);
          }
          answer->on_looper = LooperThread::IsCurrentLooper(looper);
          // Counting down comes last: the waiting test thread reads the answer as soon as the
          // latch opens, so every field must be written by then.
          latch->CountDown();
        }));
    return request;
  }
};

TEST_F(DnsResolverTest, RequestTimeoutHasAFloorOf3000Ms) {
  xqt::testing::LogCapture log;
  // The floor is applied and logged strictly below 3000: 2999 becomes 3000 with a log line, while
  // 3000 passes unchanged and silently. Zero is treated as just another value that is too small,
  // not as "no time-out".
  const struct {
    uint64_t given;
    uint64_t expected;
    bool logged;
  } cases[] = {{0, 3000, true}, {2999, 3000, true}, {3000, 3000, false}, {8000, 8000, false}};
  for (const auto& c : cases) {
    log.Clear();
    auto request = CreateDnsRequest("h", 80, c.given, io_, "t", false, false);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetTimeout(), c.expected) << c.given;
    std::vector<std::string> lines =
        xqt::testing::LogLinesContaining(log, "timeout should greater than min timeout ");
    if (c.logged) {
      EXPECT_EQ(lines, std::vector<std::string>{"1 timeout should greater than min timeout 3000: " +
                                                std::to_string(c.given)});
    } else {
      EXPECT_TRUE(lines.empty()) << c.given;
    }
  }
  auto request = CreateDnsRequest("h", 80, 3000, io_, "t", true, true);
  EXPECT_TRUE(request->IsIgnoreCache());
  EXPECT_TRUE(request->IsCacheUpdate());
  EXPECT_EQ(request->GetDnsType(), 0);
  request->SetDnsType(1);
  EXPECT_EQ(request->GetDnsType(), 1);
  // Nothing could ever answer a request without a looper.
  EXPECT_EQ(CreateDnsRequest("h", 80, 3000, nullptr, "t", false, false), nullptr);
}

TEST_F(DnsResolverTest, TimeOutAnswersOnceWith103AndALateAnswerIsOnlyLogged) {
  xqt::testing::LogCapture log;
  auto resolver = std::make_shared<SilentResolver>();
  auto answer = std::make_shared<Answer>();
  auto latch = std::make_shared<Latch>(1);
  // A time-out of 0 is raised to the floor of 3000 ms, so the wait below lasts about three
  // seconds.
  auto request = Request("silent.example", 0, answer, latch);
  const auto start = std::chrono::steady_clock::now();
  RunOnIo([&] { resolver->Lookup(request); });
  ASSERT_TRUE(latch->Wait());
  EXPECT_GE(xqt::testing::ElapsedMs(start), 2990);  // never before the floor
  RunOnIo([&] {
    DnsResult late;
    InetAddress address;
    address.ip = "10.0.0.9";
    late.addresses.push_back(address);
    request->NotifyResponse(late, false);
  });
  EXPECT_EQ(answer->calls, 1);
  EXPECT_EQ(answer->error, kConnDnsTimeout);
  EXPECT_EQ(answer->detail, 0);
  EXPECT_TRUE(answer->ips.empty());
  EXPECT_TRUE(answer->on_looper);
  // Giving up the callback once it has been used is what limits a request to one answer.
  EXPECT_EQ(request->GetCallback(), nullptr);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "no delegate, the request may be canceled"),
            std::vector<std::string>{
                "6 no delegate, the request may be canceled: err = 0, ip = 10.0.0.9 [[tag]]"});
}

TEST_F(DnsResolverTest, BaseDeliveryBuildsTheSocketAddressOrReports101) {
  const struct {
    std::string ip;
    int error;
    int family;
  } cases[] = {{"10.0.0.1", 0, AF_INET}, {"::1", 0, AF_INET6}, {"999.1.1.1", -101, AF_INET6}};
  for (const auto& c : cases) {
    auto resolver = std::make_shared<FixedResolver>(std::vector<std::string>{c.ip, "10.0.0.2"});
    auto answer = std::make_shared<Answer>();
    auto latch = std::make_shared<Latch>(1);
    auto request = Request("fixed.example", 5000, answer, latch);
    RunOnIo([&] { resolver->Lookup(request); });
    ASSERT_TRUE(latch->Wait());
    EXPECT_EQ(answer->calls, 1) << c.ip;
    EXPECT_EQ(answer->error, c.error) << c.ip;
    EXPECT_EQ(answer->detail, c.error == 0 ? 0 : UV_EINVAL) << c.ip;
    EXPECT_EQ(answer->family, c.family) << c.ip;
    EXPECT_EQ(answer->port, 443) << c.ip;
    EXPECT_EQ(answer->ips, (std::vector<std::string>{c.ip, "10.0.0.2"}));
    EXPECT_TRUE(answer->on_looper);
  }
}

// The lookup is never started; the result is pushed straight into the base delivery from a foreign
// thread. Delivery has to hop to the looper it is given before it calls back, so callbacks need no
// locking against other work on that looper.
TEST_F(DnsResolverTest, DeliveryFromAnotherThreadRunsOnTheRequestsLooper) {
  auto resolver = std::make_shared<SilentResolver>();
  auto answer = std::make_shared<Answer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = Request("h", 8000, answer, latch);
  DnsResult result;
  InetAddress address;
  address.ip = "10.0.0.3";
  result.addresses.push_back(address);
  resolver->NotifyResponse(io_, request, result);  // from the test thread
  ASSERT_TRUE(latch->Wait());
  EXPECT_TRUE(answer->on_looper);
  EXPECT_EQ(answer->family, AF_INET);
}

// A return of 0 means the text is a numeric address of either family, a negative value that it is
// not. A host name is rejected, not looked up, and so is a dotted quad with a part above 255.
TEST_F(DnsResolverTest, CheckIpParsesAddressLiteralsOnly) {
  EXPECT_EQ(DnsResolver::CheckIp("10.0.0.1", 80), 0);
  EXPECT_EQ(DnsResolver::CheckIp("::1", 80), 0);
  EXPECT_LT(DnsResolver::CheckIp("example.com", 80), 0);
  EXPECT_LT(DnsResolver::CheckIp("999.1.1.1", 80), 0);
}

TEST_F(DnsResolverTest, GlobalResolverIsTheLocalOneUntilReplaced) {
  std::shared_ptr<DnsResolver> local = DnsResolver::GetLocal();
  ASSERT_NE(local, nullptr);
  EXPECT_NE(dynamic_cast<LocalDnsResolver*>(local.get()), nullptr);
  EXPECT_EQ(DnsResolver::GetGlobal(), local);
  auto mine = std::make_shared<SilentResolver>();
  DnsResolver::SetGlobal(mine);
  std::shared_ptr<DnsResolver> seen;
  // Reading from a fresh thread shows that the replacement holds for the whole process and not
  // just for the thread that set it.
  std::thread([&] { seen = DnsResolver::GetGlobal(); }).join();
  EXPECT_EQ(seen, mine);
  xqt::testing::LogCapture log;
  DnsResolver::SetGlobal(nullptr);  // refused: the previous one stays
  EXPECT_EQ(DnsResolver::GetGlobal(), mine);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "empty global dns resolver refused").size(), 1u);
  // Later tests share this global, so the local resolver is put back. The checks since the
  // replacement are EXPECTs, which do not leave the function, so this line is reached even when
  // one of them fails.
  DnsResolver::SetGlobal(local);
}

TEST_F(DnsResolverTest, LocalResolverAnswersLocalhostOnTheLooper) {
  xqt::testing::LogCapture log;
  auto answer = std::make_shared<Answer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = Request("localhost", 8000, answer, latch);
  RunOnIo([&] { DnsResolver::GetLocal()->Lookup(request); });
  ASSERT_TRUE(latch->Wait());
  EXPECT_EQ(answer->calls, 1);
  EXPECT_EQ(answer->error, 0);
  ASSERT_FALSE(answer->ips.empty());
  EXPECT_TRUE(answer->ips[0] == "127.0.0.1" || answer->ips[0] == "::1") << answer->ips[0];
  // The system may list either loopback address first, so the expected family is derived from the
  // first address instead of being fixed.
  EXPECT_EQ(answer->family, answer->ips[0] == "::1" ? AF_INET6 : AF_INET);
  EXPECT_EQ(answer->port, 443);
  EXPECT_TRUE(answer->on_looper);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "start uv dns: localhost [[tag]]").size(), 1u);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "uv dns success: localhost: ").size(), 1u);
}

TEST_F(DnsResolverTest, LocalResolverReports118ForAnUnknownName) {
  auto answer = std::make_shared<Answer>();
  auto latch = std::make_shared<Latch>(1);
  // The .invalid domain is reserved and never resolves. The request gets 30 s and the latch 60 s,
  // so a slow system resolver has time to report its own failure before the request's time-out
  // would replace it with another error.
  auto request = Request("nonexistent.invalid", 30000, answer, latch);
  RunOnIo([&] { DnsResolver::GetLocal()->Lookup(request); });
  ASSERT_TRUE(latch->Wait(std::chrono::seconds(60)));
  EXPECT_EQ(answer->error, kConnDnsFailed);
  EXPECT_LT(answer->detail, 0);
  // The detail must be a translated libuv code; the unknown value would mean that the code is
  // absent from the translation table.
  EXPECT_NE(answer->detail, kConnDetailUnknown);
  EXPECT_TRUE(answer->ips.empty());
}

TEST_F(DnsResolverTest, LocalResolverStartFailureAnswersBeforeDoLookupReturns) {
  auto answer = std::make_shared<Answer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = Request("localhost", 8000, answer, latch);
  bool answered_inside = false;
  RunOnIo([&] {
    // The main looper carries no event loop, so the lookup cannot start.
    DnsResolver::GetLocal()->DoLookup(LooperThread::MainLooper(), request);
    // Read in the same looper task, right after DoLookup returns. An answer that had been posted
    // to this looper could not have run yet, so true means that the callback was called from
    // within DoLookup. Callers must be ready for that re-entry.
    answered_inside = answer->calls == 1;
  });
  EXPECT_TRUE(answered_inside);
  EXPECT_EQ(answer->error, kConnDnsFailed);
  EXPECT_EQ(answer->detail, TranslateUVDetailErr(UV_EINVAL));
}

TEST_F(DnsResolverTest, CancelledLocalLookupReachesNobody) {
  xqt::testing::LogCapture log;  // records flow once a directory is set
  // Installed before the lookup starts, otherwise the line could be written before anyone watches
  // for it.
  LogWatch dropped("no delegate, the request may be canceled");
  auto answer = std::make_shared<Answer>();
  auto latch = std::make_shared<Latch>(1);
  auto request = Request("localhost", 8000, answer, latch);
  // Lookup and cancel share one task, so no completion can be handled on this looper between them.
  // The test then waits for the log line about the dropped result, not for the latch, because the
  // callback must not run.
  RunOnIo([&] {
    DnsResolver::GetLocal()->Lookup(request);
    DnsResolver::GetLocal()->Cancel(request);
  });
  ASSERT_TRUE(dropped.Wait());
  RunOnIo([] {});
  EXPECT_EQ(answer->calls, 0);
}

TEST(TranslateUVDetailErrTest, PositionsInTheNameList) {
  // The detail is the negated one-based position of the error in the translation list: UV_E2BIG is
  // first and gives -1, and the neighbours UV_EAI_NODATA and UV_EAI_NONAME give -15 and -16.
  // Inserting an entry in the middle would shift the numbers after it.
  const struct {
    int uv;
    int detail;
  } cases[] = {{UV_E2BIG, -1},       {UV_ECANCELED, -23},  {UV_ECONNREFUSED, -26},
               {UV_ECONNRESET, -27}, {UV_ETIMEDOUT, -68},  {UV_EOF, -72},
               {UV_EAI_NODATA, -15}, {UV_EAI_NONAME, -16}, {UV_EAI_OVERFLOW, -80},
               {UV_EILSEQ, -79},     {UV_EINVAL, -34}};
  for (const auto& c : cases)
    EXPECT_EQ(TranslateUVDetailErr(c.uv), c.detail) << uv_err_name(c.uv);
  // Capture starts after the table, so the two lines counted below belong to the two unlisted
  // codes. Zero, libuv's success value, is not in the list and maps to -999 like any unknown
  // number.
  xqt::testing::LogCapture log;
  EXPECT_EQ(TranslateUVDetailErr(0), -999);
  EXPECT_EQ(TranslateUVDetailErr(-123456), -999);
  EXPECT_EQ(xqt::testing::LogLinesContaining(
                log, "should update UV_ERRNO_TO_CONN_ERRNO_MAP when uv error codes changed")
                .size(),
            2u);
}

}  // namespace
}  // namespace base::net
