/*
 * Checks how a log record becomes text: its source column, the whole line AppendLogLine builds,
 * the hour stamp in file names and the level names. Records are filled in by hand and compared as
 * text, so no logger runs. One test replaces the wall clock, which the whole process shares, and
 * puts it back at its end so that later tests see real time.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/log/log_line.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"
#include "xqt/utils/time_utils.h"

namespace {

using base::log::GenerateLogSrcPath;

TEST(LogLineTest, SourcePositionIsAlwaysThirtyCharacters) {
  // Up to 30 characters the text is padded on the right: "timer.cc:88" has 11, so 19 spaces
  // follow. A longer one keeps its first 3 and last 24 characters around "...": at 31, "defg"
  // gives way to three dots, 3 + 3 + 24 = 30, and the line number stays whole.
  struct Case {
    std::string file;
    int line;
    std::string column;
  } cases[] = {
      {"/src/core/threading/timer.cc", 88, "timer.cc:88" + std::string(19, ' ')},
      {"C:\\src\\timer.cc", 88, "timer.cc:88" + std::string(19, ' ')},
      {"timer.cc", 88, "timer.cc:88" + std::string(19, ' ')},  // no directory: used whole
      {"/x/abcdefghijklmnopqrstuv.cc", 1234, "abcdefghijklmnopqrstuv.cc:1234"},   // 30
      {"/x/abcdefghijklmnopqrstuvw.cc", 1234, "abc...hijklmnopqrstuvw.cc:1234"},  // 31
      {"/x/a_rather_long_source_name.cc", 1234, "a_r...long_source_name.cc:1234"},
  };
  for (const Case& c : cases) {
    std::string column = GenerateLogSrcPath(c.file, c.line);
    EXPECT_EQ(column.size(), 30u);
    EXPECT_EQ(column, c.column) << c.file;
  }
}

TEST(LogLineTest, FormatsAllColumns) {
  static constexpr int64_t kNow = 1798250399123;  // 2026/12/26 09:59:59.123 in UTC+8
  // The record is given no time, so the time column has to come from this clock.
  xqt::platform::SetWallClockForTesting([] { return kNow; });
  base::log::LogInfo record;
  record.file = "/src/timer.cc";
  record.line = 88;
  record.function = "Start";
  record.message = "started";
  record.level = 2;
  record.level_name = "critical_error";
  record.thread_id = "7312";

  std::string line;
  base::log::AppendLogLine(record, line);

  char expected[256];
  // Widths are minimums: the 14 characters of "critical_error" overrun their 8 and push the later
  // columns right, uncut.
  std::snprintf(expected, sizeof(expected), "%-23s|%-8s|%-8s|%-8s|%-30s|%-10s|%s\n",
                "2026/12/26 09:59:59.123", "critical_error",
                std::to_string(xqt::platform::CurrentProcessId()).c_str(), "7312", "timer.cc:88",
                "Start", "started");
  EXPECT_EQ(line, expected);
  EXPECT_EQ(base::log::GenerateLogTime(), "2026/12/26 09:59:59.123");
  xqt::platform::SetWallClockForTesting(nullptr);
}

TEST(LogLineTest, LongFunctionNameShiftsTheMessage) {
  base::log::LogInfo record;
  record.file = "a.cc";
  record.function = "base::threading::LooperImpl::Run";
  record.message = "m";
  record.level_name = "info";
  record.thread_id = "1";
  std::string line;
  base::log::AppendLogLine(record, line);
  EXPECT_NE(line.find("|base::threading::LooperImpl::Run|m\n"), std::string::npos) << line;
}

TEST(LogLineTest, FileNameStampAndLevelNames) {
  // The stamp stops at the hour, so 09:00:00 and 09:59:59 give the same name.
  std::tm t = util::time::MakeBeijingTime(1798250399);
  EXPECT_EQ(base::log::FormatLogFileName(t), "2026122609");
  const char* names[] = {"fault",    "critical_error", "error", "warning",
                         "critical", "info",           "debug"};
  for (int level = 1; level <= 7; ++level)
    EXPECT_STREQ(base::log::LevelName(level), names[level - 1]);
  // Not a level: the empty text, never null.
  for (int level : {0, 8, -1}) {
    ASSERT_NE(base::log::LevelName(level), nullptr) << level;
    EXPECT_STREQ(base::log::LevelName(level), "") << level;
  }
  EXPECT_EQ(base::log::GenerateLogProcessId(), std::to_string(xqt::platform::CurrentProcessId()));
}

}  // namespace
