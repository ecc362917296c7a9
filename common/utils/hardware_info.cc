// Processors, memory, disk space and graphics adapters.
#include "xqt/utils/hardware_info.h"

#include <uv.h>

#include "platform/hardware_facts.h"
#include "xqt/log/logging.h"

namespace util::deviceinfo {

// One entry per logical processor, in libuv's order; empty when the query fails. libuv gives the
// speed in MHz and the times in milliseconds.
std::vector<CpuInfo> GetCpuInfo() {
  std::vector<CpuInfo> result;
  uv_cpu_info_t* cpus = nullptr;
  int count = 0;
  if (uv_cpu_info(&cpus, &count) != 0)
    return result;
  result.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    CpuInfo info;
    info.model = cpus[i].model ? cpus[i].model : "";
    info.speed = cpus[i].speed;
    info.user = cpus[i].cpu_times.user;
    info.nice = cpus[i].cpu_times.nice;
    info.sys = cpus[i].cpu_times.sys;
    info.idle = cpus[i].cpu_times.idle;
    info.irq = cpus[i].cpu_times.irq;
    result.push_back(std::move(info));
  }
  // libuv allocated the array and its model strings, so the names are copied into result before
  // this frees them.
  uv_free_cpu_info(cpus, count);
  return result;
}

int GetLogicalCpuCount() {
  uv_cpu_info_t* cpus = nullptr;
  int count = 0;
  if (uv_cpu_info(&cpus, &count) != 0)
    return 0;
  uv_free_cpu_info(cpus, count);
  return count;
}

int GetPhysicalCpuCount() {
  int count = 0;
  int result = xqt::platform::PhysicalCoreCount(&count);
  if (result != 0) {
    // The code is negated so that a negative error is logged as a positive number.
    XQT_LOG(1) << "LastError is " << static_cast<unsigned>(-result);
    return 0;
  }
  return count;
}

// The first processor's speed stands for all of them: 8 processors at 2400 MHz give "19200". A
// failed query or a speed that is not positive gives "0".
std::string GetCpuComputingPower() {
  uv_cpu_info_t* cpus = nullptr;
  int count = 0;
  if (uv_cpu_info(&cpus, &count) != 0)
    return "0";
  std::string power = "0";
  if (count > 0) {
    uint64_t speed = cpus[0].speed > 0 ? static_cast<uint64_t>(cpus[0].speed) : 0;
    power = std::to_string(speed * static_cast<uint64_t>(count));
  }
  uv_free_cpu_info(cpus, count);
  return power;
}

// user and sys are the process's times, idle the system's. If either query fails the defaults are
// returned, since the fields are filled only after both succeed.
CpuInfo GetCurrentProcessCpuInfo() {
  CpuInfo info;
  uint64_t idle = 0;
  if (xqt::platform::SystemIdleTime(&idle) != 0) {
    XQT_LOG(3) << "get system time err";
    return info;
  }
  uint64_t user = 0;
  uint64_t kernel = 0;
  if (xqt::platform::ProcessCpuTimes(&user, &kernel) != 0) {
    XQT_LOG(3) << "get proc time err";
    return info;
  }
  info.user = user;
  info.sys = kernel;
  info.idle = idle;
  return info;
}

std::string GetMemorySize() {
  uint64_t bytes = 0;
  if (xqt::platform::TotalMemoryBytes(&bytes) != 0)
    return "0";
  // The shift by 20 divides by 1048576 and drops the remainder: 8589934592 bytes give "8192".
  return std::to_string(bytes >> 20);
}

// Only paths starting with '/' are accepted, and info is written only on success.
bool GetDiskSpace(const std::string& path, DiskSpaceInfo* info) {
  if (!info || path.empty() || path[0] != '/')
    return false;
  uint64_t total = 0;
  uint64_t free = 0;
  if (xqt::platform::DiskSpace(path, &total, &free) != 0) {
    XQT_LOG(3) << "GetDiskSpace error, path: " << path;
    return false;
  }
  info->total = total;
  info->free = free;
  return true;
}

std::vector<std::string> GetGPUInfo() {
  return xqt::platform::DisplayAdapters();
}

float GetSysGpu() {
  return -1.0f;
}

float GetTemperature() {
  return -300.0f;
}

}  // namespace util::deviceinfo
