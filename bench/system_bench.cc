// Hardware and system facts through util::deviceinfo and util::system
// against the raw calls beneath them (libuv, getrusage and /proc/stat,
// statvfs, a plain /proc walk), in one run. The facts ask the system on
// every call, so the figure that matters is what the library adds.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "xqt/utils/hardware_info.h"
#include "xqt/utils/system.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per call of each contender: the median of 9 rounds of
// `iterations` calls, the contenders taking turns within each round.
std::vector<double> Measure(int iterations, const std::vector<std::function<void()>>& calls) {
  std::vector<std::vector<double>> rounds(calls.size());
  for (int round = 0; round < 9; ++round) {
    for (size_t c = 0; c < calls.size(); ++c) {
      auto start = Clock::now();
      for (int i = 0; i < iterations; ++i)
        calls[c]();
      std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
      rounds[c].push_back(elapsed.count() / iterations);
    }
  }
  std::vector<double> medians;
  for (auto& times : rounds) {
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
  }
  return medians;
}

volatile uint64_t g_sink = 0;

void Print(const char* what, double ours, double raw) {
  std::printf("%-26s ours %10.0f ns  raw %10.0f ns  overhead %+6.1f%%\n", what, ours, raw,
              (ours / raw - 1.0) * 100.0);
}

void RawCpuInfo() {
  uv_cpu_info_t* cpus = nullptr;
  int count = 0;
  if (uv_cpu_info(&cpus, &count) == 0) {
    g_sink = g_sink + static_cast<uint64_t>(cpus[0].cpu_times.user);
    uv_free_cpu_info(cpus, count);
  }
}

void RawProcessTimes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  unsigned long long user = 0, nice = 0, sys = 0, idle = 0;
  if (FILE* stat = std::fopen("/proc/stat", "r")) {
    if (std::fscanf(stat, "cpu %llu %llu %llu %llu", &user, &nice, &sys, &idle) == 4)
      g_sink = g_sink + idle + static_cast<uint64_t>(usage.ru_utime.tv_usec);
    std::fclose(stat);
  }
}

void RawDiskSpace() {
  struct statvfs info {};
  if (statvfs("/tmp", &info) == 0)
    g_sink = g_sink + info.f_bfree;
}

// The plain walk: each process's executable link, compared by file name.
bool RawIsRunning(const char* name) {
  DIR* proc = opendir("/proc");
  if (!proc)
    return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
      continue;
    char path[300];
    std::snprintf(path, sizeof(path), "/proc/%s/exe", entry->d_name);
    char target[4096];
    ssize_t length = readlink(path, target, sizeof(target) - 1);
    if (length <= 0)
      continue;
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    if (std::strcmp(slash ? slash + 1 : target, name) == 0) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

int main() {
  std::printf(
      "System facts: util::deviceinfo / util::system vs the raw calls (median of 9 "
      "rounds)\n");
  std::vector<double> cpu =
      Measure(2000, {[] { g_sink = g_sink + util::deviceinfo::GetCpuInfo().size(); }, RawCpuInfo});
  Print("GetCpuInfo", cpu[0], cpu[1]);
  std::vector<double> times =
      Measure(2000, {[] { g_sink = g_sink + util::deviceinfo::GetCurrentProcessCpuInfo().idle; },
                     RawProcessTimes});
  Print("GetCurrentProcessCpuInfo", times[0], times[1]);
  std::vector<double> disk = Measure(20000, {[] {
                                               util::deviceinfo::DiskSpaceInfo info;
                                               util::deviceinfo::GetDiskSpace("/tmp", &info);
                                               g_sink = g_sink + info.free;
                                             },
                                             RawDiskSpace});
  Print("GetDiskSpace", disk[0], disk[1]);
  // A name nobody runs: the whole table is walked.
  std::vector<double> running =
      Measure(50, {[] { g_sink = g_sink + util::system::IsAppRunning("xqt-nobody-runs-this"); },
                   [] { g_sink = g_sink + RawIsRunning("xqt-nobody-runs-this"); }});
  Print("IsAppRunning (miss)", running[0], running[1]);
  return 0;
}
