// What the machine is made of and how it is powered: processors and their
// times, the process's processor time, memory, disk space, graphics
// adapters, battery charge and charging state.
#ifndef XQT_UTILS_HARDWARE_INFO_H_
#define XQT_UTILS_HARDWARE_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace util::deviceinfo {

// One processor. From GetCpuInfo the times are milliseconds per processor as
// the event loop reports them; from GetCurrentProcessCpuInfo they are
// 100-nanosecond counts (see there).
struct CpuInfo {
  std::string model;
  int speed = 0;  // MHz
  uint64_t user = 0;
  uint64_t nice = 0;
  uint64_t sys = 0;
  uint64_t idle = 0;
  uint64_t irq = 0;
};

struct DiskSpaceInfo {
  uint64_t total = 0;  // bytes of the volume
  uint64_t free = 0;   // all free bytes, not only those open to this user
};

enum BatteryState : int32_t {
  kBatteryStateUnknown = 0,
  kBatteryStateOnBattery = 1,
  kBatteryStateCharging = 2,
  kBatteryStateOnMains = 3,  // on mains power and not charging
};

// Every function asks the system on each call, keeps no state, never throws
// and may run on any thread at once; a failure gives the value named.

// One entry per logical processor in the event loop's order; empty on
// failure.
XQT_EXPORT std::vector<CpuInfo> GetCpuInfo();
XQT_EXPORT int GetLogicalCpuCount();   // 0 on failure
XQT_EXPORT int GetPhysicalCpuCount();  // processor cores; 0 on failure
// The first processor's MHz times the number of processors, as decimal
// text; "0" on failure.
XQT_EXPORT std::string GetCpuComputingPower();
// The process's user time in `user`, its kernel time in `sys` and the
// system's idle time in `idle`, as 100-nanosecond counts; `nice` and `irq`
// 0. The default record when the times cannot be read.
XQT_EXPORT CpuInfo GetCurrentProcessCpuInfo();
// Total physical memory in whole MiB as decimal text; "0" on failure.
XQT_EXPORT std::string GetMemorySize();
// Fills `info` for the file system holding `path`, which must be absolute
// (a path with no volume gives false, unlogged); false, logged and `info`
// untouched when the system cannot tell.
XQT_EXPORT bool GetDiskSpace(const std::string& path, DiskSpaceInfo* info);
// A description of each graphics adapter, in adapter order.
XQT_EXPORT std::vector<std::string> GetGPUInfo();
// Battery charge in percent; 255 when there is no battery or its charge is
// not known; -1 when the power status cannot be read.
XQT_EXPORT float GetBatteryLevel();
XQT_EXPORT BatteryState GetChargingStatus();
// Not supported on this platform: -1 and -300.
XQT_EXPORT float GetSysGpu();
XQT_EXPORT float GetTemperature();

}  // namespace util::deviceinfo

#endif  // XQT_UTILS_HARDWARE_INFO_H_
