// XMPP through a real prosody on loopback: time from connect to session
// established, and message round trips per second to an echoing slixmpp
// client, for this library's client beside a slixmpp client doing the same
// in the same run; with CPU time per stanza for ours.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/net/test_ca.h"
#include "tests/support/net/xmpp_peers.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "xqt/net/connection_types.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/xmpp/xmpp_client.h"

namespace {

using base::threading::LooperThread;
using base::xmpp::Stanza;
using Clock = std::chrono::steady_clock;

constexpr int kLogins = 20;
// Used by both clients, which send one message and wait for its echo before the next, so the rate
// reflects latency rather than pipelining.
constexpr int kRoundTrips = 500;

// The slixmpp side of the comparison. It takes six arguments in the order jid, password, port, CA
// file, logins, trips, and prints one "key value" line per result, which ValueAfter picks out by
// key. Like the loop in main, it makes one extra login whose time is not kept and uses that client
// for the round trips.
const char kSlixmppBench[] = R"(
import asyncio, statistics, sys, time
import slixmpp

jid, password, port, ca_file, logins, trips = sys.argv[1:7]
port, logins, trips = int(port), int(logins), int(trips)
loop = asyncio.get_event_loop()

async def login():
    client = slixmpp.ClientXMPP(jid, password)
    client.ca_certs = ca_file
    started = loop.create_future()
    client.add_event_handler('session_start',
                             lambda e: started.done() or started.set_result(True))
    begin = time.perf_counter()
    client.connect(address=('127.0.0.1', port))
    await asyncio.wait_for(started, 30)
    return client, (time.perf_counter() - begin) * 1000

async def main():
    times = []
    for _ in range(logins):
        client, ms = await login()
        times.append(ms)
        client.disconnect()
        await client.disconnected
    client, _ = await login()
    waiting = {}
    def on_message(msg):
        fut = waiting.pop(msg['body'], None)
        if fut and not fut.done():
            fut.set_result(True)
    client.add_event_handler('message', on_message)
    begin = time.perf_counter()
    for i in range(trips):
        body = 'rt %d' % i
        waiting[body] = loop.create_future()
        client.send_message(mto='bob@example.org/echo', mbody=body, mtype='chat')
        await asyncio.wait_for(waiting[body], 30)
    rate = trips / (time.perf_counter() - begin)
    print('login_ms %.3f' % statistics.median(times))
    print('round_trips_per_s %.1f' % rate)
    client.disconnect()

loop.run_until_complete(main())
)";

// Sorts its own copy. For an even count it returns the upper middle value: with 20 samples, the
// eleventh smallest. An empty list gives 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// User plus system time of all threads in this process. Child processes are not part of
// RUSAGE_SELF, so a peer running in its own process adds nothing.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts what the client reports; waited on from the main thread.
class BenchDelegate : public base::xmpp::XmppChannelClient::Delegate {
 public:
  void OnStateChanged(base::xmpp::XmppState state) override {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = state;
    changed_.notify_all();
  }
  void OnReceiveStanza(std::shared_ptr<Stanza> stanza) override {
    // Other stanzas, such as presence, must not count as echoes, or a round trip would seem
    // finished too early.
    if (stanza->Name() != "message")
      return;
    std::lock_guard<std::mutex> guard(lock_);
    ++echoes_;
    changed_.notify_all();
  }
  int HandleSSLVerify(int, const std::string&, const std::string&, const std::tm&) override {
    return 0;
  }
  // Waits up to 30 seconds and returns false on timeout. It compares with the latest state only,
  // so a state left over from an earlier client would satisfy it at once; Reset prevents that.
  bool WaitState(int state) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return state_ == state; });
  }
  // The count is a running total since the delegate was made, not a number of new echoes, and
  // Reset leaves it alone.
  bool WaitEchoes(int count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return echoes_ >= count; });
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = 0;
  }

 private:
  // Guards state_ and echoes_, written by the client's callbacks and read by the waiting main
  // thread.
  std::mutex lock_;
  std::condition_variable changed_;
  int state_ = 0;
  int echoes_ = 0;
};

// Runs a task on the IO looper and returns once it has finished, so the task may capture the
// caller's locals by reference. Call it from another thread: the wait blocks the caller, and the
// looper must stay free to run the task.
void OnIo(const std::function<void()>& task) {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  LooperThread::IOLooper()->PostRunnable(
      [&] {
        task();
        // Taken only after the task, then held through the notification: the mutex, the condition
        // variable and the flag live on the caller's stack, and the caller cannot leave before
        // this guard is released.
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        cv.notify_all();
      },
      0);
  std::unique_lock<std::mutex> guard(lock);
  cv.wait(guard, [&] { return done; });
}

// Returns the rest of the line after the key and a space, or "?" when the key is missing. For
// "login_ms 12.345" and a newline at 15, the value starts at 9 and its length is 15 - 0 - 8 - 1 =
// 6. Without a newline the length is huge and substr cuts it at the end of the text.
std::string ValueAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key + " ");
  return at == std::string::npos
             ? "?"
             : text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
}

}  // namespace

int main() {
  LooperThread::InitializeLoopers("xmpp-bench");
  xqt::testing::TempDir ca_dir;
  xqt::testing::TestCa ca(ca_dir);
  xqt::testing::ProsodyPeer prosody;
  // The chain stops at the first failure, so accounts are registered only on a running server.
  // Alice is for our client, bob for the echo peer and carol for the slixmpp bench.
  if (!ca.ok() ||
      !prosody.Start(ca, ca.Issue("xmpp", "example.org", "DNS:example.org"), "example.org", "alice",
                     "s3cret") ||
      !prosody.Register("bob", "b0b") || !prosody.Register("carol", "c4rol")) {
    std::fprintf(stderr, "prosody did not start: %s\n", prosody.Log().c_str());
    return 1;
  }
  // Done before the first login, as the server's certificate is issued by this test CA.
  base::net::AddSSLRootCertificates(ca.ca_pem());
  xqt::testing::SlixmppEchoPeer echo;
  // The echo peer has to be online before any message is sent to it, so its start is polled for up
  // to a minute.
  if (!echo.Start("bob@example.org/echo", "b0b", prosody.port(), ca.ca_file()) ||
      !xqt::testing::Eventually([&] { return echo.ready(); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the slixmpp echo peer did not start: %s\n", echo.Log().c_str());
    return 1;
  }

  BenchDelegate delegate;
  std::vector<double> login_ms;
  std::unique_ptr<base::xmpp::XmppChannelClient> client;
  // Runs 21 times for 20 logins: the last client is kept for the round trips.
  for (int i = 0; i <= kLogins; ++i) {
    // Must precede Connect: the previous login left state 1 behind, and WaitState(1) would return
    // without waiting.
    delegate.Reset();
    const auto begin = Clock::now();
    // The client is created, used and destroyed on the IO looper. The login time thus includes
    // creating it and the hop to that thread.
    OnIo([&] {
      client = base::xmpp::CreateXmppClient("127.0.0.1", prosody.port(), &delegate, nullptr,
                                            nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
      client->Connect("alice@example.org/bench", "s3cret");
    });
    if (!delegate.WaitState(1)) {
      std::fprintf(stderr, "login failed\n");
      return 1;
    }
    login_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    if (i == kLogins)
      break;  // the last client stays for the round trips
    // Teardown comes after the sample is taken, so it is not part of the login time.
    OnIo([&] { client.reset(); });
  }
  // Drops the kept client's login, leaving 20 samples, as the slixmpp script leaves its own last
  // login out.
  login_ms.pop_back();

  const double cpu_before = CpuSeconds();
  const auto begin = Clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    OnIo([&] {
      auto message = std::make_shared<Stanza>("message", "");
      message->SetTo("bob@example.org/echo");
      message->SetType("chat");
      message->AddNewChild("body", "rt " + std::to_string(i));
      client->Send(message);
    });
    // Waiting for a total of i + 1 keeps one message in flight: message 0 needs one echo, message
    // 1 needs two.
    if (!delegate.WaitEchoes(i + 1)) {
      std::fprintf(stderr, "no echo for message %d\n", i);
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double cpu = CpuSeconds() - cpu_before;
  // Destroyed on the looper like the earlier clients, while the delegate is still alive and before
  // the loopers shut down.
  OnIo([&] { client.reset(); });

  xqt::testing::TempDir scratch;
  xqt::testing::WriteText(scratch.File("bench.py"), kSlixmppBench);
  const std::string python = std::filesystem::exists("/usr/bin/python3")
                                 ? "/usr/bin/python3"
                                 : xqt::testing::FindProgram("python3");
  // The argument order must match the unpacking at the top of the script. Its output goes to
  // slixmpp.log, which is read back for the two results.
  const int status =
      xqt::testing::RunProgram({python, scratch.File("bench.py"), "carol@example.org/bench",
                                "c4rol", std::to_string(prosody.port()), ca.ca_file(),
                                std::to_string(kLogins), std::to_string(kRoundTrips)},
                               scratch.File("slixmpp.log"));
  const std::string peer = xqt::testing::ReadFile(scratch.File("slixmpp.log"));

  std::printf("XMPP connect to session established through prosody, median of %d (ms):\n", kLogins);
  std::printf("  xqt XmppChannelClient     %8.3f\n", Median(login_ms));
  std::printf("  slixmpp                   %8s%s\n", ValueAfter(peer, "login_ms").c_str(),
              status == 0 ? "" : " (failed)");
  std::printf("XMPP message round trips to a slixmpp echo client (per second, %d one at a time):\n",
              kRoundTrips);
  std::printf("  xqt XmppChannelClient     %8.1f\n", kRoundTrips / seconds);
  std::printf("  slixmpp                   %8s\n", ValueAfter(peer, "round_trips_per_s").c_str());
  // Each round trip is one stanza out and one in, so 500 trips are 1000 stanzas: 0.05 s of CPU
  // time would print as 50.
  std::printf("  xqt CPU per stanza (us, both directions, whole process) %.1f\n",
              cpu * 1e6 / (2.0 * kRoundTrips));
  LooperThread::UnInitializeLoopers();
  return status == 0 ? 0 : 1;
}
