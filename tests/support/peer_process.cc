/*
 * Runs programs as child processes and decides when they are ready or gone. Start and
 * StartUntilFile both go through StartUntil, which spawns the child and polls a readiness check.
 * pid_ is the shared state: above zero it names a child not yet reaped, and whoever reaps it sets
 * it back to -1.
 */
#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace xqt::testing {
namespace {

// In the child: argv over the current image, or exit 127.
[[noreturn]] void Exec(const std::vector<std::string>& argv) {
  // execv does no PATH search, so argv[0] must already be a path, such as one from FindProgram.
  // The argument array must end in a null pointer. _exit skips the exit handlers and stdio buffers
  // copied from the parent, which exit would run and flush a second time.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

std::string FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string candidate = path.substr(start, end - start) + "/" + name;
    // Empty entries are skipped: in "/a::/b" the second colon is found at its own start, so end
    // equals start and "/name" is not tried.
    if (end > start && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

int RunProgram(const std::vector<std::string>& argv, const std::string& log_path) {
  pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log_path.empty() ? "/dev/null" : log_path.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, 1);
    dup2(out, 2);
    Exec(argv);
  }
  int status = 0;
  // A program ended by a signal gives -1 too; one that could not be executed gives 127 from Exec.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

bool PeerProcess::StartUntil(const std::vector<std::string>& argv,
                             const std::string& log_path,
                             bool (*ready)(const void* context),
                             const void* context) {
  if (!Spawn(argv, log_path))
    return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checked before readiness, so that another listener on the same port is not taken for a child
    // that has died. The child is reaped here, so its id must be forgotten before the system
    // reuses it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (ready(context))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On a timeout the child still runs and pid_ stays set, which lets Stop or the destructor end
  // it.
  return false;
}

bool PeerProcess::Spawn(const std::vector<std::string>& argv, const std::string& log_path) {
  log_path_ = log_path;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    Exec(argv);
  }
  return pid_ > 0;
}

bool PeerProcess::Kill() {
  if (pid_ <= 0)
    return false;
  kill(pid_, SIGKILL);
  int status = 0;
  const bool reaped = waitpid(pid_, &status, 0) == pid_;
  pid_ = -1;
  // A child that had exited by itself but was not yet reaped still accepts the signal, but its
  // status shows a normal exit, so the result is false.
  return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool PeerProcess::Start(const std::vector<std::string>& argv,
                        int port,
                        const std::string& log_path) {
  return StartUntil(
      argv, log_path,
      [](const void* context) {
        const int fd = ConnectLoopback(*static_cast<const int*>(context));
        if (fd < 0)
          return false;
        close(fd);
        return true;
      },
      &port);
}

bool PeerProcess::StartUntilFile(const std::vector<std::string>& argv,
                                 const std::string& ready_path,
                                 const std::string& log_path) {
  return StartUntil(
      argv, log_path,
      [](const void* context) {
        // A missing file and an empty one both read as empty, so the program must write at least
        // one byte. A file left from an earlier run would count as ready at once.
        return !ReadFile(*static_cast<const std::string*>(context)).empty();
      },
      &ready_path);
}

void PeerProcess::Stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  // 200 rounds of 10 ms give the two seconds of grace before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string PeerProcess::Log() const {
  return ReadFile(log_path_);
}

}  // namespace xqt::testing
