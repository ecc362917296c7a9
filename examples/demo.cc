// The loopers on the library's main road: the main thread becomes looper 1
// and drives it with its message pump; work hops across the io, worker and
// file loopers, a repeating timer ticks on the worker, a future is answered
// from the file looper and another one times out; a TLS connection on the
// io looper talks to a local openssl s_server; the HTTP client fetches a page
// and the downloader a file from the demo's own HTTP server (`xqt_demo URL`
// fetches that page instead); then all shuts down.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_support.h"
#include "xqt/future.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"
#include "xqt/net/connection.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/threading/looper.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/message_pump.h"
#include "xqt/threading/timer.h"

namespace demo {

// Everything printed comes back to the main looper first, so the lines
// appear in the order the main thread learnt of them.
std::vector<std::string> g_lines;
void Say(const std::string& line) {
  std::printf("  %s\n", line.c_str());
  g_lines.push_back(line);
}

}  // namespace demo

namespace {

using base::threading::Looper;
using base::threading::LooperThread;

// The directory of this program, so the logs land in the build folder.
std::string ProgramDir() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0)
    return ".";
  std::string text(path, static_cast<size_t>(length));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::vector<std::string> LogFiles(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
        files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  return files;
}

using demo::Clock;
using demo::ReadText;
using demo::Say;
using demo::ScratchDir;

int g_finished = 0;  // main thread only

// --- Step 5's helpers: child processes, the delegate.

// The last non-empty line of a log, to explain a failure.
std::string LastLine(const std::string& path) {
  std::istringstream text(ReadText(path));
  std::string line, last;
  while (std::getline(text, line))
    if (!line.empty())
      last = line;
  return last.empty() ? "(no output)" : last;
}

// Starts argv (looked up on PATH) with stdin from /dev/null and its output
// appended to log_path; the child is ended if this process dies. -1 on
// failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_path) {
  std::vector<char*> args;  // built before fork: the child only execs
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int in = open("/dev/null", O_RDONLY);
    int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execvp(args[0], args.data());
    static const char kCannotRun[] = "cannot run the program: ";
    (void)!write(2, kCannotRun, sizeof(kCannotRun) - 1);
    (void)!write(2, args[0], strlen(args[0]));
    (void)!write(2, "\n", 1);
    _exit(127);
  }
  return pid;
}

// Waits up to timeout_ms for pid to end, then kills it; its exit status, or
// -1 when it had to be killed or did not exit normally. Always reaps it.
int WaitChild(pid_t pid, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (Clock::now() < deadline) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Runs one openssl command to its end (at most 20 s); true on success.
bool RunOpenssl(std::vector<std::string> args, const std::string& log_path) {
  args.insert(args.begin(), "openssl");
  pid_t pid = Spawn(args, log_path);
  return pid > 0 && WaitChild(pid, 20000) == 0;
}

// A server in the background, stopped (SIGTERM, then SIGKILL) and reaped
// when the object goes, whatever path the demo took.
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { Stop(); }

  bool Start(const std::vector<std::string>& argv, const std::string& log_path) {
    pid_ = Spawn(argv, log_path);
    return pid_ > 0;
  }
  bool Running() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
      pid_ = -1;
    return pid_ > 0;
  }
  // True when it was still running.
  bool Stop() {
    if (!Running())
      return false;
    kill(pid_, SIGTERM);
    WaitChild(pid_, 2000);
    pid_ = -1;
    return true;
  }

 private:
  pid_t pid_ = -1;
};

// The port s_server reports with its "ACCEPT 127.0.0.1:<port>" line once it
// listens; 0 when it ended or said nothing within timeout_ms.
int WaitForAcceptLine(ServerProcess& server, const std::string& log_path, int timeout_ms) {
  const std::string marker = "ACCEPT 127.0.0.1:";
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline && server.Running()) {
    std::string log = ReadText(log_path);
    size_t at = log.find(marker);
    if (at != std::string::npos && log.find('\n', at) != std::string::npos)
      return std::atoi(log.c_str() + at + marker.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// What the main thread learns of the connection; main thread only.
struct TlsOutcome {
  bool answered = false;  // the answer future's continuation ran
  std::string answer;
  bool closed = false;  // OnDisconnected came (the server or a failure ended it)
  int code = 0;
};

// The connection's events arrive here on the io looper; each is printed on
// the main looper. Sends one line once TLS is up and hands the first whole
// line of the answer to `answered`, on the main looper.
class DemoConnectionDelegate : public base::net::ConnectionDelegate {
 public:
  DemoConnectionDelegate(std::shared_ptr<Looper> main_looper,
                         std::shared_ptr<TlsOutcome> outcome,
                         base::future::PromiseBase<std::string> answered,
                         std::string line)
      : main_looper_(std::move(main_looper)),
        outcome_(std::move(outcome)),
        answered_(std::move(answered)),
        line_(std::move(line)) {}

  void OnConnected(base::net::Connection*) override {
    Report("event: connected (TCP) on the " + LooperName() + " looper");
  }
  void OnDataSent(base::net::Connection*, unsigned int size) override {
    Report("event: sent " + std::to_string(size) + " bytes (TLS records)");
  }
  void OnTlsHandshakeDone(base::net::Connection* connection) override {
    Report("event: TLS handshake done, the server's certificate verified");
    Report("sending \"" + line_ + "\"");
    connection->Send(line_ + "\n");
  }
  void OnDataReceived(base::net::Connection*, unsigned char* data, unsigned int size) override {
    Report("event: received " + std::to_string(size) + " bytes");
    received_.append(reinterpret_cast<char*>(data), size);
    size_t end = received_.find('\n');
    if (end == std::string::npos)
      return;
    main_looper_->PostRunnable(
        [answered = answered_, answer = received_.substr(0, end)]() mutable {
          answered.SetValue(answer);  // a second line is refused, as it should be
        },
        0);
  }
  void OnDisconnected(base::net::Connection*, base::net::ConnectionErrCode code) override {
    main_looper_->PostRunnable(
        [outcome = outcome_, code] {
          Say("event: disconnected, code " + std::to_string(code) +
              (code == base::net::kConnOk ? " (orderly close by the server)" : ""));
          outcome->closed = true;
          outcome->code = code;
        },
        0);
  }
  void OnBadConnectionHint(const std::string&,
                           const std::string& ip,
                           base::net::ConnectionErrCode code,
                           int detail) override {
    Report("event: failure at " + ip + ", code " + std::to_string(code) + ", detail " +
           std::to_string(detail));
  }
  int HandleSSLVerify(int verify_error,
                      const std::string& subject,
                      const std::string&,
                      const std::tm&) override {
    Report("event: certificate of " + subject + " refused (verify error " +
           std::to_string(verify_error) + ")");
    return 0;
  }

 private:
  static std::string LooperName() {
    auto looper = LooperThread::CurrentLooper();
    return looper ? looper->Name() : "?";
  }
  void Report(const std::string& line) {
    main_looper_->PostRunnable([line] { Say(line); }, 0);
  }

  std::shared_ptr<Looper> main_looper_;
  std::shared_ptr<TlsOutcome> outcome_;
  base::future::PromiseBase<std::string> answered_;
  std::string line_;
  std::string received_;  // io looper only
};

// Step 5: a throw-away CA, a certificate for 127.0.0.1/localhost, s_server
// -rev on a loopback port, and one verified TLS conversation with it. Every
// wait is bounded; false (with the reason printed) on any failure.
bool RunTlsStep(const std::shared_ptr<Looper>& main_looper) {
  ScratchDir dir;  // declared first: removed after the server has stopped
  if (dir.path().empty()) {
    Say("FAILED: no temporary directory");
    return false;
  }
  const std::string openssl_log = dir.File("openssl.log");
  const std::string config = dir.File("demo.cnf");
  std::ofstream(config) << "[ req ]\ndistinguished_name = dn\n[ dn ]\n"
                           "[ leaf ]\nbasicConstraints = CA:FALSE\n"
                           "keyUsage = digitalSignature\nextendedKeyUsage = serverAuth\n"
                           "subjectAltName = DNS:localhost,IP:127.0.0.1\n";
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> make_ca = {"req", "-x509"};
  make_ca.insert(make_ca.end(), ec_key.begin(), ec_key.end());
  make_ca.insert(make_ca.end(), {"-keyout", dir.File("ca.key"), "-out", dir.File("ca.pem"), "-days",
                                 "1", "-subj", "/CN=xqt demo CA", "-config", config, "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
  std::vector<std::string> make_request = {"req", "-new"};
  make_request.insert(make_request.end(), ec_key.begin(), ec_key.end());
  make_request.insert(make_request.end(),
                      {"-keyout", dir.File("server.key"), "-out", dir.File("server.csr"), "-subj",
                       "/CN=localhost", "-config", config});
  const std::vector<std::string> sign = {"x509",        "-req",
                                         "-in",         dir.File("server.csr"),
                                         "-CA",         dir.File("ca.pem"),
                                         "-CAkey",      dir.File("ca.key"),
                                         "-set_serial", "1000",
                                         "-days",       "1",
                                         "-extfile",    config,
                                         "-extensions", "leaf",
                                         "-out",        dir.File("server.pem")};
  if (!RunOpenssl(make_ca, openssl_log) || !RunOpenssl(make_request, openssl_log) ||
      !RunOpenssl(sign, openssl_log)) {
    Say("FAILED: the openssl command could not make the certificates (is the openssl package "
        "installed?): " +
        LastLine(openssl_log));
    return false;
  }
  Say("made a throw-away CA and a certificate for localhost and 127.0.0.1 in " + dir.path());

  // Port 0: s_server picks a free port and names it in its ACCEPT line.
  ServerProcess server;
  const std::string server_log = dir.File("s_server.log");
  if (!server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                     dir.File("server.pem"), "-key", dir.File("server.key"), "-rev"},
                    server_log)) {
    Say("FAILED: could not start openssl s_server");
    return false;
  }
  const int port = WaitForAcceptLine(server, server_log, 10000);
  if (port <= 0) {
    Say("FAILED: openssl s_server did not listen within 10 s: " + LastLine(server_log));
    return false;
  }
  Say("openssl s_server -rev (answers each line reversed) listens on 127.0.0.1:" +
      std::to_string(port));

  const int added = base::net::AddSSLRootCertificates(ReadText(dir.File("ca.pem")));
  if (added <= 0) {
    Say("FAILED: the CA was not taken as a root");
    return false;
  }
  base::net::SetSSLEnableVerify(true);
  Say("added the CA as an application root (" + std::to_string(added) + " certificate)");

  auto outcome = std::make_shared<TlsOutcome>();
  base::future::PromiseBase<std::string> answered;
  auto answer_future = answered.GetFuture();
  answer_future.Then(
      [outcome](std::string answer) {
        Say("server answered \"" + answer + "\"");
        outcome->answer = answer;
        outcome->answered = true;
      },
      main_looper, 10000);
  const std::string line = "!revres SLT lacol a morf olleh";
  DemoConnectionDelegate delegate(main_looper, outcome, answered, line);

  auto properties = std::make_shared<base::net::NetConnectionProperties>();
  properties->host = "127.0.0.1";
  properties->port = port;
  properties->retry_times = 0;  // one attempt: a failure is reported, not retried
  auto connection = base::net::CreateConnection(base::net::kConnectionTypeTlsTcp, &delegate,
                                                properties, LooperThread::IOLooper());
  Say("connecting to 127.0.0.1:" + std::to_string(port) +
      " over TLS on the io looper, verification " +
      (base::net::IsSSLEnableVerify() ? "on" : "off"));
  const bool started = connection && connection->Connect();
  // The future's 10 s time-out bounds the wait; the deadline only guards it.
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (started && !outcome->answered && !outcome->closed &&
         answer_future.state() != base::future::kFutureStateTimedOut && Clock::now() < deadline)
    base::threading::PumpOneMessage(50);

  if (connection) {
    // s_server keeps the connection open after answering: the client ends it.
    if (connection->Disconnect())
      Say("disconnected by the demo (no OnDisconnected follows a Disconnect); alive: " +
          std::string(connection->IsAlive() ? "yes" : "no"));
    connection->RemoveDelegate();  // no callback after this
    connection.reset();
  }
  base::threading::PumpPendingMessages();  // print what was already posted
  const bool server_was_running = server.Stop();
  Say(std::string("openssl s_server stopped") + (server_was_running ? "" : " (it had ended)"));

  const std::string expected = "hello from a local TLS server!";
  if (!started) {
    Say("FAILED: the connection did not start");
  } else if (outcome->closed && !outcome->answered) {
    Say("FAILED: the connection ended with code " + std::to_string(outcome->code) +
        " before an answer");
  } else if (!outcome->answered) {
    Say("FAILED: no answer within 10 s (the future timed out)");
  } else if (outcome->answer != expected) {
    Say("FAILED: the answer was \"" + outcome->answer + "\", not \"" + expected + "\"");
  } else {
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: %s [URL of a page to fetch in place of the local one]\n", argv[0]);
    return 2;
  }
  const std::string page_url = argc == 2 ? argv[1] : "";
  std::string log_dir = ProgramDir() + "/demo_logs";
  mkdir(log_dir.c_str(), 0755);
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(log_dir.c_str());

  LooperThread::InitializeLoopers("demo");
  XQT_LOG(6) << "demo started";
  std::shared_ptr<Looper> main_looper = LooperThread::MainLooper();
  std::printf("loopers: %s, %s, %s, %s, %s\n", main_looper->Name(),
              LooperThread::IOLooper()->Name(), LooperThread::WorkerLooper()->Name(),
              LooperThread::FileLooper()->Name(), LooperThread::IsolateWorkerLooper()->Name());

  const int kExpected = 4;  // the hop chain, the timer, the answered and the timed-out future

  // 1. A task that hops io -> worker -> file and reports back to main.
  LooperThread::IOLooper()->PostRunnable(
      [main_looper] {
        std::string path = std::string(LooperThread::CurrentLooper()->Name());
        LooperThread::WorkerLooper()->PostRunnable(
            [main_looper, path] {
              std::string more = path + " -> " + LooperThread::CurrentLooper()->Name();
              LooperThread::FileLooper()->PostRunnable(
                  [main_looper, more] {
                    std::string all = more + " -> " + LooperThread::CurrentLooper()->Name();
                    XQT_LOG(6) << "hops: " << all;
                    main_looper->PostRunnable(
                        [all] {
                          Say("work hopped " + all + " -> main");
                          ++g_finished;
                        },
                        0);
                  },
                  0);
            },
            0);
      },
      0);

  // 2. A repeating timer on the worker looper: five ticks, then it stops itself.
  int ticks = 0;
  std::unique_ptr<base::threading::Timer> timer;
  timer = base::threading::CreateTimer(LooperThread::WorkerLooper(), [&] {
    int tick = ++ticks;  // only the worker thread touches the count
    XQT_LOG(6) << "timer tick " << tick;
    // Stopped before main hears of the last tick: main may reset `timer`
    // once it has, so this thread must be done with it.
    if (tick == 5)
      timer->Stop();
    main_looper->PostRunnable(
        [tick] {
          Say("timer tick " + std::to_string(tick) + " on the worker looper");
          if (tick == 5)
            ++g_finished;
        },
        0);
  });
  timer->Start(40, true);

  // 3. A future answered by the file looper 50 ms from now, continued on main.
  base::future::PromiseBase<int> answer;
  answer.GetFuture().Then(
      [](int value) {
        Say("future answered with " + std::to_string(value) + " on the main looper");
        ++g_finished;
      },
      main_looper, 1000);
  LooperThread::FileLooper()->PostRunnable([answer]() mutable { answer.SetValue(42); }, 50);

  // 4. A future nobody answers: its 150 ms time-out fires instead.
  base::future::PromiseBase<std::string> silent;
  auto silent_future = silent.GetFuture();
  silent_future.Then([](std::string) { Say("never printed"); }, main_looper, 150);
  main_looper->PostRunnable(
      [silent_future, silent]() mutable {
        if (silent_future.state() == base::future::kFutureStateTimedOut) {
          Say("the unanswered future timed out (\"Future call timeout!\"), later value refused: " +
              std::string(silent.SetValue("late") ? "no" : "yes"));
        }
        ++g_finished;
      },
      400);

  std::printf("pumping the main thread's messages:\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_finished < kExpected && std::chrono::steady_clock::now() < deadline)
    base::threading::PumpOneMessage(50);

  // 5. A TLS connection to a local server, verified against our own CA.
  std::printf("a TLS connection to a local openssl s_server:\n");
  const bool tls_ok = RunTlsStep(main_looper);

  // 6. A page and a file over HTTP from a server in this process.
  std::printf("HTTP from the demo's own server%s:\n",
              page_url.empty() ? "" : " (the page from the URL given)");
  const bool http_ok = demo::RunHttpStep(main_looper, page_url);
  const bool ok = g_finished == kExpected && tls_ok && http_ok;

  timer.reset();
  LooperThread::UnInitializeLoopers();
  XQT_LOG(6) << "demo finished";
  base::log::UnitializeLogger();

  std::printf("%s after %zu reports\n", ok ? "done" : "gave up", demo::g_lines.size());
  for (const std::string& file : LogFiles(log_dir))
    std::printf("log file: %s\n", file.c_str());
  return ok ? 0 : 1;
}
