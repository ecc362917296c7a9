// Processor topology and times, memory, disk space, display adapters and
// power supplies, as Linux reports them.
#ifndef XQT_PLATFORM_HARDWARE_FACTS_H_
#define XQT_PLATFORM_HARDWARE_FACTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xqt::platform {

// Every function asks the system on each call, keeps nothing and may be
// called from any thread. Failures are negative libuv error codes.

// sysfs attributes are read up to a page; a longer one counts as missing.
constexpr size_t kMaxSysfsAttributeSize = 4096;
// /proc/stat is read up to this size; a longer one counts as unreadable.
constexpr size_t kMaxProcStatSize = 1 << 20;

// Processor cores: distinct (package, core) pairs of the online processors
// in the sysfs topology. UV_ENOENT when the topology lists none.
int PhysicalCoreCount(int* count);

// This process's user and kernel processor time, in 100-nanosecond units.
int ProcessCpuTimes(uint64_t* user_100ns, uint64_t* kernel_100ns);
// The whole system's idle time (all processors) in 100-nanosecond units,
// from the first line of /proc/stat.
int SystemIdleTime(uint64_t* idle_100ns);
// The idle ticks of the "cpu" line of /proc/stat text; nullopt when the
// line is missing or malformed.
std::optional<uint64_t> ParseProcStatIdleTicks(const std::string& stat);

// Total physical memory in bytes.
int TotalMemoryBytes(uint64_t* bytes);

// The size and all free bytes (not only those open to this user) of the
// file system holding `path`.
int DiskSpace(const std::string& path, uint64_t* total, uint64_t* free);

// A text for each PCI display controller, in bus address order: its vendor
// and device ids and its driver, as "1af4:1050 virtio-pci".
std::vector<std::string> DisplayAdapters();

// One entry of /sys/class/power_supply.
struct PowerSupply {
  std::string name;
  std::string type;             // "Mains", "Battery", "USB", "UPS", ...
  std::optional<bool> online;   // supplies that feed the machine
  std::string status;           // batteries: "Charging", "Discharging", "Full", ...
  std::optional<int> capacity;  // batteries: charge in percent
};
// The power supplies in name order; UV_ENOENT (or another error) when the
// class directory cannot be read. An empty list is a machine without any.
int ListPowerSupplies(std::vector<PowerSupply>* supplies);

// Reads sysfs under `root` instead of /sys (the directory holding "class",
// "bus" and "devices"); empty restores /sys. Not thread-safe: set it before
// anything reads.
void SetSysfsRootForTesting(const std::string& root);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_HARDWARE_FACTS_H_
