// The current process and the others running beside it.
#ifndef XQT_PLATFORM_PROCESS_H_
#define XQT_PLATFORM_PROCESS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace xqt::platform {

// The operating system's id of this process.
int CurrentProcessId();

// Ends the process at once with `exit_code`: no destructors, no handlers.
[[noreturn]] void ExitProcessNow(int exit_code);

// The image file name (the executable's file name, no directory) of every
// running process this one may look at, in /proc order: from the
// executable's link, else the first command-line word. Kernel threads and
// processes that have ended (no executable, no command line) are left out.
// Any thread.
std::vector<std::string> RunningProcessImageNames();
// Whether one of them is `name` exactly; the walk ends at the first match.
bool IsProcessImageRunning(const std::string& name);

// A program to start: `program` (searched in PATH when it has no "/") and
// its arguments, each handed over as one argument word; no shell reads
// them.
struct SpawnCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// Starts the command detached from this process (it is reaped when it ends,
// never waited for). 0, or a negative libuv error code (UV_ENOENT when the
// program cannot be found). Uses the spawner installed with
// SetSpawnerForTesting when there is one. Any thread.
int SpawnDetached(const SpawnCommand& command);
using Spawner = std::function<int(const SpawnCommand& command)>;
// An empty spawner restores the system's. Not thread-safe: set it before
// anything spawns.
void SetSpawnerForTesting(Spawner spawner);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_PROCESS_H_
