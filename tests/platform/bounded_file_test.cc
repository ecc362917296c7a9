#include "platform/linux/bounded_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/debug_output.h"
#include "platform/hardware_facts.h"
#include "tests/support/temp_dir.h"

namespace xqt::platform {
namespace {

TEST(BoundedFileTest, AFileOverTheBoundIsRefusedWholeNeverCut) {
  xqt::testing::TempDir dir;
  // The bounds the /proc and /sys readers use, across the read buffer size.
  for (size_t limit :
       {size_t{10}, kMaxSysfsAttributeSize, kMaxProcessStatusSize, kMaxProcStatSize}) {
    SCOPED_TRACE(limit);
    std::string at_bound(limit, 'x');
    xqt::testing::WriteText(dir.File("at"), at_bound);
    xqt::testing::WriteText(dir.File("over"), at_bound + "y");
    EXPECT_EQ(ReadBoundedFile(dir.File("at"), limit), at_bound);
    EXPECT_EQ(ReadBoundedFile(dir.File("over"), limit), std::nullopt);
  }
  xqt::testing::WriteText(dir.File("empty"), "");
  EXPECT_EQ(ReadBoundedFile(dir.File("empty"), 10), std::string());
  EXPECT_EQ(ReadBoundedFile(dir.File("missing"), 10), std::nullopt);
  // /proc files report size 0 yet have content: read to the end.
  std::optional<std::string> status = ReadBoundedFile("/proc/self/status", kMaxProcessStatusSize);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(ParseTracerPid(*status).has_value());
}

}  // namespace
}  // namespace xqt::platform
