/*
 * Tests opening a log file for append while shutting out other writers, and the refusal of names
 * that are not regular files. The lock lasts as long as the returned stream is open, so the first
 * test opens, collides, closes and opens again. OpenExclusiveFile is run over the same bad names
 * to show that both opens report the same error.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include "platform/file_mapping.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PlatformFileLockTest, SecondWriterIsDeniedUntilTheFirstCloses) {
  char dir[] = "/tmp/xqt-lock-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/a.log";

  std::FILE* first = xqt::platform::OpenAppendDenyWriters(path);
  ASSERT_NE(first, nullptr);
  // Refused even within one process, so the lock has to belong to the open file; a classic POSIX
  // record lock would let the same process in again.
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

// A link or a special file at the name is refused, the link's target left
// as it was; both opens that take a file at a predictable name agree.
TEST(PlatformFileLockTest, LinksAndSpecialFilesAreRefused) {
  xqt::testing::TempDir temp;
  std::string target = temp.File("target");
  xqt::testing::WriteText(target, "kept");
  ASSERT_EQ(::symlink(target.c_str(), temp.File("link").c_str()), 0);
  // Creating a file through this link would bring "absent" into being, which the last check of the
  // test rules out.
  ASSERT_EQ(::symlink(temp.File("absent").c_str(), temp.File("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(temp.File("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"link", UV_ELOOP}, {"dangling", UV_ELOOP}, {"fifo", UV_EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = 0;
    EXPECT_EQ(xqt::platform::OpenAppendDenyWriters(temp.File(c.name), &error), nullptr);
    EXPECT_EQ(error, c.error);
    uint64_t size = 0;
    // Here the error is the return value itself, while the append open returns null and reports
    // through its pointer.
    EXPECT_EQ(xqt::platform::OpenExclusiveFile(temp.File(c.name), &size), c.error);
  }
  EXPECT_EQ(xqt::testing::ReadFile(target), "kept");
  EXPECT_FALSE(std::ifstream(temp.File("absent")).good());
}

TEST(PlatformFileLockTest, MissingDirectoryFails) {
  EXPECT_EQ(xqt::platform::OpenAppendDenyWriters("/nonexistent-xqt-dir/a.log"), nullptr);
}

}  // namespace
