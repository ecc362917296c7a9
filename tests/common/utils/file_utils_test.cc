#include "xqt/utils/file_utils.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

using namespace util::file;

TEST(FileUtilsTest, PathText) {
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  } cases[] = {
      {"", "a.log", "a.log"},
      {"/var/log", "a.log", "/var/log/a.log"},
      {"/var/log/", "a.log", "/var/log/a.log"},
      {"C:\\logs", "a.log", "C:\\logs\\a.log"},
      {"C:\\logs\\", "a.log", "C:\\logs\\a.log"},
      {"logs", "a.log", "logs/a.log"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeFilePath(c.dir, c.name), c.path) << c.dir;

  std::string full;
  EXPECT_TRUE(GetFileFullName("/src/common/timer.cc", full));
  EXPECT_EQ(full, "timer.cc");
  EXPECT_TRUE(GetFileFullName("d:\\build\\src\\log.", full));
  EXPECT_EQ(full, "log");  // a trailing dot is lost
  EXPECT_TRUE(GetFileFullName("/x/Makefile", full));
  EXPECT_EQ(full, "Makefile");
  full = "untouched";
  EXPECT_FALSE(GetFileFullName("timer.cc", full));
  EXPECT_EQ(full, "untouched");

  std::string dir, name, ext = "kept";
  EXPECT_TRUE(ParseFullPath("/a/b/archive.tar.gz", dir, name, ext));
  EXPECT_EQ(dir, "/a/b/");
  EXPECT_EQ(name, "archive.tar");
  EXPECT_EQ(ext, "gz");
}

TEST(FileUtilsTest, ExistenceAndModifyTime) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("f.txt");
  EXPECT_FALSE(IsFileExist(path));
  uint64_t seconds = 77;
  EXPECT_EQ(GetFileModifyTimeAsSeconds(path, seconds), UV_ENOENT);
  EXPECT_EQ(seconds, 77u);
  std::ofstream(path) << "x";
  EXPECT_TRUE(IsFileExist(path));
  EXPECT_TRUE(IsFileExist(temp.path()));
  EXPECT_EQ(GetFileModifyTimeAsSeconds(path, seconds), 0);
  EXPECT_GT(seconds, 1600000000u);
}

}  // namespace
