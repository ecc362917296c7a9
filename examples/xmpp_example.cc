// Logs in to an XMPP server and exchanges one message with itself.
//
//   xqt_xmpp_example                         starts a local prosody for the run
//   xqt_xmpp_example HOST PORT JID PASSWORD  uses that server
//
// The client works on the io looper: it is created and connected there, and
// its delegate is called there. Exits 0 when the message came back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xqt/net/connection_types.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/xmpp/xmpp_client.h"

namespace {

using base::threading::LooperThread;
using base::xmpp::Stanza;

// What the delegate learnt, for the main thread to wait on.
struct Outcome {
  std::mutex lock;
  std::condition_variable changed;
  int state = 0;  // 1 connected, -1 ended
  std::string echoed;
};

// Hands what the client reports over to the main thread: each callback that records something
// writes the Outcome under its lock and then notifies. The Outcome is borrowed, so it must outlive
// the client that makes these calls.
class Delegate : public base::xmpp::XmppChannelClient::Delegate {
 public:
  explicit Delegate(Outcome* outcome) : outcome_(outcome) {}
  void OnStateChanged(base::xmpp::XmppState state) override {
    std::lock_guard<std::mutex> guard(outcome_->lock);
    // The latest state replaces the one before, so an end that follows a login overwrites the 1.
    outcome_->state = state;
    outcome_->changed.notify_all();
  }
  void OnReceiveStanza(std::shared_ptr<Stanza> stanza) override {
    auto body = stanza->FindChild("body");
    // A message without a body child is dropped just like other kinds of stanza.
    if (stanza->Name() != "message" || !body)
      return;
    std::lock_guard<std::mutex> guard(outcome_->lock);
    // An empty body leaves this empty, and main, which waits for non-empty text, goes on waiting.
    outcome_->echoed = body->CData();
    outcome_->changed.notify_all();
  }
  int HandleSSLVerify(int, const std::string&, const std::string&, const std::tm&) override {
    return 0;  // only certificates that verify
  }

 private:
  Outcome* outcome_;
};

// A loopback port nobody listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the kernel choose a free one at bind; getsockname then reads back which
  // it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // Returned as it stands when any of the socket calls fails.
  int port = 25222;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0)
    close(fd);
  return port;
}

// Blocks until the shell command has ended; a nonzero exit status or a shell that could not be
// started gives false.
bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// A file that cannot be opened reads as empty text, which lets Start poll for a log that prosody
// has yet to create.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A prosody for the run, in a scratch directory, with a throw-away
// certificate for the domain "localhost" and the account demo / demo.
class LocalProsody {
 public:
  // Each step needs the one before: directory, certificate, configuration, account, process. The
  // first failure returns false and leaves the clean-up to the destructor.
  bool Start(int port) {
    char pattern[] = "/tmp/xqt-xmpp-demo-XXXXXX";
    if (!mkdtemp(pattern))
      return false;
    // Stored before anything can fail, so the destructor removes the directory after a partial
    // start too.
    dir_ = pattern;
    const std::string quiet = " >>" + dir_ + "/setup.log 2>&1";
    // The key is left without a passphrase, so prosody can load it unattended. The certificate is
    // self-signed, hence main has to add it as a root.
    if (!Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
             "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
             dir_ + "/key.pem -out " + dir_ + "/cert.pem" + quiet)) {
      std::printf("FAILED: openssl could not make a certificate\n");
      return false;
    }
    const std::string config = dir_ + "/prosody.cfg.lua";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // prosodyctl reads it.
    std::ofstream(config) << "run_as_root = true\npidfile = \"" << dir_
                          << "/prosody.pid\"\ndata_path = \"" << dir_ << "/data\"\n"
                          << "certificates = \"" << dir_ << "\"\n"
                          << "log = { { levels = { min = \"info\" }, to = \"file\", filename = \""
                          << dir_ << "/prosody.log\" } }\n"
                          << "c2s_ports = { " << port << " }\nc2s_interfaces = { \"127.0.0.1\" }\n"
                          << "interfaces = { \"127.0.0.1\" }\ns2s_ports = { }\nhttp_ports = { }\n"
                          << "https_ports = { }\nc2s_direct_tls_ports = { }\n"
                          << "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"ping\" }\n"
                          << "modules_disabled = { \"s2s\", \"posix\" }\n"
                          << "c2s_require_encryption = true\nauthentication = \"internal_plain\"\n"
                          << "VirtualHost \"localhost\"\n  ssl = { key = \"" << dir_
                          << "/key.pem\", certificate = \"" << dir_ << "/cert.pem\" }\n";
    // The account lands in the data_path of this configuration, which the server started below
    // reads as well.
    if (!Run("prosodyctl --config " + config + " register demo localhost demo" + quiet)) {
      std::printf("FAILED: prosodyctl could not register the account (is prosody installed?)\n");
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((dir_ + "/stdout.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(out, 1);
      dup2(out, 2);
      // With -F prosody stays in the foreground, so pid_ remains the process that the destructor
      // signals and waits for.
      execlp("prosody", "prosody", "--config", config.c_str(), "-F", static_cast<char*>(nullptr));
      // Reached when exec fails. _exit skips the exit handlers and stdio buffers that the child
      // copied from its parent.
      _exit(127);
    }
    // prosody is up once its log names the listening port.
    for (int i = 0; i < 200; ++i) {
      if (ReadAll(dir_ + "/prosody.log").find("Activated service 'c2s'") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("FAILED: prosody did not start\n");
    return false;
  }
  std::string certificate() const { return ReadAll(dir_ + "/cert.pem"); }
  ~LocalProsody() {
    // pid_ is -1 before the fork and after a failed one; kill with -1 would signal every process
    // this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waits for prosody to be gone before its directory, where it keeps its log and data, is
      // removed.
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty())
      Run("rm -rf " + dir_);
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Runs `task` on the io looper and waits for it.
void OnIo(const std::function<void()>& task) {
  // These locals can be captured by reference because the function does not return before the task
  // has finished. Call it from a thread other than the io looper, which must be free to run the
  // task.
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  LooperThread::IOLooper()->PostRunnable(
      [&] {
        task();
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        // Notifies with the lock still held: the waiter cannot return and destroy done_cv until
        // the guard lets go.
        done_cv.notify_all();
      },
      0);
  std::unique_lock<std::mutex> guard(lock);
  // The predicate also covers a task that finished before the wait began.
  done_cv.wait(guard, [&] { return done; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 5) {
    std::fprintf(stderr, "usage: %s [HOST PORT JID PASSWORD]\n", argv[0]);
    return 2;
  }
  std::string host = "127.0.0.1";
  int port = 0;
  std::string jid = "demo@localhost/example";
  std::string password = "demo";
  // Declared ahead of the client, so it is destroyed after it, and on the early returns too.
  LocalProsody prosody;
  if (argc == 5) {
    host = argv[1];
    port = std::atoi(argv[2]);
    jid = argv[3];
    password = argv[4];
  } else {
    port = FreePort();
    if (!prosody.Start(port))
      return 1;
    // Makes the self-signed certificate a trusted root before the client connects; HandleSSLVerify
    // accepts nothing that fails verification.
    base::net::AddSSLRootCertificates(prosody.certificate());
    std::printf("started a local prosody on 127.0.0.1:%d for the domain localhost\n", port);
  }

  // Must come before the first OnIo, which posts to the io looper.
  LooperThread::InitializeLoopers("xmpp-demo");
  Outcome outcome;
  Delegate delegate(&outcome);
  std::unique_ptr<base::xmpp::XmppChannelClient> client;
  OnIo([&] {
    client = base::xmpp::CreateXmppClient(host, port, &delegate, nullptr, nullptr,
                                          base::net::kConnectionTypeTlsTcp, nullptr);
    if (client)
      client->Connect(jid, password);
  });
  bool ok = false;
  {
    std::unique_lock<std::mutex> guard(outcome.lock);
    // After 30 seconds without a report the state is still 0, and the run takes the failure
    // branch.
    outcome.changed.wait_for(guard, std::chrono::seconds(30), [&] { return outcome.state != 0; });
  }
  if (outcome.state == 1) {
    std::string bound;
    OnIo([&] {
      // The full JID of this session, so that the message is addressed to this very connection.
      bound = client->GetBoundJid().Full();
      auto message = std::make_shared<Stanza>("message", "");
      message->SetTo(bound);
      message->SetType("chat");
      message->AddNewChild("body", "hello from xqt");
      client->Send(message);
    });
    std::printf("logged in as %s; sent a message to itself\n", bound.c_str());
    std::unique_lock<std::mutex> guard(outcome.lock);
    // Gives the predicate's value, so a timeout leaves ok false.
    ok = outcome.changed.wait_for(guard, std::chrono::seconds(10),
                                  [&] { return !outcome.echoed.empty(); });
    if (ok)
      std::printf("the message came back: \"%s\"\n", outcome.echoed.c_str());
  } else {
    int code = 0;
    // -1 stands for a client that could not be created.
    OnIo([&] { code = client ? client->GetLastErrorCode() : -1; });
    std::printf("FAILED: the login ended with code %d\n", code);
  }
  // The client is disconnected and freed on its own looper, while that looper still runs and the
  // delegate and outcome still exist.
  OnIo([&] {
    if (client)
      client->Disconnect();
    client.reset();
  });
  LooperThread::UnInitializeLoopers();
  return ok ? 0 : 1;
}
