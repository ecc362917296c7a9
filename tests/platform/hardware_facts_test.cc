/*
 * Tests the parser of the idle counter with fixed text, then asks the running system for idle
 * time, memory and disk space. The live values vary, so those checks cover only success, failure
 * and plausible bounds.
 */
#include "platform/hardware_facts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace xqt::platform {
namespace {

// The idle count is the fourth number after the "cpu" label, 40 in the first case. The largest
// 64-bit value is still accepted, while a number of 21 digits overflows and gives no value.
TEST(HardwareFactsTest, IdleTicksOfTheProcStatCpuLine) {
  struct Case {
    std::string stat;
    std::optional<uint64_t> idle;
  } cases[] = {
      {"cpu  10 20 30 40 50 60 0 0 0 0\ncpu0 1 2 3 4\n", 40u},
      {"cpu 1 2 3 18446744073709551615\n", 18446744073709551615u},
      {"cpu0 1 2 3 4\ncpu 1 2 3 4\n", std::nullopt},  // the total comes first
      {"cpu 1 2 3\n", std::nullopt},
      {"cpu 1 2 3 x4\n", std::nullopt},
      {"cpu 1 2 3 -4\n", std::nullopt},
      {"cpu 1 2 3 123456789012345678901\n", std::nullopt},
      {"", std::nullopt},
      {" cpu 1 2 3 4\n", std::nullopt},  // the line must begin with the label
      {"cpu\v1 2 3 4\n", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseProcStatIdleTicks(c.stat), c.idle) << c.stat;
}

TEST(HardwareFactsTest, RealSystemIdleTimeAndMemory) {
  uint64_t idle = 0;
  EXPECT_EQ(SystemIdleTime(&idle), 0);
  uint64_t bytes = 0;
  EXPECT_EQ(TotalMemoryBytes(&bytes), 0);
  EXPECT_GT(bytes, 1u << 20);
  uint64_t total = 0;
  uint64_t free = 0;
  EXPECT_EQ(DiskSpace("/", &total, &free), 0);
  EXPECT_LE(free, total);
  EXPECT_LT(DiskSpace("/no/such/xqt", &total, &free), 0);
}

}  // namespace
}  // namespace xqt::platform
