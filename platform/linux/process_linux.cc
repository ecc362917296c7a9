/*
 * Lists processes by walking /proc and starts detached children with posix_spawnp. Both image
 * queries share one walk, which a visitor can stop early: the listing takes every name, the lookup
 * ends at the first exact match. Spawning goes to the function set for testing when there is one,
 * else to the system path, which returns 0 or a negative errno.
 */
#include "platform/process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/linux/bounded_file.h"

extern char** environ;

namespace xqt::platform {
namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ImageNameOf(const std::string& pid) {
  std::string dir = "/proc/" + pid;
  char target[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof(target) - 1);
  if (length > 0) {
    std::string path(target, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    // The kernel appends this suffix once the executable is unlinked: "/usr/bin/foo (deleted)"
    // yields "foo", so a program replaced while running still matches its name.
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return BaseName(path);
  }
  // Kernel threads and ended processes have no executable (ENOENT); only a
  // process hidden from this user (EACCES) is worth its command line.
  if (errno != EACCES)
    return std::string();
  if (std::optional<std::string> cmdline = ReadBoundedFile(dir + "/cmdline", 65536)) {
    // Arguments in cmdline are separated by NULs; the first is what the process was started as.
    std::string first = cmdline->substr(0, cmdline->find('\0'));
    if (!first.empty())
      return BaseName(first);
  }
  return std::string();
}

// Calls `visit` with each image name until it answers true; whether it did.
bool WalkProcessImages(const std::function<bool(std::string&&)>& visit) {
  DIR* proc = opendir("/proc");
  if (!proc)
    return false;
  bool stopped = false;
  while (dirent* entry = readdir(proc)) {
    const char* pid = entry->d_name;
    // Only all-digit entries are processes; /proc also holds names such as "self" and "meminfo".
    if (*pid == '\0' || std::strspn(pid, "0123456789") != std::strlen(pid))
      continue;
    std::string name = ImageNameOf(pid);
    if (!name.empty() && visit(std::move(name))) {
      stopped = true;
      break;
    }
  }
  closedir(proc);
  return stopped;
}

Spawner& TestSpawner() {
  // Never destroyed, so it stays usable while other statics are torn down at exit.
  static Spawner* spawner = new Spawner();
  return *spawner;
}

int SpawnWithSystem(const SpawnCommand& command) {
  std::vector<std::string> words;
  words.push_back(command.program);
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(&word[0]);
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // Blocked and ignored signals survive exec, so the child gets an empty mask and default actions
  // instead of inheriting this thread's. The new session keeps it apart from the caller's
  // terminal.
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int error =
      posix_spawnp(&pid, command.program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself rather than setting errno.
  if (error != 0)
    return -error;
  // Reaped when it ends; nobody waits for it otherwise.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

int CurrentProcessId() {
  return static_cast<int>(getpid());
}

void ExitProcessNow(int exit_code) {
  _exit(exit_code);
}

std::vector<std::string> RunningProcessImageNames() {
  std::vector<std::string> names;
  WalkProcessImages([&names](std::string&& name) {
    names.push_back(std::move(name));
    return false;
  });
  return names;
}

bool IsProcessImageRunning(const std::string& name) {
  return WalkProcessImages([&name](std::string&& image) { return image == name; });
}

int SpawnDetached(const SpawnCommand& command) {
  if (TestSpawner())
    return TestSpawner()(command);
  return SpawnWithSystem(command);
}

void SetSpawnerForTesting(Spawner spawner) {
  TestSpawner() = std::move(spawner);
}

}  // namespace xqt::platform
