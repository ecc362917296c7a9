// Programs from Debian packages run as peers of a test or benchmark:
// nginx, openssl s_server, microsocks, tinyproxy and the like.
#ifndef XQT_TESTS_SUPPORT_PEER_PROCESS_H_
#define XQT_TESTS_SUPPORT_PEER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace xqt::testing {

// The path of `name` on PATH or in the system's sbin and bin folders; empty
// when absent.
std::string FindProgram(const std::string& name);

// Runs argv (argv[0] a path) to its end with its output appended to
// `log_path` (discarded when empty); its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::string& log_path = "");

// A server program in the background, in a process group of its own. Stop,
// and the destructor, end it (SIGTERM, then SIGKILL after two seconds) and
// reap it. One thread at a time.
class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  // Starts argv (argv[0] a path) with its output in log_path; then waits
  // (up to 20 s) until 127.0.0.1:port accepts. False when the program ended
  // or never listened.
  bool Start(const std::vector<std::string>& argv, int port, const std::string& log_path);
  // Starts argv with its output in log_path and returns at once: for a
  // program that is no server. False when it could not be started.
  bool Spawn(const std::vector<std::string>& argv, const std::string& log_path);
  // Starts argv with its output in log_path; then waits (up to 20 s) until
  // the program has written the file at ready_path. False when it ended
  // first or never wrote it.
  bool StartUntilFile(const std::vector<std::string>& argv,
                      const std::string& ready_path,
                      const std::string& log_path);
  void Stop();
  // Ends the program at once with SIGKILL, as a crash would, and reaps it;
  // true when it was still running and the signal ended it.
  bool Kill();
  bool running() const { return pid_ > 0; }
  // The process id while running, else -1; for signals such as SIGSTOP.
  pid_t pid() const { return pid_; }

  // What the program wrote so far.
  std::string Log() const;

 private:
  // Starts argv; then waits until `ready` is true or the program ends.
  bool StartUntil(const std::vector<std::string>& argv,
                  const std::string& log_path,
                  bool (*ready)(const void* context),
                  const void* context);

  pid_t pid_ = -1;
  std::string log_path_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_PEER_PROCESS_H_
