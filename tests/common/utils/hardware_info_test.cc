/*
 * Checks the processor, memory, disk, graphics and power getters in two ways. The HardwareInfoTest
 * cases ask the real machine, so they check ranges and relations between answers, apart from a few
 * fixed values. The HardwareInfoSysfsTest cases first create a FakeSysfs, write attribute files
 * into it and then expect exact answers. The getters take no path, so the FakeSysfs object must be
 * alive while they are called.
 */
#include "xqt/utils/hardware_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hardware_facts.h"
#include "tests/support/log_capture.h"
#include "tests/support/platform/fake_sysfs.h"
#include "tests/support/temp_dir.h"

namespace {

namespace di = util::deviceinfo;

// --- the real providers on this machine -------------------------------------

TEST(HardwareInfoTest, ProcessorFactsAreSane) {
  std::vector<di::CpuInfo> cpus = di::GetCpuInfo();
  int logical = di::GetLogicalCpuCount();
  int physical = di::GetPhysicalCpuCount();
  // Stops the test on an empty list, since cpus[0] is read below.
  ASSERT_GT(logical, 0);
  EXPECT_EQ(cpus.size(), static_cast<size_t>(logical));
  EXPECT_GT(physical, 0);
  EXPECT_LE(physical, logical);
  // The expected text is the first processor's speed times the number of processors: 8 at speed
  // 3000 would give "24000". The cast widens the product to 64 bits.
  EXPECT_EQ(di::GetCpuComputingPower(),
            std::to_string(static_cast<uint64_t>(cpus[0].speed) * cpus.size()));
  // Summed over all processors, because a single one need not show any time.
  uint64_t busy = 0;
  for (const di::CpuInfo& cpu : cpus)
    busy += cpu.user + cpu.sys + cpu.idle;
  EXPECT_GT(busy, 0u);
}

TEST(HardwareInfoTest, ProcessTimesGrowWithWork) {
  di::CpuInfo before = di::GetCurrentProcessCpuInfo();
  // volatile keeps the compiler from dropping the loop, whose result nobody uses.
  volatile uint64_t sink = 0;
  // Spin until the user time moves on (a clock tick at most).
  di::CpuInfo after = before;
  // Process times move in steps, so one round may show no change. The limit of 1000 rounds makes
  // the test fail instead of hanging if they never move.
  for (int round = 0; round < 1000 && after.user + after.sys == before.user + before.sys; ++round) {
    for (int i = 0; i < 1000000; ++i)
      sink = sink + static_cast<uint64_t>(i);
    after = di::GetCurrentProcessCpuInfo();
  }
  EXPECT_GT(after.user + after.sys, before.user + before.sys);
  EXPECT_GE(after.idle, before.idle);
  EXPECT_GT(after.idle, 0u);
  // For a process, nice, irq, model and speed are not filled in and keep zero or empty values.
  EXPECT_EQ(after.nice, 0u);
  EXPECT_EQ(after.irq, 0u);
  EXPECT_TRUE(after.model.empty());
  EXPECT_EQ(after.speed, 0);
}

TEST(HardwareInfoTest, MemoryAndDiskAreSane) {
  // The size is returned as text; stoull throws if it does not begin with a number, which fails
  // the test.
  EXPECT_GT(std::stoull(di::GetMemorySize()), 0u);
  xqt::testing::TempDir dir;
  di::DiskSpaceInfo root;
  // Filled through the same directory with a trailing slash. Just the totals are compared, as free
  // space can change between the two calls.
  di::DiskSpaceInfo below;
  ASSERT_TRUE(di::GetDiskSpace(dir.path(), &root));
  ASSERT_TRUE(di::GetDiskSpace(dir.path() + "/", &below));
  EXPECT_GT(root.total, 0u);
  EXPECT_LE(root.free, root.total);
  // One volume, one size, however the path reaches it.
  EXPECT_EQ(root.total, below.total);
}

TEST(HardwareInfoTest, DiskSpaceRefusals) {
  xqt::testing::LogCapture log;
  di::DiskSpaceInfo info;
  // Marker values: every refused call must leave the structure as it was.
  info.total = 7;
  info.free = 3;
  // An empty, a relative, a drive-letter and a network-share path are all turned down without a
  // log line, unlike the absolute path below that does not exist.
  for (const char* path : {"", "relative/dir", "D:\\data\\x", "\\\\server\\share\\x"})
    EXPECT_FALSE(di::GetDiskSpace(path, &info)) << path;
  EXPECT_EQ(log.Messages().size(), 0u);
  EXPECT_FALSE(di::GetDiskSpace("/", nullptr));
  EXPECT_FALSE(di::GetDiskSpace("/no/such/dir/xqt", &info));
  EXPECT_EQ(log.Count(3, "GetDiskSpace error, path: /no/such/dir/xqt"), 1);
  EXPECT_EQ(info.total, 7u);
  EXPECT_EQ(info.free, 3u);
}

TEST(HardwareInfoTest, FixedAnswersAndRealPowerAreInRange) {
  EXPECT_EQ(di::GetSysGpu(), -1.0f);
  EXPECT_EQ(di::GetTemperature(), -300.0f);
  float level = di::GetBatteryLevel();
  // -1 and 255 lie outside the percentage range and stand for no reading; the sysfs tests below
  // show when each is given.
  EXPECT_TRUE(level == -1.0f || level == 255.0f || (level >= 0.0f && level <= 100.0f)) << level;
  di::BatteryState state = di::GetChargingStatus();
  // Compares by enumerator order, so a state added before kBatteryStateUnknown or after
  // kBatteryStateOnMains would fall outside this range.
  EXPECT_GE(state, di::kBatteryStateUnknown);
  EXPECT_LE(state, di::kBatteryStateOnMains);
  for (const std::string& adapter : di::GetGPUInfo())
    EXPECT_FALSE(adapter.empty());
}

// --- driven through a scratch sysfs -----------------------------------------

TEST(HardwareInfoSysfsTest, PhysicalCoresAreDistinctPackageAndCorePairs) {
  xqt::testing::FakeSysfs sysfs;
  // The pairs are (0,0) twice, (0,1) and (1,0), so three differ. Counting core numbers alone would
  // give 2, since both packages have a core 0.
  struct Cpu {
    const char* name;
    const char* package;
    const char* core;
  } cpus[] = {
      {"cpu0", "0", "0"},
      {"cpu1", "0", "0"},  // two threads of one core
      {"cpu2", "0", "1"},
      {"cpu3", "1", "0"},  // a second package
  };
  for (const Cpu& cpu : cpus) {
    sysfs.Write(std::string("devices/system/cpu/") + cpu.name + "/topology/physical_package_id",
                std::string(cpu.package) + "\n");
    sysfs.Write(std::string("devices/system/cpu/") + cpu.name + "/topology/core_id",
                std::string(cpu.core) + "\n");
  }
  sysfs.MakeDirectory("devices/system/cpu/cpufreq");  // not a processor
  sysfs.MakeDirectory("devices/system/cpu/cpu4");     // offline: no topology
  EXPECT_EQ(di::GetPhysicalCpuCount(), 3);
}

TEST(HardwareInfoSysfsTest, NoTopologyIsAFailure) {
  xqt::testing::FakeSysfs sysfs;
  xqt::testing::LogCapture log;
  // The tree is empty, so no core can be found: the answer is 0, with one line logged.
  EXPECT_EQ(di::GetPhysicalCpuCount(), 0);
  EXPECT_EQ(log.Count(1, "LastError is "), 1);
}

TEST(HardwareInfoSysfsTest, DisplayControllersInBusOrder) {
  xqt::testing::FakeSysfs sysfs;
  // Writes the three attributes that are read for a device. The class decides whether it is
  // listed: both values starting with 0x03 are, 0x020000 is not.
  auto device = [&](const std::string& address, const char* device_class, const char* vendor,
                    const char* id) {
    std::string dir = "bus/pci/devices/" + address;
    sysfs.Write(dir + "/class", std::string(device_class) + "\n");
    sysfs.Write(dir + "/vendor", std::string(vendor) + "\n");
    sysfs.Write(dir + "/device", std::string(id) + "\n");
  };
  device("0000:00:02.0", "0x030000", "0x8086", "0x46a6");
  device("0000:00:01.0", "0x020000", "0x8086", "0x100e");  // a network card
  device("0000:01:00.0", "0x030200", "0x10de", "0x25a2");
  sysfs.Link("bus/pci/devices/0000:01:00.0/driver", "../../../bus/pci/drivers/nvidia");
  // Each entry is vendor and device without their "0x", followed by the last part of the driver
  // link's target if there is a link. The first device has none, so its text ends after the id.
  std::vector<std::string> expected = {"8086:46a6", "10de:25a2 nvidia"};
  EXPECT_EQ(di::GetGPUInfo(), expected);
}

// Supplies of a fake machine: (name, type, online, status, capacity); empty
// fields are left out.
struct Supply {
  const char* name;
  const char* type;
  const char* online;
  const char* status;
  const char* capacity;
};

void WriteSupplies(xqt::testing::FakeSysfs* sysfs, const std::vector<Supply>& supplies) {
  // Clears the supplies of the case before. The directory is then made again even for an empty
  // list, because an empty directory means mains power while a missing one means unknown.
  sysfs->Remove("class/power_supply");
  sysfs->MakeDirectory("class/power_supply");
  for (const Supply& s : supplies) {
    std::string dir = std::string("class/power_supply/") + s.name;
    sysfs->Write(dir + "/type", std::string(s.type) + "\n");
    if (*s.online)
      sysfs->Write(dir + "/online", std::string(s.online) + "\n");
    if (*s.status)
      sysfs->Write(dir + "/status", std::string(s.status) + "\n");
    if (*s.capacity)
      sysfs->Write(dir + "/capacity", std::string(s.capacity) + "\n");
  }
}

TEST(HardwareInfoSysfsTest, BatteryStatesAndLevels) {
  xqt::testing::FakeSysfs sysfs;
  // A mains or USB supply that is offline means battery power, whatever the battery reports. If it
  // is online, the battery status decides: "Full" and "Not charging" count as mains, "Charging"
  // and "Unknown" stand for themselves. Without such a supply the battery status is all there is.
  // The level is the battery's capacity, or 255 when there is none to read.
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    di::BatteryState state;
    float level;
  } cases[] = {
      {"desktop without supplies", {}, di::kBatteryStateOnMains, 255.0f},
      {"desktop with mains only", {{"AC", "Mains", "1", "", ""}}, di::kBatteryStateOnMains, 255.0f},
      {"laptop on mains, full",
       {{"AC", "Mains", "1", "", ""}, {"BAT0", "Battery", "", "Full", "100"}},
       di::kBatteryStateOnMains,
       100.0f},
      {"laptop on mains, charging",
       {{"AC", "Mains", "1", "", ""}, {"BAT0", "Battery", "", "Charging", "42"}},
       di::kBatteryStateCharging,
       42.0f},
      {"laptop on mains, battery state unknown",
       {{"AC", "Mains", "1", "", ""}, {"BAT0", "Battery", "", "Unknown", "80"}},
       di::kBatteryStateUnknown,
       80.0f},
      {"laptop unplugged, whatever the battery says",
       {{"AC", "Mains", "0", "", ""}, {"BAT0", "Battery", "", "Charging", "17"}},
       di::kBatteryStateOnBattery,
       17.0f},
      {"USB power counts as mains",
       {{"usb", "USB", "1", "", ""}, {"BAT0", "Battery", "", "Not charging", "90"}},
       di::kBatteryStateOnMains,
       90.0f},
      {"no mains supply: the battery tells",
       {{"BAT0", "Battery", "", "Discharging", "55"}},
       di::kBatteryStateOnBattery,
       55.0f},
      {"no mains supply, battery unknown",
       {{"BAT0", "Battery", "", "Unknown", ""}},
       di::kBatteryStateUnknown,
       255.0f},
      {"first battery by name",
       {{"BAT1", "Battery", "", "Discharging", "10"}, {"BAT0", "Battery", "", "Discharging", "60"}},
       di::kBatteryStateOnBattery,
       60.0f},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, as all cases share the same two checks.
    SCOPED_TRACE(c.name);
    WriteSupplies(&sysfs, c.supplies);
    EXPECT_EQ(di::GetChargingStatus(), c.state);
    EXPECT_EQ(di::GetBatteryLevel(), c.level);
  }
  // No class directory at all: the status cannot be read.
  sysfs.Remove("class/power_supply");
  EXPECT_EQ(di::GetChargingStatus(), di::kBatteryStateUnknown);
  // -1 means the supplies could not be read at all, unlike the 255 given when they can be read but
  // hold no capacity.
  EXPECT_EQ(di::GetBatteryLevel(), -1.0f);
}

TEST(HardwareInfoSysfsTest, AnAttributeOverItsBoundIsNotRead) {
  xqt::testing::FakeSysfs sysfs;
  WriteSupplies(&sysfs, {{"BAT0", "Battery", "", "Discharging", "70"}});
  EXPECT_EQ(di::GetBatteryLevel(), 70.0f);
  // The zeros fill the file up without changing the number. Bound - 3 zeros and the three bytes
  // "70\\n" make exactly the bound; the next write has one zero more.
  sysfs.Write("class/power_supply/BAT0/capacity",
              std::string(xqt::platform::kMaxSysfsAttributeSize - 3, '0') + "70\n");
  EXPECT_EQ(di::GetBatteryLevel(), 70.0f);  // exactly the bound
  sysfs.Write("class/power_supply/BAT0/capacity",
              std::string(xqt::platform::kMaxSysfsAttributeSize - 2, '0') + "70\n");
  // A file over the bound counts as having no capacity, hence 255. Reading just its first part
  // would have given 70 or 0.
  EXPECT_EQ(di::GetBatteryLevel(), 255.0f);  // one byte over: not read
}

}  // namespace
