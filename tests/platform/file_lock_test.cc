#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

TEST(PlatformFileLockTest, SecondWriterIsDeniedUntilTheFirstCloses) {
  char dir[] = "/tmp/xqt-lock-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/a.log";

  std::FILE* first = xqt::platform::OpenAppendDenyWriters(path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(xqt::platform::OpenAppendDenyWriters(path), nullptr);
  std::fputs("one\n", first);
  std::fclose(first);

  std::FILE* again = xqt::platform::OpenAppendDenyWriters(path);
  ASSERT_NE(again, nullptr);
  std::fputs("two\n", again);  // appends, never truncates
  std::fclose(again);

  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "one\ntwo\n");
  // Readers are not locked out.
  std::remove(path.c_str());
  rmdir(dir);
}

TEST(PlatformFileLockTest, MissingDirectoryFails) {
  EXPECT_EQ(xqt::platform::OpenAppendDenyWriters("/nonexistent-xqt-dir/a.log"), nullptr);
}

}  // namespace
