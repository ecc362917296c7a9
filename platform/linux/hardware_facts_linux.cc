/*
 * Reports processor, memory, disk, display adapter and power supply figures from sysfs, /proc and
 * system calls. The sysfs queries build their paths on SysfsRoot, which tests can redirect, and
 * pass through ListDirectory and ReadNumber. Functions that return int give 0 on success and a
 * negative error otherwise, and write their outputs only on success.
 */
#include "platform/hardware_facts.h"

#include <dirent.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "platform/linux/bounded_file.h"

namespace xqt::platform {
namespace {

// Never destroyed, so it stays valid until the process ends. It is not locked: redirect it before
// other threads start reading.
std::string& SysfsRoot() {
  static std::string* root = new std::string("/sys");
  return *root;
}

std::optional<std::string> ReadAttribute(const std::string& path) {
  std::optional<std::string> text = ReadBoundedFile(path, kMaxSysfsAttributeSize);
  if (text && !text->empty() && text->back() == '\n')
    text->pop_back();
  return text;
}

std::optional<long long> ReadNumber(const std::string& path) {
  std::optional<std::string> text = ReadAttribute(path);
  if (!text || text->empty())
    return std::nullopt;
  char* end = nullptr;
  // strtoll reports overflow through errno but never clears it, so an older error would look like
  // a failure here.
  errno = 0;
  // Hexadecimal only with its prefix: leading zeros are not octal.
  bool hex = text->size() > 2 && (*text)[0] == '0' && ((*text)[1] == 'x' || (*text)[1] == 'X');
  long long value = std::strtoll(text->c_str(), &end, hex ? 16 : 10);
  // The whole text has to be a number: "0x10" gives 16 and "010" gives 10, while "12 W" is
  // refused.
  if (errno != 0 || end == text->c_str() || *end != '\0')
    return std::nullopt;
  return value;
}

// The names in a directory, sorted, without "." and "..".
std::optional<std::vector<std::string>> ListDirectory(const std::string& path, int* error) {
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    if (error)
      *error = -errno;
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
  }
  closedir(dir);
  // readdir has no fixed order; sorting makes repeated calls list adapters and supplies alike.
  std::sort(names.begin(), names.end());
  return names;
}

// One unit is 100 ns, so 2 s and 5 us give 20000050.
uint64_t TimevalTo100ns(const timeval& value) {
  return static_cast<uint64_t>(value.tv_sec) * 10000000 + static_cast<uint64_t>(value.tv_usec) * 10;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int PhysicalCoreCount(int* count) {
  std::string base = SysfsRoot() + "/devices/system/cpu";
  int error = UV_ENOENT;
  std::optional<std::vector<std::string>> names = ListDirectory(base, &error);
  if (!names)
    return error;
  // Core ids repeat across packages and hardware threads share one, so distinct pairs are counted.
  // Four logical CPUs with (0,0), (0,1), (0,0) and (0,1) make two cores.
  std::set<std::pair<long long, long long>> cores;
  for (const std::string& name : *names) {
    // Accepts "cpu0" and "cpu12"; skips "cpufreq", "cpuidle" and a bare "cpu".
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    std::string topology = base + "/" + name + "/topology";
    std::optional<long long> package = ReadNumber(topology + "/physical_package_id");
    std::optional<long long> core = ReadNumber(topology + "/core_id");
    // A CPU whose topology cannot be read is left out; if that leaves none, the result is an error
    // rather than a count of zero.
    if (package && core)
      cores.insert({*package, *core});
  }
  if (cores.empty())
    return UV_ENOENT;
  *count = static_cast<int>(cores.size());
  return 0;
}

int ProcessCpuTimes(uint64_t* user_100ns, uint64_t* kernel_100ns) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0)
    return -errno;
  *user_100ns = TimevalTo100ns(usage.ru_utime);
  *kernel_100ns = TimevalTo100ns(usage.ru_stime);
  return 0;
}

std::optional<uint64_t> ParseProcStatIdleTicks(const std::string& stat) {
  std::string line = stat.substr(0, stat.find('\n'));
  // The trailing space separates the total over all CPUs from per-CPU lines such as "cpu0".
  if (line.compare(0, 4, "cpu ") != 0)
    return std::nullopt;
  std::istringstream fields(line);
  std::string label;
  if (!(fields >> label) || label != "cpu")
    return std::nullopt;
  // user nice system idle ...
  uint64_t value = 0;
  // Each pass overwrites value, so the fourth number, idle, remains: "cpu 10 0 5 300" gives 300.
  // The three before it must still be valid numbers.
  for (int i = 0; i < 4; ++i) {
    std::string word;
    if (!(fields >> word) || word.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    errno = 0;
    value = std::strtoull(word.c_str(), nullptr, 10);
    if (errno == ERANGE)
      return std::nullopt;
  }
  return value;
}

int SystemIdleTime(uint64_t* idle_100ns) {
  std::optional<std::string> stat = ReadBoundedFile("/proc/stat", kMaxProcStatSize);
  if (!stat)
    return UV_EIO;
  std::optional<uint64_t> ticks = ParseProcStatIdleTicks(*stat);
  // At 100 ticks per second a tick is 100000 units, so 300 ticks become 30000000, or 3 s. The sum
  // covers all CPUs and can therefore grow faster than real time. sysconf may return -1, which
  // must not reach the division.
  long per_second = sysconf(_SC_CLK_TCK);
  if (!ticks || per_second <= 0)
    return UV_EINVAL;
  *idle_100ns = *ticks * (10000000 / static_cast<uint64_t>(per_second));
  return 0;
}

int TotalMemoryBytes(uint64_t* bytes) {
  struct sysinfo info {};
  // totalram counts blocks of mem_unit bytes, so it has to be multiplied, in 64 bits, to give
  // bytes.
  if (sysinfo(&info) != 0)
    return -errno;
  *bytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  return 0;
}

int DiskSpace(const std::string& path, uint64_t* total, uint64_t* free) {
  struct statvfs info {};
  // Block counts are in units of f_frsize, not f_bsize. f_bfree includes blocks reserved for
  // privileged users, so the free figure can exceed what an ordinary user may write.
  if (statvfs(path.c_str(), &info) != 0)
    return -errno;
  *total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  *free = static_cast<uint64_t>(info.f_bfree) * info.f_frsize;
  return 0;
}

// Describes each adapter as vendor and device ids followed by the bound driver's name, if there is
// one; ids 0x1234 and 0x11 start the text with "1234:0011". An unreadable id shows as 0000, and a
// missing PCI directory gives an empty list.
std::vector<std::string> DisplayAdapters() {
  std::vector<std::string> adapters;
  std::string base = SysfsRoot() + "/bus/pci/devices";
  std::optional<std::vector<std::string>> names = ListDirectory(base, nullptr);
  if (!names)
    return adapters;
  for (const std::string& name : *names) {
    std::string dir = base + "/" + name;
    std::optional<long long> device_class = ReadNumber(dir + "/class");
    // Base class 0x03: display controllers (VGA, XGA, 3D, other).
    if (!device_class || ((*device_class >> 16) & 0xFF) != 0x03)
      continue;
    std::optional<long long> vendor = ReadNumber(dir + "/vendor");
    std::optional<long long> device = ReadNumber(dir + "/device");
    char ids[16];
    std::snprintf(ids, sizeof(ids), "%04llx:%04llx", vendor.value_or(0) & 0xFFFF,
                  device.value_or(0) & 0xFFFF);
    std::string text = ids;
    char driver[PATH_MAX];
    // The link ends in the driver's directory, whose last component is its name. readlink adds no
    // terminator, so the length bounds the text.
    ssize_t length = readlink((dir + "/driver").c_str(), driver, sizeof(driver) - 1);
    if (length > 0)
      text += " " + BaseName(std::string(driver, static_cast<size_t>(length)));
    adapters.push_back(std::move(text));
  }
  return adapters;
}

int ListPowerSupplies(std::vector<PowerSupply>* supplies) {
  std::string base = SysfsRoot() + "/class/power_supply";
  int error = UV_ENOENT;
  std::optional<std::vector<std::string>> names = ListDirectory(base, &error);
  if (!names)
    return error;
  // Cleared only after the listing succeeded, so a failure leaves the caller's list as it was. An
  // empty directory is a success with no supplies.
  supplies->clear();
  for (const std::string& name : *names) {
    std::string dir = base + "/" + name;
    PowerSupply supply;
    supply.name = name;
    supply.type = ReadAttribute(dir + "/type").value_or(std::string());
    // Assigned only when the attribute reads as a number, while an unreadable type or status
    // becomes empty text.
    if (std::optional<long long> online = ReadNumber(dir + "/online"))
      supply.online = *online != 0;
    supply.status = ReadAttribute(dir + "/status").value_or(std::string());
    // Clamped to a percentage, so a reading of 104 becomes 100.
    if (std::optional<long long> capacity = ReadNumber(dir + "/capacity"))
      supply.capacity = static_cast<int>(std::clamp<long long>(*capacity, 0, 100));
    supplies->push_back(std::move(supply));
  }
  return 0;
}

// An empty root restores "/sys".
void SetSysfsRootForTesting(const std::string& root) {
  SysfsRoot() = root.empty() ? std::string("/sys") : root;
}

}  // namespace xqt::platform
