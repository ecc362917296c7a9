// The process-wide logger behind the base::log free functions. Each case runs
// in a process of its own, so each meets a fresh logger.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"

namespace {

int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name)
      ++count;
  }
  closedir(dir);
  return count;
}

TEST(ProcessLoggerTest, DefaultsBeforeAnyDirectory) {
  EXPECT_EQ(base::log::GetLogLevel(), 7);
  EXPECT_EQ(base::log::GetLogDir(), "");
  ::testing::internal::CaptureStdout();
  XQT_LOG(1) << "dropped before a directory";
  base::log::Flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ProcessLoggerTest, LogCallReachesTheXqtFileFromTheNamedWorker) {
  xqt::testing::TempDir dir;
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(dir.path().c_str());
  base::log::Flush();
  EXPECT_EQ(base::log::GetLogDir(), dir.path());
  XQT_LOG(6) << "value " << 5;
  EXPECT_EQ(ThreadsNamed("base.log"), 1);
  base::log::PrintLog(__FILE__, __LINE__, "F", 0, "level zero");
  base::log::PrintLog(__FILE__, __LINE__, "F", 8, "level eight");
  base::log::UnitializeLogger();

  auto names = dir.List();
  // The default cache mode keeps its cache file beside the hour's file.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "xqt.log.mmap3");
  names.erase(names.begin());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("xqt_", 0), 0u);
  EXPECT_EQ(names[0].size(), std::string("xqt_YYYYMMDDHH.log").size());
  std::string text = xqt::testing::ReadFile(dir.File(names[0]));
  EXPECT_NE(text.find("process_logger_test.cc:"), std::string::npos);
  EXPECT_NE(text.find("|value 5\n"), std::string::npos);
  EXPECT_EQ(text.find("level zero"), std::string::npos);
  EXPECT_EQ(text.find("level eight"), std::string::npos);
}

TEST(ProcessLoggerTest, RecordOnTheLineAfterSetLogDirIsKept) {
  xqt::testing::TempDir dir;
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(dir.path().c_str());
  XQT_LOG(6) << "started";
  base::log::UnitializeLogger();

  std::string text;
  for (const std::string& name : dir.List()) {
    if (name.rfind("xqt_", 0) == 0)
      text += xqt::testing::ReadFile(dir.File(name));
  }
  EXPECT_NE(text.find("|started\n"), std::string::npos) << text;
}

}  // namespace
