// Real peers for the network tests: a test certificate authority made with
// the openssl command, and server and proxy programs from Debian packages
// (openssl s_server, nginx, microsocks, tinyproxy) run on loopback ports and
// stopped when their object goes. A missing program fails the test loudly.
#ifndef XQT_TESTS_CORE_NET_NET_TEST_PEERS_H_
#define XQT_TESTS_CORE_NET_NET_TEST_PEERS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace xqt::testing {

// The path of `name` on PATH or in the system's sbin folders; empty when
// absent.
inline std::string FindProgram(const std::string& name) {
  // An unset PATH becomes an empty string, because std::string cannot be built from a null
  // pointer. The search then starts at the leading ":" of the folders added next.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The system folders come last, so a program found on PATH wins over the one installed there.
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  // The bound is <= so that the last component is handled like the others. For "/a:/b" (size 5)
  // the components start at 0 and 3; after the second one start becomes 6 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/" + name;
    // An empty component, as from "::" or an unset PATH, is skipped; otherwise it would look for
    // "/name" in the root folder.
    if (end > start && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

// Fails the current test (fatally) unless `name` is installed.
#define XQT_REQUIRE_PROGRAM(var, name)                                                    \
  const std::string var = ::xqt::testing::FindProgram(name);                              \
  ASSERT_FALSE(var.empty()) << "test peer '" << name                                      \
                            << "' is not installed: run scripts/install-deps.sh (Debian " \
                               "packages in scripts/debian-packages.txt)"

// A loopback port that was free a moment ago.
inline int FreePort() {
  // sin_port stays 0 from the value initialisation, so bind lets the kernel choose an unused port
  // and getsockname reads it back. Closing the socket gives the port up for the server that is
  // started next.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A blocking TCP socket connected to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
  // The caller owns the returned descriptor and closes it. On a refused connect it is closed here,
  // which matters because PeerProcess::Start calls this again and again while a server comes up.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs a program to its end; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& argv, const std::string& log_path = "") {
  // argv[0] must be a full path, as FindProgram returns it, because execv does not search PATH.
  pid_t pid = fork();
  if (pid == 0) {
    // O_APPEND keeps the output of earlier runs: TestCa sends all its openssl calls to one log
    // file.
    const int out = open(log_path.empty() ? "/dev/null" : log_path.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    // execv wants non-const pointers but does not write through them. They point into argv, which
    // lives until the exec replaces the process image, and a null pointer must end the array.
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv failed. _exit ends the child without running the parent's exit
    // handlers or flushing its copied stdio buffers; the caller sees status 127.
    _exit(127);
  }
  int status = 0;
  // A child killed by a signal has no exit status and also counts as -1, so a crash cannot be
  // taken for a success.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// A server program in the background; stopped (SIGTERM, then SIGKILL) and
// reaped when the object goes.
class PeerProcess {
 public:
  PeerProcess() = default;
  // A copy would signal and reap the same process a second time, so the object cannot be copied.
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  // Starts argv with its output in log_path; then waits (up to 20 s) until
  // 127.0.0.1:port accepts. False when the program ended or never listened.
  bool Start(const std::vector<std::string>& argv, int port, const std::string& log_path) {
    // Set before the fork so that Log() also works after a failed start. An object that is used
    // again needs Stop() first, since the fork overwrites pid_ and the earlier child could then no
    // longer be stopped.
    log_path_ = log_path;
    pid_ = fork();
    if (pid_ == 0) {
      // With a process group of its own the server does not get the signals a terminal sends to
      // the test's group, such as the one for Ctrl-C; Stop() ends it instead.
      setpgid(0, 0);
      // Standard input is /dev/null, so a server that reads it gets end of file and cannot take
      // input meant for the test.
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> args;
      for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (pid_ < 0)
      return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child runs and its pid once it ended, which
      // includes a failed exec (status 127). The child is then reaped, so pid_ is cleared to keep
      // Stop() from signalling a number that may belong to another process.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      // The probe is a real connection that closes without sending a byte. The server therefore
      // sees at least one connection before the test's own, which matters for a server told to
      // accept a fixed number.
      const int fd = ConnectLoopback(port);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After a timeout the child may still run; pid_ is kept so that Stop() or the destructor ends
    // it.
    return false;
  }

  void Stop() {
    // Covers a process never started, already reaped or not forked. Passing -1 on to kill would
    // signal every process the user may signal, and 0 the test's own group.
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    // 200 rounds of 10 ms give the server about 2 s to end by itself.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught or ignored, so the wait that follows can block without a bound.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The child writes straight to this file, so the text is what it has put out so far, even while
  // it still runs.
  std::string Log() const { return ReadFile(log_path_); }

 private:
  pid_t pid_ = -1;
  std::string log_path_;
};

// Replaces an existing file. The stream is closed on return, so a program started next reads the
// whole text.
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A certificate authority made at test time, and server certificates it
// signs, with EC P-256 keys (quick to make).
class TestCa {
 public:
  // Both members are paths, ready for a server's command line or configuration, not the PEM text
  // itself.
  struct Leaf {
    std::string cert;  // PEM file
    std::string key;   // PEM file
  };

  // Sets up the small file database that "openssl ca" works on, then makes the CA's key and its
  // self-signed certificate. A failure is only recorded in ok_, so a test has to check ok() before
  // it issues certificates.
  explicit TestCa(const TempDir& dir) : dir_(dir.path() + "/ca"), openssl_(FindProgram("openssl")) {
    mkdir(dir_.c_str(), 0700);
    mkdir((dir_ + "/newcerts").c_str(), 0700);
    // "openssl ca" wants an existing database file, and an empty one is a valid start. The serial
    // file holds the next serial number in hexadecimal and is advanced with each certificate
    // signed.
    WriteText(dir_ + "/index.txt", "");
    WriteText(dir_ + "/serial", "1000\n");
    // unique_subject = no lets several certificates share one common name. copy_extensions = none
    // ignores the extensions of a request, so Issue has to pass them in a file of their own. The [
    // dn ] section can stay empty because each subject comes from -subj.
    WriteText(dir_ + "/ca.cnf",
              "[ ca ]\ndefault_ca = test_ca\n"
              "[ test_ca ]\n"
              "database = " +
                  dir_ +
                  "/index.txt\n"
                  "new_certs_dir = " +
                  dir_ +
                  "/newcerts\n"
                  "certificate = " +
                  dir_ +
                  "/ca.pem\n"
                  "private_key = " +
                  dir_ +
                  "/ca.key\n"
                  "serial = " +
                  dir_ +
                  "/serial\n"
                  "default_md = sha256\npolicy = policy_any\nunique_subject = no\n"
                  "email_in_dn = no\ncopy_extensions = none\n"
                  "[ policy_any ]\ncommonName = supplied\n"
                  "[ req ]\ndistinguished_name = dn\n[ dn ]\n");
    // The empty path is tested first, so nothing is run without openssl. -nodes leaves the key
    // unencrypted, as no one is there to type a passphrase, and the added extensions mark the
    // certificate as one that may sign others.
    ok_ = !openssl_.empty() && Run({openssl_,
                                    "req",
                                    "-x509",
                                    "-newkey",
                                    "ec",
                                    "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1",
                                    "-nodes",
                                    "-keyout",
                                    dir_ + "/ca.key",
                                    "-out",
                                    dir_ + "/ca.pem",
                                    "-days",
                                    "3650",
                                    "-subj",
                                    "/CN=xqt test CA",
                                    "-config",
                                    dir_ + "/ca.cnf",
                                    "-addext",
                                    "basicConstraints=critical,CA:TRUE",
                                    "-addext",
                                    "keyUsage=critical,keyCertSign,cRLSign"});
  }

  bool ok() const { return ok_; }
  // Gives the PEM text, read from the file at each call, while ca_file() gives the path for
  // programs that load it themselves.
  std::string ca_pem() const { return ReadFile(dir_ + "/ca.pem"); }
  std::string ca_file() const { return dir_ + "/ca.pem"; }

  // A server certificate signed by the CA. san is the subjectAltName value
  // ("DNS:localhost,IP:127.0.0.1"), empty for none; dates are
  // YYYYMMDDHHMMSSZ, empty for "now" and "in a year".
  Leaf Issue(const std::string& name,
             const std::string& common_name,
             const std::string& san,
             const std::string& start = "",
             const std::string& end = "") {
    // name is only the stem of the file names; issuing twice under one name replaces the earlier
    // files. It works in two steps: "req" makes the key and a signing request, then "ca" signs
    // that request.
    Leaf leaf{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
    const std::string csr = dir_ + "/" + name + ".csr";
    const std::string ext = dir_ + "/" + name + ".ext";
    std::string extensions =
        "[ leaf ]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
        "extendedKeyUsage = serverAuth\n";
    // The line is left out for an empty san, since openssl rejects an empty value. "DNS:localhost"
    // gives "subjectAltName = DNS:localhost".
    if (!san.empty())
      extensions += "subjectAltName = " + san + "\n";
    WriteText(ext, extensions);
    bool made = Run({openssl_, "req", "-new", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", leaf.key, "-out", csr,
                     "-subj", "/CN=" + common_name, "-config", dir_ + "/ca.cnf"});
    // -batch answers the questions openssl would ask before signing, -notext keeps the readable
    // dump out of the PEM file, and -extensions names the section written above.
    std::vector<std::string> sign = {openssl_,   "ca",  "-batch",      "-config", dir_ + "/ca.cnf",
                                     "-notext",  "-in", csr,           "-out",    leaf.cert,
                                     "-extfile", ext,   "-extensions", "leaf"};
    if (!start.empty()) {
      sign.push_back("-startdate");
      sign.push_back(start);
    }
    // An explicit end date replaces the day count. For an expired certificate pass both dates in
    // the past, such as 20200101000000Z and 20210101000000Z.
    if (!end.empty()) {
      sign.push_back("-enddate");
      sign.push_back(end);
    } else {
      sign.push_back("-days");
      sign.push_back("365");
    }
    // Signing is skipped when the request could not be made.
    made = made && Run(sign);
    // The failure is not fatal: the paths are returned even when their files are missing. The log
    // shown holds the output of the earlier openssl runs too.
    EXPECT_TRUE(made) << "openssl could not issue " << name << ": " << ReadFile(dir_ + "/log");
    return leaf;
  }

  // A self-signed server certificate, not from the CA.
  Leaf SelfSigned(const std::string& name, const std::string& san) {
    // The certificate is its own issuer, so a client that trusts only ca_pem() cannot build a
    // chain for it. san is passed on as it is, so unlike in Issue it must not be empty.
    Leaf leaf{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
    const bool made = Run({openssl_,
                           "req",
                           "-x509",
                           "-newkey",
                           "ec",
                           "-pkeyopt",
                           "ec_paramgen_curve:prime256v1",
                           "-nodes",
                           "-keyout",
                           leaf.key,
                           "-out",
                           leaf.cert,
                           "-days",
                           "365",
                           "-subj",
                           "/CN=localhost",
                           "-config",
                           dir_ + "/ca.cnf",
                           "-addext",
                           "subjectAltName=" + san});
    EXPECT_TRUE(made) << "openssl could not make " << name << ": " << ReadFile(dir_ + "/log");
    return leaf;
  }

 private:
  // Only exit status 0 counts as success; a failed exec (127) and a crash (-1) are both false.
  bool Run(const std::vector<std::string>& argv) { return RunProgram(argv, dir_ + "/log") == 0; }

  std::string dir_;
  std::string openssl_;
  bool ok_ = false;
};

// `openssl s_server` with one certificate on a free port; extra arguments
// are appended.
inline bool StartSServer(PeerProcess& process,
                         const TempDir& dir,
                         const TestCa::Leaf& leaf,
                         int port,
                         const std::vector<std::string>& extra = {}) {
  // Without openssl the first argument is empty, the exec fails and Start returns false.
  std::vector<std::string> argv = {FindProgram("openssl"),
                                   "s_server",
                                   "-quiet",
                                   "-accept",
                                   "127.0.0.1:" + std::to_string(port),
                                   "-cert",
                                   leaf.cert,
                                   "-key",
                                   leaf.key};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // The port in the log's name keeps several servers in one folder apart.
  return process.Start(argv, port, dir.path() + "/s_server_" + std::to_string(port) + ".log");
}

// nginx from a temporary prefix: one TLS server per (port, certificate),
// each serving `root` as static files.
inline bool StartNginx(PeerProcess& process,
                       const TempDir& dir,
                       const std::vector<std::pair<int, TestCa::Leaf>>& servers,
                       const std::string& root) {
  const std::string prefix = dir.path() + "/nginx";
  mkdir(prefix.c_str(), 0700);
  // nginx does not create the folder of its log files, so it must exist before the start.
  mkdir((prefix + "/logs").c_str(), 0700);
  // With "daemon off" nginx stays the process that was forked; otherwise that one would exit at
  // once and Start would report a failure. With "master_process off" there are no workers, so the
  // signal from Stop() reaches the whole server. The temp paths move below the prefix because the
  // built-in ones may lie in system folders a normal user cannot write.
  std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + prefix +
                       "/nginx.pid;\nerror_log " + prefix +
                       "/logs/error.log info;\n"
                       "events { worker_connections 256; }\n"
                       "http {\n  access_log off;\n  client_body_temp_path " +
                       prefix +
                       "/body;\n"
                       "  proxy_temp_path " +
                       prefix + "/proxy;\n  fastcgi_temp_path " + prefix +
                       "/fastcgi;\n"
                       "  uwsgi_temp_path " +
                       prefix + "/uwsgi;\n  scgi_temp_path " + prefix +
                       "/scgi;\n"
                       "  default_type application/octet-stream;\n";
  for (const auto& [port, leaf] : servers) {
    config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
              " ssl;\n    ssl_certificate " + leaf.cert + ";\n    ssl_certificate_key " + leaf.key +
              ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n    root " + root + ";\n  }\n";
  }
  config += "}\n";
  WriteText(prefix + "/nginx.conf", config);
  // -e is needed besides the error_log line because nginx opens an error log before it has read
  // its configuration. servers must not be empty, and only its first port is probed for readiness.
  return process.Start({FindProgram("nginx"), "-p", prefix, "-c", prefix + "/nginx.conf", "-e",
                        prefix + "/logs/error.log"},
                       servers.front().first, prefix + "/logs/stdout.log");
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_NET_NET_TEST_PEERS_H_
