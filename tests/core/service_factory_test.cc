// Every factory of the library given a null request, a null looper or a null
// delegate, before and after the loopers start, from a thread with no looper
// and from the io looper: the object it makes (or the null it gives) and the
// first operation called on it. A missing argument ends in a clear failure:
// null, false, or a failure report to the delegate; a null delegate lets the
// work go on unheard. Never a crash, and never a delegate left waiting for a
// report that cannot come.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/net/net_router/net_router_client.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "xqt/database/sqlite_cursor.h"
#include "xqt/database/sqlite_database.h"
#include "xqt/database/sqlite_statement.h"
#include "xqt/datarouter/data_router.h"
#include "xqt/file/dir_cleaner.h"
#include "xqt/file/dir_copyer.h"
#include "xqt/file/file_digest.h"
#include "xqt/file/file_finder.h"
#include "xqt/file/file_reader.h"
#include "xqt/file/file_unzipper.h"
#include "xqt/file/file_writer.h"
#include "xqt/file/file_zipper.h"
#include "xqt/file/xml_file_parser.h"
#include "xqt/log/logger.h"
#include "xqt/net/cached_dns_resolver.h"
#include "xqt/net/connection.h"
#include "xqt/net/dns_resolver.h"
#include "xqt/net/dual_dns_resolver.h"
#include "xqt/net/http_client.h"
#include "xqt/net/http_downloader.h"
#include "xqt/net/http_request.h"
#include "xqt/net/http_response.h"
#include "xqt/net/static_dns_resolver.h"
#include "xqt/processing/ipc_channel.h"
#include "xqt/processing/process.h"
#include "xqt/statemachine/state_machine.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/thread.h"
#include "xqt/threading/timer.h"
#include "xqt/utils/system.h"
#include "xqt/xml/xml_parser.h"
#include "xqt/xmpp/xmpp_client.h"

namespace {

using base::threading::Looper;
using base::threading::LooperThread;
using xqt::testing::Latch;

// Where the factory and the first operation are called.
enum class Where { kNoLoopers, kPlainThread, kIoLooper };
// Which argument is null.
enum class Nulled { kRequest, kLooper, kDelegate };

// How one row of the table ended. The first five values are the ones rows may expect. kSilent is
// what an unanswered Report holds, and kPending is replaced by the awaited report before anything
// is compared.
enum class Outcome {
  kNull,      // the factory gave nothing
  kRefused,   // the first operation returned false (or a negative result)
  kFailed,    // the delegate or callback heard of a failure
  kWorked,    // the delegate or callback heard of a success
  kAccepted,  // accepted; without a delegate nobody can be told more
  kSilent,    // a delegate was given but heard nothing
  kPending,   // (probe only) accepted; the delegate's report is awaited
};

// Turns an outcome into a word, so that a failed row prints "refused" against "failed" instead of
// two numbers. The switch has no default, which lets a compiler warn when an enumerator is added
// without a name.
const char* Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNull:
      return "null";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kWorked:
      return "worked";
    case Outcome::kAccepted:
      return "accepted";
    case Outcome::kSilent:
      return "silent";
    case Outcome::kPending:
      return "pending";
  }
  return "?";
}

// The first report a delegate or callback makes.
class Report {
 public:
  // Keeps the first outcome only: the exchange succeeds just while the value is still kSilent. A
  // writer that opens a file and later closes it with an error stays kWorked. The value is stored
  // before the latch is counted down, so Await reads the outcome and not the initial value.
  void Tell(Outcome outcome) {
    int silent = static_cast<int>(Outcome::kSilent);
    heard_.compare_exchange_strong(silent, static_cast<int>(outcome));
    done_.CountDown();
  }
  // The result of the wait is not looked at. If no report came, the value is still kSilent, which
  // no row expects, so the row fails with the word "silent".
  Outcome Await() {
    done_.Wait();
    return static_cast<Outcome>(heard_.load());
  }

 private:
  std::atomic<int> heard_{static_cast<int>(Outcome::kSilent)};
  Latch done_{1};
};

struct Env {
  // Shared by all rows of one run. The paths and the port are picked so that a request that is
  // otherwise complete has a known end, mostly a quick failure, without any network outside this
  // machine.
  std::shared_ptr<Looper> looper;  // the io looper: the empty looper without loopers
  std::string missing;             // a file that does not exist
  std::string unopenable;          // a file in a directory that does not exist
  std::string dir;
  int refusing_port = 0;
};

// What a probe leaves: its immediate outcome and what must live until the
// report has come (released by `end`, on the test's thread).
struct Probe {
  // A probe that returns kNull or an immediate answer may leave `end` empty; the table checks it
  // before calling it.
  Outcome first = Outcome::kNull;
  std::function<void()> end;
};

// The delegate or callback of a row, and the object made with it, in the
// order in which they must go: the object first.
template <typename Delegate, typename Object>
struct Kept {
  explicit Kept(Report& report) : delegate(report) {}
  // Members are destroyed in the reverse of this order. Swapped, an object that still reports
  // while it is being destroyed would call a delegate that is already gone.
  Delegate delegate;
  Object object;
};

template <typename Delegate, typename Object>
Probe Keep(std::shared_ptr<Kept<Delegate, Object>> kept, Outcome first) {
  // Turns what a probe made into its result. Without an object there is nothing to hold, so `kept`
  // dies with the caller. Otherwise the closure keeps a share of it, and once the probe function
  // has returned that is the share that keeps delegate and object alive. The lambda is mutable
  // because reset changes its captured copy.
  if (!kept->object)
    return {Outcome::kNull, {}};
  return {first, [kept]() mutable { kept.reset(); }};
}

// The outcome of an accepted operation: with a delegate the table must wait for its report,
// without one there is nobody to wait for and acceptance is the final answer.
Outcome Pending(bool delegate) {
  return delegate ? Outcome::kPending : Outcome::kAccepted;
}

// --- file jobs ---------------------------------------------------------------

struct ReaderDelegate : base::file::FileReader::Delegate {
  // The delegate holds a reference, so the Report must outlive it; RunTable declares its Report
  // before the probe for this reason.
  explicit ReaderDelegate(Report& r) : report(r) {}
  void OnReadStart(base::file::FileReader*, int64_t) override {}
  void OnReadData(base::file::FileReader*, const char*, size_t) override {}
  // The end of the reading alone decides. Its start and its data are ignored, since a report made
  // there would hide a later error.
  void OnReadEnd(base::file::FileReader*, int result, const char*) override {
    report.Tell(result == 0 ? Outcome::kWorked : Outcome::kFailed);
  }
  Report& report;
};

// The pattern that many of the probes below follow. A request is built unless the row wants it
// null, and the looper and the delegate are each replaced by null in their own row, so one
// argument at a time is missing. The file does not exist, so where a delegate is given the only
// right report is a failure.
Probe FileReaderProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<ReaderDelegate, std::unique_ptr<base::file::FileReader>>>(report);
  std::unique_ptr<base::file::FileReader::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::file::FileReader::Request>();
    request->path = env.missing;
  }
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object = base::file::CreateFileReader(std::move(request),
                                              nulled == Nulled::kLooper ? nullptr : env.looper,
                                              delegate ? &kept->delegate : nullptr);
  // A factory that gives null is a valid answer here: Start is skipped and Keep turns the empty
  // object into kNull.
  if (kept->object)
    kept->object->Start();
  return Keep(kept, Pending(delegate));
}

struct WriterDelegate : base::file::FileWriter::Delegate {
  explicit WriterDelegate(Report& r) : report(r) {}
  void OnFileOpen(base::file::FileWriter*, int64_t) override { report.Tell(Outcome::kWorked); }
  void OnFileWrite(base::file::FileWriter*, int64_t, int64_t) override {}
  // A file that could not be opened is told through the close, with a negative result. After a
  // good open this report changes nothing, as the first one counts.
  void OnFileClose(base::file::FileWriter*, int64_t result) override {
    report.Tell(result < 0 ? Outcome::kFailed : Outcome::kWorked);
  }
  Report& report;
};

Probe FileWriterProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<WriterDelegate, std::unique_ptr<base::file::FileWriter>>>(report);
  std::unique_ptr<base::file::FileWriter::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::file::FileWriter::Request>();
    // The parent directory does not exist, so opening for writing fails even though a writer might
    // create a missing file.
    request->path = env.unopenable;
  }
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object = base::file::CreateFileWriter(std::move(request),
                                              nulled == Nulled::kLooper ? nullptr : env.looper,
                                              delegate ? &kept->delegate : nullptr);
  if (!kept->object)
    return {Outcome::kNull, {}};
  // Open answers at once, so there are two ways to fail: false is kRefused, and true followed by a
  // failing close is kFailed. The table expects the first where there is no looper and the second
  // where there is one.
  return Keep(kept, kept->object->Open() ? Pending(delegate) : Outcome::kRefused);
}

struct DigestCallback {
  // The digest reports through a function and not a delegate. This type merely fills the
  // delegate's place, so that Kept can be built from a Report as for the others.
  explicit DigestCallback(Report& r) : report(r) {}
  Report& report;
};

Probe FileDigestProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<DigestCallback, std::unique_ptr<base::file::FileDigest>>>(report);
  std::unique_ptr<base::file::FileDigest::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::file::FileDigest::Request>();
    request->path = env.missing;
  }
  base::file::FileDigest::Callback callback;
  if (nulled != Nulled::kDelegate) {
    // A failed digest is told by a null response, so the pointer itself is the result.
    callback = [&report](base::file::FileDigest::Response* response) {
      report.Tell(response ? Outcome::kWorked : Outcome::kFailed);
    };
  }
  // Asked before the callback is moved into the factory; a moved-from function no longer says
  // whether it held anything.
  const bool delegate = static_cast<bool>(callback);
  kept->object = base::file::CreateFileDigest(
      std::move(request), nulled == Nulled::kLooper ? nullptr : env.looper, std::move(callback));
  if (kept->object)
    kept->object->Start();
  return Keep(kept, Pending(delegate));
}

// --- timers and threads ------------------------------------------------------

struct Nobody {
  // Takes the report and drops it, because Kept constructs its first member from one. It stands in
  // where a plain callback does the telling.
  explicit Nobody(Report&) {}
};

// Shared by both timer probes. The probe does not take an answer from Start itself, so IsActive
// right after it decides: a timer that is not running has been refused, and waiting for its
// callback would be in vain.
Probe TimerStart(std::shared_ptr<Kept<Nobody, std::unique_ptr<base::threading::Timer>>> kept,
                 bool callback) {
  if (!kept->object)
    return {Outcome::kNull, {}};
  kept->object->Start(10, false);
  return Keep(kept, kept->object->IsActive() ? Pending(callback) : Outcome::kRefused);
}

// Timers have no request, so the table holds only rows with a null looper or a null callback. The
// callback reaches the Report by reference, which holds because the timer is released in `end`,
// before the Report goes.
Probe TimerProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept = std::make_shared<Kept<Nobody, std::unique_ptr<base::threading::Timer>>>(report);
  std::function<void()> callback;
  if (nulled != Nulled::kDelegate)
    callback = [&report] { report.Tell(Outcome::kWorked); };
  const bool has_callback = static_cast<bool>(callback);
  kept->object = base::threading::CreateTimer(nulled == Nulled::kLooper ? nullptr : env.looper,
                                              std::move(callback));
  return TimerStart(kept, has_callback);
}

// The form without a looper: always the calling thread's.
Probe TimerOnCurrentProbe(const Env&, Nulled, Report& report) {
  auto kept = std::make_shared<Kept<Nobody, std::unique_ptr<base::threading::Timer>>>(report);
  // The row's null argument is not looked at: there is no looper to pass, and a callback is given
  // every time, so where a looper exists the timer must fire and tell kWorked.
  kept->object = base::threading::CreateTimer([&report] { report.Tell(Outcome::kWorked); });
  return TimerStart(kept, true);
}

// Makes a thread with nothing to run. It is joined here, before the object goes, so nothing has to
// be kept for `end`.
Probe ThreadProbe(const Env&, Nulled, Report&) {
  auto thread = base::threading::CreateThread(nullptr, nullptr, "xqt.nothing");
  if (!thread)
    return {Outcome::kNull, {}};
  thread->Join();
  return {Outcome::kAccepted, {}};
}

// --- connections and name lookups -------------------------------------------

struct ConnectionDelegate : base::net::ConnectionDelegate {
  explicit ConnectionDelegate(Report& r) : report(r) {}
  void OnConnected(base::net::Connection*) override { report.Tell(Outcome::kWorked); }
  void OnDataSent(base::net::Connection*, unsigned int) override {}
  void OnTlsHandshakeDone(base::net::Connection*) override {}
  void OnDataReceived(base::net::Connection*, unsigned char*, unsigned int) override {}
  // A connection that ends without an error code counts as kWorked, so a refusal that forgot its
  // code would show up as a failed row.
  void OnDisconnected(base::net::Connection*, base::net::ConnectionErrCode code) override {
    report.Tell(code != 0 ? Outcome::kFailed : Outcome::kWorked);
  }
  Report& report;
};

// A complete set of properties aimed at a port that refuses. With `retry_times` at 0 the first
// refusal is meant to end the attempt, so the row need not sit through further tries.
std::shared_ptr<base::net::NetConnectionProperties> RefusedProperties(const Env& env) {
  auto properties = std::make_shared<base::net::NetConnectionProperties>();
  properties->host = "127.0.0.1";
  properties->port = env.refusing_port;
  properties->retry_times = 0;
  return properties;
}

using ConnectionMaker = std::function<std::shared_ptr<base::net::Connection>(
    base::net::ConnectionDelegate*,
    std::shared_ptr<base::net::NetConnectionProperties>,
    std::shared_ptr<Looper>)>;

// The common body of the three connection probes, which differ only in the factory they call. Here
// the null request is a null set of properties. A connection that was made must then answer
// Connect, either with false at once or with a later disconnect report.
Probe ConnectionProbeWith(const ConnectionMaker& make,
                          const Env& env,
                          Nulled nulled,
                          Report& report) {
  auto kept =
      std::make_shared<Kept<ConnectionDelegate, std::shared_ptr<base::net::Connection>>>(report);
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object = make(delegate ? &kept->delegate : nullptr,
                      nulled == Nulled::kRequest ? nullptr : RefusedProperties(env),
                      nulled == Nulled::kLooper ? nullptr : env.looper);
  if (!kept->object)
    return {Outcome::kNull, {}};
  Probe probe = Keep(kept, kept->object->Connect() ? Pending(delegate) : Outcome::kRefused);
  // Replaces the plain release set by Keep. The connection is held by a shared pointer and may
  // live on elsewhere after the reset, so the delegate is removed first; otherwise the Disconnect
  // that follows could report to a delegate about to be destroyed.
  probe.end = [kept]() mutable {
    kept->object->RemoveDelegate();
    kept->object->Disconnect();
    kept.reset();
  };
  return probe;
}

// The lambda fits the factory's argument order to ConnectionMaker; the logic is all in
// ConnectionProbeWith.
Probe ConnectionProbe(const Env& env, Nulled nulled, Report& report) {
  return ConnectionProbeWith(
      [](auto delegate, auto properties, auto looper) {
        return base::net::CreateConnection(base::net::kConnectionTypeTcp, delegate,
                                           std::move(properties), std::move(looper));
      },
      env, nulled, report);
}

// The same steps through the TLS factory. The port refuses the TCP connect, so no handshake is
// ever reached.
Probe TlsConnectionProbe(const Env& env, Nulled nulled, Report& report) {
  return ConnectionProbeWith(
      [](auto delegate, auto properties, auto looper) {
        return base::net::CreateTlsTcpConnection(delegate, std::move(properties),
                                                 std::move(looper));
      },
      env, nulled, report);
}

// The form without a looper: always the calling thread's.
Probe TlsConnectionOnCurrentProbe(const Env& env, Nulled nulled, Report& report) {
  return ConnectionProbeWith(
      [](auto delegate, auto properties, auto) {
        // The third argument of the maker is dropped, as this factory has no looper parameter. Its
        // null looper row therefore tests what the calling thread has to offer: a looper on the io
        // thread, none on a plain one.
        return base::net::CreateTlsTcpConnection(delegate, std::move(properties));
      },
      env, nulled, report);
}

// --- xmpp --------------------------------------------------------------------

struct XmppDelegate : base::xmpp::XmppChannelClient::Delegate {
  explicit XmppDelegate(Report& r) : report(r) {}
  // Each state but connected counts as a failure, and since Report keeps the first word, the first
  // state told decides the row.
  void OnStateChanged(base::xmpp::XmppState state) override {
    report.Tell(state == base::xmpp::kXmppConnected ? Outcome::kWorked : Outcome::kFailed);
  }
  void OnReceiveStanza(std::shared_ptr<base::xmpp::Stanza>) override {}
  int HandleSSLVerify(int, const std::string&, const std::string&, const std::tm&) override {
    return 0;
  }
  Report& report;
};

// The client works on the calling thread's looper: a null looper is a
// thread without one. An empty host stands for a missing request.
Probe XmppClientProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<XmppDelegate, std::unique_ptr<base::xmpp::XmppChannelClient>>>(report);
  const bool delegate = nulled != Nulled::kDelegate;
  bool connected = false;
  // Creating and connecting are one step, so that both run on the same thread. The results go into
  // `kept` and `connected`, which belong to the outer function, so it has to stay until this has
  // run.
  auto make = [&] {
    kept->object =
        base::xmpp::CreateXmppClient(nulled == Nulled::kRequest ? "" : "127.0.0.1",
                                     env.refusing_port, delegate ? &kept->delegate : nullptr,
                                     nullptr, nullptr, base::net::kConnectionTypeTlsTcp, nullptr);
    connected = kept->object && kept->object->Connect("alice@example.org", "pw");
  };
  // Giving the client its looper is calling it there.
  Latch made(1);
  // Posts the work only if a looper is wanted and this is not already its thread; waiting there
  // for a posted task would block the looper that has to run it. PostRunnable gives 0 when it
  // takes nothing, as with the empty looper before the loopers start, and then the else branch
  // runs the work here.
  if (nulled != Nulled::kLooper && !LooperThread::IsCurrentLooper(env.looper) &&
      env.looper->PostRunnable(
          [&] {
            make();
            made.CountDown();
          },
          0) != 0) {
    // The posted closure refers to locals of this function, so leaving before it has run would
    // pull them away from under it.
    made.Wait();
  } else {
    make();
  }
  if (!kept->object)
    return {Outcome::kNull, {}};
  return Keep(kept, connected ? Pending(delegate) : Outcome::kRefused);
}

// Asks the default builder for a transport with neither of its arguments set. Nothing is
// connected, so the object, if there is one, is dropped on return.
Probe ConnectionBuilderProbe(const Env&, Nulled, Report&) {
  auto transport = base::net::GetDefaultConnectionBuilder()->CreateConnection(nullptr, {});
  return {transport ? Outcome::kAccepted : Outcome::kNull, {}};
}

Probe ProxyClientProbe(const Env&, Nulled, Report&) {
  base::net::ProxyInfo info;
  // A real proxy type is set, so the missing type cannot be the reason for the null that the table
  // expects.
  info.type = base::net::kProxyTypeSocks5;
  auto client = base::net::CreateProxyClient(std::move(info), nullptr);
  return {client ? Outcome::kAccepted : Outcome::kNull, {}};
}

Probe DnsRequestProbe(const Env& env, Nulled nulled, Report& report) {
  // An empty host stands for a missing request: the lookup has nothing to
  // resolve.
  auto request = base::net::CreateDnsRequest(nulled == Nulled::kRequest ? "" : "127.0.0.1", 80,
                                             3000, nulled == Nulled::kLooper ? nullptr : env.looper,
                                             "factory-probe", true, false);
  if (!request)
    return {Outcome::kNull, {}};
  const bool delegate = nulled != Nulled::kDelegate;
  if (delegate) {
    // The callback is shared because the request may hold on to it. It refers to the Report, which
    // is why `end` cancels the lookup before the Report goes.
    request->SetCallback(
        std::make_shared<base::net::DnsRequest::Callback>([&report](base::net::DnsResult& result) {
          report.Tell(result.error != 0 ? Outcome::kFailed : Outcome::kWorked);
        }));
  }
  // The closure holds both pointers, so resolver and request stay alive until the lookup has
  // started. A 0 from Execute is a refusal only when called from another thread; on the request's
  // own looper it is taken as work that ran in place.
  auto resolver = base::net::DnsResolver::GetGlobal();
  // Lookups start on the request's looper.
  if (request->GetLooper()->Execute([resolver, request] { resolver->Lookup(request); }) == 0 &&
      !LooperThread::IsCurrentLooper(request->GetLooper()))
    return {Outcome::kRefused, {}};
  // Without a callback nobody waits for the lookup, so it may still be going on when the row ends;
  // the cancel keeps it from running into the next one.
  return {Pending(delegate), [resolver, request] { resolver->Cancel(request); }};
}

// The resolver factories take an inner resolver where the others take a
// request: the null request rows give them none. The lookup goes through the
// resolver made.
Probe ResolverLookup(const Env& env,
                     Nulled nulled,
                     Report& report,
                     std::shared_ptr<base::net::DnsResolver> resolver) {
  if (!resolver)
    return {Outcome::kNull, {}};
  // The request itself is complete here and the looper is the io looper in every row, so a failure
  // points at the resolver. Before the loopers start the request factory gives null, which is why
  // the resolver rows expect kNull there even when the resolver was made.
  auto request =
      base::net::CreateDnsRequest("127.0.0.1", 80, 3000, env.looper, "factory-probe", true, false);
  if (!request)
    return {Outcome::kNull, {}};
  const bool delegate = nulled != Nulled::kDelegate;
  if (delegate) {
    request->SetCallback(
        std::make_shared<base::net::DnsRequest::Callback>([&report](base::net::DnsResult& result) {
          report.Tell(result.error != 0 ? Outcome::kFailed : Outcome::kWorked);
        }));
  }
  if (request->GetLooper()->Execute([resolver, request] { resolver->Lookup(request); }) == 0 &&
      !LooperThread::IsCurrentLooper(request->GetLooper()))
    return {Outcome::kRefused, {}};
  // Resolver and request are held until the report has come; the cancel then ends whatever is left
  // of the lookup.
  return {Pending(delegate), [resolver, request] { resolver->Cancel(request); }};
}

// For a null request row this gives no resolver at all, otherwise the local one, which the
// factories then wrap. The address looked up is numeric, so no name server is needed.
std::shared_ptr<base::net::DnsResolver> InnerResolver(Nulled nulled) {
  return nulled == Nulled::kRequest ? nullptr : base::net::DnsResolver::GetLocal();
}

Probe StaticDnsResolverProbe(const Env& env, Nulled nulled, Report& report) {
  return ResolverLookup(env, nulled, report,
                        base::net::CreateStaticDnsResolver(InnerResolver(nulled)));
}

Probe CachedDnsResolverProbe(const Env& env, Nulled nulled, Report& report) {
  return ResolverLookup(env, nulled, report,
                        base::net::CreateCachedDnsResolver(InnerResolver(nulled), 1.0f));
}

// Both inner resolvers are missing together in the null request row. The table expects the object
// to be made all the same and the lookup to fail, unlike the static and cached resolvers, which
// are null.
Probe DnsSchedulerProbe(const Env& env, Nulled nulled, Report& report) {
  return ResolverLookup(
      env, nulled, report,
      base::net::CreateDnsScheduler(InnerResolver(nulled), InnerResolver(nulled)));
}

Probe FileFinderProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept = std::make_shared<Kept<Nobody, std::unique_ptr<base::file::FileFinder>>>(report);
  base::file::FileFinder::Callback callback;
  if (nulled != Nulled::kDelegate) {
    // A missing directory gives the end marker alone: nothing was found.
    callback = [&report](base::file::FileFinder*, const char* name, int) {
      // The end marker is an empty name, not a null one, so its first character can be read
      // without a check.
      report.Tell(*name ? Outcome::kWorked : Outcome::kFailed);
      return false;
    };
  }
  const bool delegate = static_cast<bool>(callback);
  kept->object = base::file::CreateFileFinder(nulled == Nulled::kLooper ? nullptr : env.looper,
                                              std::move(callback));
  // Search has no answer to look at, so even without a looper the failure has to come through the
  // callback.
  if (kept->object)
    kept->object->Search(env.missing);
  return Keep(kept, Pending(delegate));
}

struct CleanerDelegate : base::file::DirCleaner::Delegate {
  explicit CleanerDelegate(Report& r) : report(r) {}
  void OnFileFound(base::file::DirCleaner*, const char*, int, int*) override {}
  void OnCleanDone(base::file::DirCleaner*,
                   std::vector<std::string>,
                   std::vector<std::string> failed) override {
    // Success is an empty list of failures. A cleaner that could not run must therefore name
    // something in `failed`, or the rows without a looper would read kWorked.
    report.Tell(failed.empty() ? Outcome::kWorked : Outcome::kFailed);
  }
  Report& report;
};

Probe DirCleanerProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<CleanerDelegate, std::unique_ptr<base::file::DirCleaner>>>(report);
  std::unique_ptr<base::file::DirCleaner::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::file::DirCleaner::Request>();
    // This is the temporary directory that all rows of the run share, so no other row may count on
    // files put there in advance. It exists, so with a looper the cleaning is expected to succeed;
    // a null request, which names no directory, must end without failures too.
    request->directory = env.dir;
  }
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object =
      base::file::CreateDirCleaner(std::move(request), delegate ? &kept->delegate : nullptr,
                                   nulled == Nulled::kLooper ? nullptr : env.looper);
  if (kept->object)
    kept->object->Start();
  return Keep(kept, Pending(delegate));
}

Probe FileZipperProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept = std::make_shared<Kept<Nobody, std::unique_ptr<base::file::FileZipper>>>(report);
  std::unique_ptr<base::file::FileZipper::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::file::FileZipper::Request>();
    // The archive cannot be created, as its parent directory does not exist. No looper is needed
    // to know that the job must fail, and the table expects kFailed in both columns.
    request->zip_path = env.unopenable;
  }
  base::file::FileZipper::Callback callback;
  if (nulled != Nulled::kDelegate) {
    callback = [&report](base::file::FileZipper*, base::file::FileZipper::Response* response) {
      // The response is read without a null check: a failed job still has to bring one, with its
      // error set, unlike the digest, which passes null.
      report.Tell(response->error == 0 ? Outcome::kWorked : Outcome::kFailed);
    };
  }
  const bool delegate = static_cast<bool>(callback);
  kept->object = base::file::CreateFileZipper(
      std::move(request), nulled == Nulled::kLooper ? nullptr : env.looper, std::move(callback));
  if (!kept->object)
    return {Outcome::kNull, {}};
  // Start can also refuse at once. No zipper row expects that, so a false here would fail the row
  // instead of leaving it waiting for a callback.
  return Keep(kept, kept->object->Start() ? Pending(delegate) : Outcome::kRefused);
}

Probe FileUnzipperProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept = std::make_shared<Kept<Nobody, std::unique_ptr<base::file::FileUnzipper>>>(report);
  std::unique_ptr<base::file::FileUnzipper::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::file::FileUnzipper::Request>();
    // The archive is missing while the destination exists, so the failure can only come from the
    // source.
    request->zip_path = env.missing;
    request->dest_dir = env.dir;
  }
  base::file::FileUnzipper::Callback callback;
  if (nulled != Nulled::kDelegate) {
    callback = [&report](base::file::FileUnzipper*, base::file::FileUnzipper::Response* response) {
      report.Tell(response->error == 0 ? Outcome::kWorked : Outcome::kFailed);
    };
  }
  const bool delegate = static_cast<bool>(callback);
  kept->object = base::file::CreateFileUnzipper(
      std::move(request), nulled == Nulled::kLooper ? nullptr : env.looper, std::move(callback));
  if (!kept->object)
    return {Outcome::kNull, {}};
  return Keep(kept, kept->object->Start() ? Pending(delegate) : Outcome::kRefused);
}

struct CopyerDelegate : base::file::DirCopyer::Delegate {
  explicit CopyerDelegate(Report& r) : report(r) {}
  void OnDirCopyEnd(const base::file::DirCopyer::Response& response) override {
    // Just the error code counts, whatever else the response may say about the copy.
    report.Tell(response.error == 0 ? Outcome::kWorked : Outcome::kFailed);
  }
  Report& report;
};

Probe DirCopyerProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<CopyerDelegate, std::unique_ptr<base::file::DirCopyer>>>(report);
  std::unique_ptr<base::file::DirCopyer::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::file::DirCopyer::Request>();
    // The source does not exist, and still the table expects kWorked for a null looper row run on
    // the io looper: a copy with nothing to do ends with error 0. Without a looper the same
    // request has to report a failure.
    request->src_dir = env.missing;
    request->dst_dir = env.dir + "/copy";
  }
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object =
      base::file::CreateDirCopyer(std::move(request), delegate ? &kept->delegate : nullptr,
                                  nulled == Nulled::kLooper ? nullptr : env.looper, nullptr);
  if (!kept->object)
    return {Outcome::kNull, {}};
  // Returns nothing, so whatever went wrong can only reach the test through OnDirCopyEnd.
  kept->object->Start();
  // A null request names no directories: nothing to copy, nothing said.
  if (nulled == Nulled::kRequest)
    return Keep(kept, Outcome::kAccepted);
  return Keep(kept, Pending(delegate));
}

// It has no report of its own: the reading may go on unheard, never crash.
Probe XmlFileParserProbe(const Env& env, Nulled nulled, Report&) {
  // The second argument of the factory is null in both rows, so the rows differ only in having a
  // request or not. Neither can wait for a report; what they check is that making and releasing
  // the parser goes through.
  std::unique_ptr<base::xml::XmlFileParser::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::xml::XmlFileParser::Request>();
    request->path = env.missing;
  }
  auto parser = base::xml::CreateXmlFileParser(std::move(request), nullptr);
  if (!parser)
    return {Outcome::kNull, {}};
  // Held until `end`, so that the parser is released on the test's thread after the call that made
  // it has returned.
  return {Outcome::kAccepted, [parser]() mutable { parser.reset(); }};
}

// --- HTTP --------------------------------------------------------------------

struct ClientDelegate : base::net::HttpClient::Delegate {
  explicit ClientDelegate(Report& r) : report(r) {}
  void OnComplete(base::net::HttpClient*, base::net::HttpResponse* response) override {
    // A request that never got an answer may come without a response; -1 lies outside 200 to 299
    // and so counts as a failure.
    const int code = response ? response->GetCode() : -1;
    report.Tell(code >= 200 && code < 300 ? Outcome::kWorked : Outcome::kFailed);
  }
  Report& report;
};

std::string RefusedUrl(const Env& env) {
  return "http://127.0.0.1:" + std::to_string(env.refusing_port) + "/file";
}

Probe HttpClientProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<ClientDelegate, std::unique_ptr<base::net::HttpClient>>>(report);
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object = base::net::CreateHttpClient(nulled == Nulled::kLooper ? nullptr : env.looper,
                                             delegate ? &kept->delegate : nullptr);
  if (!kept->object)
    return {Outcome::kNull, {}};
  // The client takes its request with Execute and not at creation. A null request is thus tested
  // on the first operation, where the table expects false, and not on the factory.
  std::unique_ptr<base::net::HttpRequest> request;
  if (nulled != Nulled::kRequest)
    request = base::net::CreateHttpRequest(RefusedUrl(env), base::net::kHttpGet);
  return Keep(kept,
              kept->object->Execute(std::move(request)) ? Pending(delegate) : Outcome::kRefused);
}

// The factory takes an address and not a pointer, so an empty one stands for the missing request.
Probe HttpRequestProbe(const Env&, Nulled, Report&) {
  auto request = base::net::CreateHttpRequest("", base::net::kHttpGet);
  return {request ? Outcome::kAccepted : Outcome::kNull, {}};
}

struct DownloaderDelegate : base::net::HttpDownloader::Delegate {
  explicit DownloaderDelegate(Report& r) : report(r) {}
  void OnDownloadStart(base::net::HttpDownloader*) override {}
  void OnDownloadProgress(base::net::HttpDownloader*, int64_t, int64_t) override {}
  void OnDownloadComplete(base::net::HttpDownloader*, int result, const std::string&) override {
    // A file that is already there counts as success, the same as one just fetched.
    report.Tell(result == base::net::kDownloadOk || result == base::net::kDownloadExisting
                    ? Outcome::kWorked
                    : Outcome::kFailed);
  }
  Report& report;
};

Probe HttpDownloaderProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<DownloaderDelegate, std::unique_ptr<base::net::HttpDownloader>>>(
          report);
  std::unique_ptr<base::net::HttpDownloader::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::net::HttpDownloader::Request>();
    request->url = RefusedUrl(env);
    // A whole request needs a target path, but the port refuses, so no download can complete
    // there.
    request->file_path = env.dir + "/download.bin";
  }
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object = base::net::CreateHttpDownloader(std::move(request),
                                                 nulled == Nulled::kLooper ? nullptr : env.looper,
                                                 delegate ? &kept->delegate : nullptr);
  // A null request gives no downloader at all, so Start must be skipped. With a null looper the
  // object exists and Start itself has to lead to the failure report.
  if (kept->object)
    kept->object->Start();
  return Keep(kept, Pending(delegate));
}

// --- messaging ---------------------------------------------------------------

// A router without services answers every request, empty.
Probe DataRouterProbe(const Env& env, Nulled nulled, Report& report) {
  using base::datarouter::DataRouter;
  // Only the router gets the row's null looper; the reply looper passed to Send further down is
  // the io looper in every row. Where no loopers run, the factory gives null and the probe ends
  // here.
  std::shared_ptr<DataRouter> router =
      base::datarouter::CreateDataRouter(nulled == Nulled::kLooper ? nullptr : env.looper);
  if (!router)
    return {Outcome::kNull, {}};
  // Made into a shared pointer so that the closure returned below can be copied, which
  // std::function asks of what it stores.
  std::shared_ptr<DataRouter::Request> request(
      base::datarouter::CreateDataRouterRequest(router, "probe", {nullptr, nullptr}));
  if (!request)
    return {Outcome::kNull, {}};
  DataRouter::Callback callback;
  if (nulled != Nulled::kDelegate) {
    callback = [&report](DataRouter::Response&& response) {
      // An empty answer still counts as kWorked if the response holds a value: the row tests that
      // a reply comes, not what is in it.
      report.Tell(response.HasValue() ? Outcome::kWorked : Outcome::kFailed);
    };
  }
  const bool delegate = static_cast<bool>(callback);
  request->Send(std::move(callback), env.looper, 0);
  // The request goes before the router it was made with. Both are held until here, so the reply
  // can still find them.
  return {Pending(delegate), [router, request]() mutable {
            request.reset();
            router.reset();
          }};
}

// The router itself is the missing argument, so no request can be made for it.
Probe DataRouterRequestProbe(const Env&, Nulled, Report&) {
  auto request = base::datarouter::CreateDataRouterRequest(nullptr, "probe", {nullptr, nullptr});
  return {request ? Outcome::kAccepted : Outcome::kNull, {}};
}

struct ProcessDelegate : base::processing::Process::Delegate {
  explicit ProcessDelegate(Report& r) : report(r) {}
  void OnProcessCreated(base::processing::Process*, int result) override {
    // The result of the start decides the row. The exit is not listened to, as a child that could
    // not start never has one.
    report.Tell(result == 0 ? Outcome::kWorked : Outcome::kFailed);
  }
  void OnProcessExited(base::processing::Process*, int64_t) override {}
  Report& report;
};

// A null request has no path, so nothing can start.
Probe SubProcessProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<ProcessDelegate, std::shared_ptr<base::processing::Process>>>(report);
  std::unique_ptr<base::processing::Process::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::processing::Process::Request>();
    // A program that exists and ends at once, so with a looper even the null looper row can start
    // it and report kWorked.
    request->path = xqt::testing::FindProgram("true");
  }
  const bool delegate = nulled != Nulled::kDelegate;
  // The looper for callbacks is null in every row, not just in the null looper row. Reports must
  // still reach the delegate without it.
  kept->object = base::processing::CreateSubProcess(
      std::move(request), nulled == Nulled::kLooper ? nullptr : env.looper, nullptr,
      delegate ? &kept->delegate : nullptr);
  return Keep(kept, Pending(delegate));
}

struct ChannelDelegate : base::processing::IPCClientChannel::Delegate {
  explicit ChannelDelegate(Report& r) : report(r) {}
  void OnConnected(base::processing::IPCClientChannel*) override { report.Tell(Outcome::kWorked); }
  void OnMessage(base::processing::IPCClientChannel*,
                 std::shared_ptr<base::processing::IPCMessage>) override {}
  // A connect that fails arrives as a disconnect, with no connected report before it. The code is
  // not looked at, as nothing here should ever disconnect after a success.
  void OnDisconnected(base::processing::IPCClientChannel*, int) override {
    report.Tell(Outcome::kFailed);
  }
  Report& report;
};

// A refusing port: the connect can only fail. A null request is a pipe
// with no name, which fails too.
Probe IPCClientChannelProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<ChannelDelegate, std::shared_ptr<base::processing::IPCClientChannel>>>(
          report);
  std::unique_ptr<base::processing::IPCClientChannel::Request> request;
  if (nulled != Nulled::kRequest) {
    request = std::make_unique<base::processing::IPCClientChannel::Request>();
    // Type 1 is the one that goes with a host and a port. The default, left by a null request, is
    // the pipe.
    request->connection_type = 1;
    request->host = "127.0.0.1";
    request->port = static_cast<uint16_t>(env.refusing_port);
  }
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object = base::processing::CreateIPCClientChannel(
      std::move(request), nulled == Nulled::kLooper ? nullptr : env.looper, nullptr);
  if (!kept->object)
    return {Outcome::kNull, {}};
  // Set after the factory and before Connect: a connect that fails at once would otherwise find no
  // delegate, and the row would wait for a report already lost.
  kept->object->SetDelegate(delegate ? &kept->delegate : nullptr);
  kept->object->Connect();
  return Keep(kept, Pending(delegate));
}

struct ServerDelegate : base::processing::IPCServerChannel::Delegate {
  explicit ServerDelegate(Report& r) : report(r) {}
  void OnNewConnection(std::shared_ptr<base::processing::IPCClientChannel>) override {}
  // Reports of new connections are ignored; nobody connects, and the listen result alone answers
  // the row.
  void OnListenResult(int code) override {
    report.Tell(code == 0 ? Outcome::kWorked : Outcome::kFailed);
  }
  Report& report;
};

// TCP on a loopback port the system picks; a null request is a pipe with
// no name, which cannot listen.
Probe IPCServerChannelProbe(const Env& env, Nulled nulled, Report& report) {
  auto kept =
      std::make_shared<Kept<ServerDelegate, std::shared_ptr<base::processing::IPCServerChannel>>>(
          report);
  std::unique_ptr<base::processing::IPCClientChannel::Request> request;
  if (nulled != Nulled::kRequest) {
    // The server takes the same request type as the client. Host and port stay at their defaults.
    request = std::make_unique<base::processing::IPCClientChannel::Request>();
    request->connection_type = 1;
  }
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object = base::processing::CreateIPCServerChannel(
      std::move(request), nulled == Nulled::kLooper ? nullptr : env.looper,
      delegate ? &kept->delegate : nullptr, nullptr);
  if (!kept->object)
    return {Outcome::kNull, {}};
  // Returns nothing that is looked at, so a server without a looper has to tell its failure
  // through OnListenResult.
  kept->object->StartListen();
  return Keep(kept, Pending(delegate));
}

Probe ResponsePacketProbe(const Env&, Nulled, Report&) {
  auto packet = base::datarouter::CreateDataRouteResponsePacket(0, "", nullptr);
  // Acceptance asks for two things: the packet is made, and its data is still null, so the missing
  // data was not replaced by something else.
  return {packet && !packet->GetData() ? Outcome::kAccepted : Outcome::kNull, {}};
}

// --- common factories without a looper ---------------------------------------

struct ParserHandler : base::xml::XmlParser::Handler {
  explicit ParserHandler(Report& r) : report(r) {}
  // One stanza is enough: the first one told fixes the outcome, even if the document gives more.
  void OnStanza(std::shared_ptr<base::xml::XmlStanza> stanza) override {
    report.Tell(stanza ? Outcome::kWorked : Outcome::kFailed);
  }
  Report& report;
};

Probe XmlParserProbe(const Env&, Nulled nulled, Report& report) {
  auto kept = std::make_shared<Kept<ParserHandler, std::shared_ptr<base::xml::XmlParser>>>(report);
  std::unique_ptr<base::xml::XmlParser::Request> request;
  // An empty request is enough for a parser, so the row with a null one is expected to end the
  // same way, in kWorked.
  if (nulled != Nulled::kRequest)
    request = std::make_unique<base::xml::XmlParser::Request>();
  const bool delegate = nulled != Nulled::kDelegate;
  kept->object =
      base::xml::CreateXmlParser(std::move(request), delegate ? &kept->delegate : nullptr, {});
  if (!kept->object)
    return {Outcome::kNull, {}};
  // The whole document is passed in one call, and 0 means that it parsed. The stanza may be told
  // before Parse returns; the Report keeps it until the table asks. No looper takes part, which is
  // why both columns of these rows agree.
  return Keep(kept, kept->object->Parse("<root><item/></root>", true) == 0 ? Pending(delegate)
                                                                           : Outcome::kRefused);
}

// The form that takes a handler and a depth. The handler is null, so the result of Parse is all
// there is to see, and the row ends without waiting.
Probe XmlParserByDepthProbe(const Env&, Nulled, Report&) {
  auto parser = base::xml::CreateXmlParser(nullptr, 1, {});
  if (!parser)
    return {Outcome::kNull, {}};
  return {parser->Parse("<root><item/></root>", true) == 0 ? Outcome::kAccepted : Outcome::kRefused,
          {}};
}

Probe StateMachineProbe(const Env&, Nulled, Report& report) {
  auto machine = base::statemachine::CreateStateMachine("probe", nullptr, false);
  if (!machine)
    return {Outcome::kNull, {}};
  using State = base::statemachine::StateMachine::State;
  // The state's function is what makes the report. It captures the Report by reference and returns
  // an empty Result.
  auto state = std::make_shared<State>(1, "only", [&report](std::shared_ptr<void>&&) {
    report.Tell(Outcome::kWorked);
    return State::Result();
  });
  machine->AddTransition(state);
  machine->SetInitState(state);
  // Nothing holds the machine after this return, so the probe counts on the state's function
  // having run inside Start. If it had not, the table would wait in vain and read kSilent.
  return {machine->Start(nullptr) ? Outcome::kPending : Outcome::kRefused, {}};
}

Probe LoggerProbe(const Env&, Nulled, Report&) {
  auto logger = base::log::CreateLogger(nullptr);
  if (!logger)
    return {Outcome::kNull, {}};
  // Records without a directory are dropped, and said to be.
  logger->PrintLog(__FILE__, __LINE__, __func__, 6, "dropped");
  // Asking for the level after the dropped record shows that the logger still answers, with a
  // level of at least 1.
  return {logger->GetLogLevel() >= 1 ? Outcome::kAccepted : Outcome::kRefused, {}};
}

Probe DeviceMonitorProbe(const Env&, Nulled, Report&) {
  auto monitor = util::system::CreateDeviceMonitor();
  if (!monitor)
    return {Outcome::kNull, {}};
  // A null callback: nothing could ever be told, so the monitor does not
  // start.
  return {monitor->Start(nullptr, nullptr) ? Outcome::kAccepted : Outcome::kRefused, {}};
}

// A database that cannot be opened, a statement without a connection and a
// cursor without a statement: each a plain null.
Probe DatabaseProbe(const Env& env, Nulled, Report&) {
  // The directory of this path does not exist, so no database file can be created there.
  auto db = base::database::OpenOrCreateDatabase(env.unopenable, "key");
  return {db ? Outcome::kAccepted : Outcome::kNull, {}};
}

Probe StatementProbe(const Env&, Nulled, Report&) {
  // The statement text is valid SQL, which leaves the null connection as the reason for the
  // refusal.
  auto statement = base::database::CreateSQLiteStatement(nullptr, "SELECT 1");
  return {statement ? Outcome::kAccepted : Outcome::kNull, {}};
}

Probe CursorProbe(const Env&, Nulled, Report&) {
  auto cursor = base::database::CreateSQLiteCursor(nullptr);
  return {cursor ? Outcome::kAccepted : Outcome::kNull, {}};
}

// --- the table ---------------------------------------------------------------

struct Row {
  // Labels the row in the trace, but is also compared in RunTable: the row named
  // "CreateDnsRequest" has its own rule for missing loopers, so renaming it there means changing
  // that test too.
  const char* factory;
  Nulled nulled;
  // A plain function pointer, so a probe carries no state of its own. One probe serves several
  // rows and learns from the second argument which argument to leave out.
  Probe (*probe)(const Env&, Nulled, Report&);
  // With a looper to run on, and without one (none on the calling thread
  // for a null looper, the empty looper before the loopers start).
  Outcome with_looper;
  // Which of the two columns applies depends on the row and on where the run takes place;
  // `has_looper` in RunTable makes the choice.
  Outcome without_looper;
};

// Short names for the five final outcomes, to keep the table readable. kSilent and kPending have
// none, as no row may expect them.
constexpr Outcome kNull = Outcome::kNull;
constexpr Outcome kRefused = Outcome::kRefused;
constexpr Outcome kFailed = Outcome::kFailed;
constexpr Outcome kWorked = Outcome::kWorked;
constexpr Outcome kAccepted = Outcome::kAccepted;

// One row for each factory and missing argument. Take CreateFileWriter with a null looper: called
// on the io looper it uses that thread's looper, the open fails and the row reads kFailed; called
// from a plain thread there is no looper to use, Open gives false and the row reads kRefused. A
// row with two equal outcomes needs no looper to reach its answer, or fails the same way without
// one.
const Row kRows[] = {
    {"CreateFileReader", Nulled::kRequest, FileReaderProbe, kFailed, kFailed},
    {"CreateFileReader", Nulled::kLooper, FileReaderProbe, kFailed, kFailed},
    {"CreateFileReader", Nulled::kDelegate, FileReaderProbe, kAccepted, kAccepted},
    {"CreateFileWriter", Nulled::kRequest, FileWriterProbe, kFailed, kRefused},
    {"CreateFileWriter", Nulled::kLooper, FileWriterProbe, kFailed, kRefused},
    {"CreateFileWriter", Nulled::kDelegate, FileWriterProbe, kAccepted, kRefused},
    {"CreateFileDigest", Nulled::kRequest, FileDigestProbe, kFailed, kFailed},
    {"CreateFileDigest", Nulled::kLooper, FileDigestProbe, kFailed, kFailed},
    {"CreateFileDigest", Nulled::kDelegate, FileDigestProbe, kAccepted, kAccepted},
    {"CreateFileFinder", Nulled::kLooper, FileFinderProbe, kFailed, kFailed},
    {"CreateFileFinder", Nulled::kDelegate, FileFinderProbe, kAccepted, kAccepted},
    {"CreateDirCleaner", Nulled::kRequest, DirCleanerProbe, kWorked, kFailed},
    {"CreateDirCleaner", Nulled::kLooper, DirCleanerProbe, kWorked, kFailed},
    {"CreateDirCleaner", Nulled::kDelegate, DirCleanerProbe, kAccepted, kAccepted},
    {"CreateFileZipper", Nulled::kRequest, FileZipperProbe, kFailed, kFailed},
    {"CreateFileZipper", Nulled::kLooper, FileZipperProbe, kFailed, kFailed},
    {"CreateFileZipper", Nulled::kDelegate, FileZipperProbe, kAccepted, kAccepted},
    {"CreateFileUnzipper", Nulled::kRequest, FileUnzipperProbe, kFailed, kFailed},
    {"CreateFileUnzipper", Nulled::kLooper, FileUnzipperProbe, kFailed, kFailed},
    {"CreateFileUnzipper", Nulled::kDelegate, FileUnzipperProbe, kAccepted, kAccepted},
    {"CreateDirCopyer", Nulled::kRequest, DirCopyerProbe, kAccepted, kAccepted},
    {"CreateDirCopyer", Nulled::kLooper, DirCopyerProbe, kWorked, kFailed},
    {"CreateDirCopyer", Nulled::kDelegate, DirCopyerProbe, kAccepted, kAccepted},
    {"CreateXmlFileParser", Nulled::kRequest, XmlFileParserProbe, kAccepted, kAccepted},
    {"CreateXmlFileParser", Nulled::kDelegate, XmlFileParserProbe, kAccepted, kAccepted},
    {"CreateTimer(looper, callback)", Nulled::kLooper, TimerProbe, kWorked, kRefused},
    {"CreateTimer(looper, callback)", Nulled::kDelegate, TimerProbe, kAccepted, kRefused},
    {"CreateTimer(callback)", Nulled::kLooper, TimerOnCurrentProbe, kWorked, kRefused},
    {"CreateThread", Nulled::kDelegate, ThreadProbe, kAccepted, kAccepted},
    {"CreateConnection", Nulled::kRequest, ConnectionProbe, kNull, kNull},
    {"CreateConnection", Nulled::kLooper, ConnectionProbe, kFailed, kNull},
    {"CreateConnection", Nulled::kDelegate, ConnectionProbe, kAccepted, kNull},
    {"CreateTlsTcpConnection(delegate, properties, looper)", Nulled::kRequest, TlsConnectionProbe,
     kNull, kNull},
    {"CreateTlsTcpConnection(delegate, properties, looper)", Nulled::kLooper, TlsConnectionProbe,
     kFailed, kNull},
    {"CreateTlsTcpConnection(delegate, properties, looper)", Nulled::kDelegate, TlsConnectionProbe,
     kAccepted, kNull},
    {"CreateTlsTcpConnection(delegate, properties)", Nulled::kLooper, TlsConnectionOnCurrentProbe,
     kFailed, kNull},
    {"ConnectionBuilder::CreateConnection", Nulled::kRequest, ConnectionBuilderProbe, kNull, kNull},
    {"CreateProxyClient", Nulled::kDelegate, ProxyClientProbe, kNull, kNull},
    // A request must answer on the looper its caller chose: no fallback.
    {"CreateDnsRequest", Nulled::kRequest, DnsRequestProbe, kFailed, kNull},
    {"CreateDnsRequest", Nulled::kLooper, DnsRequestProbe, kNull, kNull},
    {"CreateDnsRequest", Nulled::kDelegate, DnsRequestProbe, kAccepted, kNull},
    // A missing inner resolver: nothing to wrap. The dual resolver is made
    // all the same and fails each lookup.
    {"CreateStaticDnsResolver", Nulled::kRequest, StaticDnsResolverProbe, kNull, kNull},
    {"CreateStaticDnsResolver", Nulled::kDelegate, StaticDnsResolverProbe, kAccepted, kNull},
    {"CreateCachedDnsResolver", Nulled::kRequest, CachedDnsResolverProbe, kNull, kNull},
    {"CreateCachedDnsResolver", Nulled::kDelegate, CachedDnsResolverProbe, kAccepted, kNull},
    {"CreateDnsScheduler", Nulled::kRequest, DnsSchedulerProbe, kFailed, kNull},
    {"CreateDnsScheduler", Nulled::kDelegate, DnsSchedulerProbe, kAccepted, kNull},
    {"CreateHttpRequest", Nulled::kRequest, HttpRequestProbe, kNull, kNull},
    {"CreateHttpClient", Nulled::kRequest, HttpClientProbe, kRefused, kRefused},
    {"CreateHttpClient", Nulled::kLooper, HttpClientProbe, kFailed, kRefused},
    {"CreateHttpClient", Nulled::kDelegate, HttpClientProbe, kAccepted, kRefused},
    {"CreateHttpDownloader", Nulled::kRequest, HttpDownloaderProbe, kNull, kNull},
    {"CreateHttpDownloader", Nulled::kLooper, HttpDownloaderProbe, kFailed, kFailed},
    {"CreateHttpDownloader", Nulled::kDelegate, HttpDownloaderProbe, kAccepted, kAccepted},
    {"CreateDataRouter", Nulled::kLooper, DataRouterProbe, kWorked, kNull},
    {"CreateDataRouter", Nulled::kDelegate, DataRouterProbe, kAccepted, kNull},
    {"CreateDataRouterRequest", Nulled::kRequest, DataRouterRequestProbe, kNull, kNull},
    {"CreateDataRouteResponsePacket", Nulled::kRequest, ResponsePacketProbe, kAccepted, kAccepted},
    {"CreateIPCClientChannel", Nulled::kRequest, IPCClientChannelProbe, kFailed, kFailed},
    {"CreateIPCClientChannel", Nulled::kLooper, IPCClientChannelProbe, kFailed, kFailed},
    {"CreateIPCClientChannel", Nulled::kDelegate, IPCClientChannelProbe, kAccepted, kAccepted},
    {"CreateIPCServerChannel", Nulled::kRequest, IPCServerChannelProbe, kFailed, kFailed},
    {"CreateIPCServerChannel", Nulled::kLooper, IPCServerChannelProbe, kWorked, kFailed},
    {"CreateIPCServerChannel", Nulled::kDelegate, IPCServerChannelProbe, kAccepted, kAccepted},
    {"CreateSubProcess", Nulled::kRequest, SubProcessProbe, kFailed, kFailed},
    {"CreateSubProcess", Nulled::kLooper, SubProcessProbe, kWorked, kFailed},
    {"CreateSubProcess", Nulled::kDelegate, SubProcessProbe, kAccepted, kAccepted},
    {"CreateXmlParser(request, handler, factory)", Nulled::kRequest, XmlParserProbe, kWorked,
     kWorked},
    {"CreateXmlParser(request, handler, factory)", Nulled::kDelegate, XmlParserProbe, kAccepted,
     kAccepted},
    {"CreateXmlParser(handler, depth, factory)", Nulled::kDelegate, XmlParserByDepthProbe,
     kAccepted, kAccepted},
    {"CreateXmppClient", Nulled::kRequest, XmppClientProbe, kNull, kNull},
    {"CreateXmppClient", Nulled::kLooper, XmppClientProbe, kFailed, kRefused},
    {"CreateXmppClient", Nulled::kDelegate, XmppClientProbe, kAccepted, kRefused},
    {"CreateStateMachine", Nulled::kDelegate, StateMachineProbe, kWorked, kWorked},
    {"CreateLogger", Nulled::kRequest, LoggerProbe, kAccepted, kAccepted},
    {"CreateDeviceMonitor", Nulled::kDelegate, DeviceMonitorProbe, kRefused, kRefused},
    {"OpenOrCreateDatabase", Nulled::kRequest, DatabaseProbe, kNull, kNull},
    {"CreateSQLiteStatement", Nulled::kRequest, StatementProbe, kNull, kNull},
    {"CreateSQLiteCursor", Nulled::kRequest, CursorProbe, kNull, kNull},
};

// The words for the trace line, which then reads for example "CreateTimer(callback), null looper".
const char* Name(Nulled nulled) {
  switch (nulled) {
    case Nulled::kRequest:
      return "null request";
    case Nulled::kLooper:
      return "null looper";
    case Nulled::kDelegate:
      return "null delegate";
  }
  return "?";
}

// Counts the log lines of level 1 that speak of a missing looper. Messages and levels are fetched
// one after the other, and another thread may log in between, so the loop stops at the shorter
// list. The two conditions together give a bool, which adds 0 or 1.
int CountLevel1WithoutLooper(const xqt::testing::LogCapture& log) {
  const std::vector<std::string> messages = log.Messages();
  const std::vector<int> levels = log.Levels();
  int count = 0;
  for (size_t i = 0; i < messages.size() && i < levels.size(); ++i)
    count += levels[i] == 1 && messages[i].find("without a looper") != std::string::npos;
  return count;
}

// Calls `run` where the row asks and waits for it.
void RunAt(Where where, const std::function<void()>& run) {
  switch (where) {
    case Where::kNoLoopers:
      // No looper runs in this case, so the test's own thread will do.
      run();
      return;
    case Where::kPlainThread:
      std::thread(run).join();
      // A new thread for each call has no looper of its own, and the join makes the call
      // synchronous, so what `run` wrote can be read afterwards.
      return;
    case Where::kIoLooper: {
      Latch done(1);
      // PostRunnable gives 0 when it does not take the task; the check stops here then, as the
      // wait below could not end well. The task refers to `run` and `done` in this frame, so the
      // function has to wait for it.
      ASSERT_NE(LooperThread::IOLooper()->PostRunnable(
                    [&] {
                      run();
                      done.CountDown();
                    },
                    0),
                0u);
      ASSERT_TRUE(done.Wait());
      return;
    }
  }
}

// Runs every row from one place. For each row the probe is called where `where` says, the report
// is awaited on the test's thread, the probe's objects are released, and the outcome is compared
// with the column that fits. Loopers started here are also stopped here, so one run leaves none
// behind for the next.
void RunTable(Where where) {
  xqt::testing::LogCapture log;
  xqt::testing::TempDir dir;
  if (where != Where::kNoLoopers)
    LooperThread::InitializeLoopers("xqt.probe");
  Env env;
  // Fetched after the loopers have started, if they are to start at all; before that it would be
  // the empty looper.
  env.looper = LooperThread::IOLooper();
  env.dir = dir.path();
  env.missing = dir.path() + "/missing.txt";
  env.unopenable = dir.path() + "/no/such/dir/file.bin";
  env.refusing_port = xqt::testing::RefusingPort();

  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.factory) + ", " + Name(row.nulled));
    // Chooses the column. Without loopers it is false for every row. With them, a row whose looper
    // is given has one from either thread, while a null looper row has one only on the io looper,
    // where the calling thread's own can step in. From a plain thread, CreateTimer with a null
    // looper is thus checked against kRefused, with a null callback against kAccepted.
    const bool has_looper =
        where != Where::kNoLoopers && (row.nulled != Nulled::kLooper || where == Where::kIoLooper);
    // The capture covers the whole run, so the count before the row is taken off afterwards to
    // leave the lines of this row.
    const int level1_before = CountLevel1WithoutLooper(log);
    // Declared before `probe`, and so destroyed after it: delegates and callbacks held by the
    // probe refer to this Report.
    Report report;
    Probe probe;
    RunAt(where, [&] { probe = row.probe(env, row.nulled, report); });
    // Awaited here and not inside the probe. On the io looper the probe runs on the very thread
    // that has to do the work, and waiting there would keep the report from ever coming.
    Outcome outcome = probe.first == Outcome::kPending ? report.Await() : probe.first;
    // Released only now, when the report is in; earlier, the object could go before it had
    // anything to tell.
    if (probe.end)
      probe.end();
    EXPECT_STREQ(Name(outcome), Name(has_looper ? row.with_looper : row.without_looper));
    // A looper that is missing is said to be, once per factory at least.
    const bool looper_missing =
        row.nulled == Nulled::kLooper &&
        (where != Where::kIoLooper || std::string(row.factory) == "CreateDnsRequest");
    if (looper_missing) {
      // At least one line and not exactly one, since both the factory and the first operation may
      // speak up.
      EXPECT_GE(CountLevel1WithoutLooper(log) - level1_before, 1);
    }
  }
  if (where != Where::kNoLoopers) {
    // Whatever the probes left queued has run before the loopers go.
    RunAt(Where::kIoLooper, [] {});
    LooperThread::UnInitializeLoopers();
  }
}

// Counts on no looper running when it starts. That holds after the other runs in any order,
// because RunTable stops the loopers it has started.
TEST(ServiceFactoryTest, BeforeTheLoopersStart) {
  RunTable(Where::kNoLoopers);
}

// Here the loopers run but the calling thread has none, so the null looper rows are the only ones
// checked against the second column.
TEST(ServiceFactoryTest, FromAThreadWithoutALooper) {
  RunTable(Where::kPlainThread);
}

// The one run in which a null looper can be made good by the calling thread, and the one where a
// factory that waited for the io looper would block itself.
TEST(ServiceFactoryTest, OnTheIoLooper) {
  RunTable(Where::kIoLooper);
}

// The two calls a new user tried first, from a thread without a looper.
TEST(ServiceFactoryTest, HttpClientAndDownloaderWithoutALooperFailInsteadOfCrashing) {
  // Looper and delegate are both null, so the client can be made but has no way to report; Execute
  // has to say so itself by returning false.
  auto client = base::net::CreateHttpClient(nullptr, nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(
      client->Execute(base::net::CreateHttpRequest("http://127.0.0.1/", base::net::kHttpGet)));

  // Report and delegate are declared before the downloader, so they are still there when it is
  // destroyed at the end of the test.
  Report report;
  DownloaderDelegate delegate(report);
  auto request = std::make_unique<base::net::HttpDownloader::Request>();
  request->url = "http://127.0.0.1/file";
  xqt::testing::TempDir dir;
  request->file_path = dir.path() + "/file";
  auto downloader = base::net::CreateHttpDownloader(std::move(request), nullptr, &delegate);
  ASSERT_NE(downloader, nullptr);
  downloader->Start();
  // The failure must come although no looper exists to deliver it; if none came, this would read
  // "silent".
  EXPECT_STREQ(Name(report.Await()), Name(Outcome::kFailed));
  // And with no delegate at all: nothing to tell, nothing to crash.
  auto request2 = std::make_unique<base::net::HttpDownloader::Request>();
  request2->url = "http://127.0.0.1/file";
  request2->file_path = dir.path() + "/file2";
  // The downloader is a temporary and goes at the end of this statement, so Start is followed at
  // once by its destruction.
  base::net::CreateHttpDownloader(std::move(request2), nullptr, nullptr)->Start();
}

}  // namespace
