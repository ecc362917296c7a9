/*
 * Tests the life of an exclusively opened file: open, resize, map, unmap, close, and open again.
 * The descriptor carries the exclusive hold, so a second open fails until CloseExclusiveFile. The
 * later tests cut a file short beneath its mapping, where touching a lost page raises a bus error,
 * and check that GuardedRead turns this into an error code while an unguarded read still kills the
 * process.
 */
#include "platform/file_mapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using namespace xqt::platform;

TEST(FileMappingTest, ExclusiveOpenResizeAndSharedMap) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("m");
  // The odd start value proves that the open writes the size, which is zero for a new file.
  uint64_t size = 99;
  int fd = OpenExclusiveFile(path, &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 0u);

  // Held: refused in this process and in another.
  uint64_t other_size = 0;
  EXPECT_EQ(OpenExclusiveFile(path, &other_size), UV_EAGAIN);
  // The child leaves through _exit so that it does not run the test runner's or the scratch
  // directory's cleanup a second time. Its exit code carries the result back.
  pid_t child = fork();
  if (child == 0)
    _exit(OpenExclusiveFile(path, &other_size) == UV_EAGAIN ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(ResizeFile(fd, 0, 8192), 0);
  struct stat info;
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, 8192);
  // st_blocks counts units of 512 bytes, so 8192 allocated bytes need at least 16 of them.
  EXPECT_GE(info.st_blocks * 512, 8192);  // allocated, not a hole

  void* view = nullptr;
  ASSERT_EQ(MapFile(fd, 8192, &view), 0);
  // Offset 8000 lies in the second 4096-byte page, so this shows that the mapping reaches past the
  // first.
  std::memcpy(static_cast<char*>(view) + 8000, "end", 3);
  EXPECT_EQ(UnmapFile(view, 8192), 0);
  EXPECT_EQ(CloseExclusiveFile(fd), 0);
  EXPECT_EQ(xqt::testing::ReadFile(path).substr(8000, 3), "end");

  fd = OpenExclusiveFile(path, &size);  // free again once closed
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(MapFile(fd, 0, &view), UV_EINVAL);
  EXPECT_EQ(CloseExclusiveFile(fd), 0);
  EXPECT_EQ(OpenExclusiveFile(temp.File("none/m"), &size), UV_ENOENT);
}

TEST(FileMappingTest, ResizeThatCannotBeAllocatedKeepsTheOldLength) {
  // A petabyte is refused by the length limit or cannot be allocated.
  xqt::testing::TempDir temp;
  std::string path = temp.File("big");
  uint64_t size = 0;
  int fd = OpenExclusiveFile(path, &size);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ResizeFile(fd, 0, 4096), 0);
  // The request is for 2^50 bytes. After the failure the file must still have the 4096 bytes it
  // had before.
  int result = ResizeFile(fd, 4096, uint64_t{1} << 50);
  EXPECT_LT(result, 0);
  struct stat info;
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, 4096);
  CloseExclusiveFile(fd);
}

// A mapped file cut short under its mapping: the guarded read turns the bus
// error into a failure; an unguarded read still dies of it.
class GuardedReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_.File("cut");
    uint64_t size = 0;
    fd_ = OpenExclusiveFile(path_, &size);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(ResizeFile(fd_, 0, 8192), 0);
    ASSERT_EQ(MapFile(fd_, 8192, &view_), 0);
    std::memcpy(view_, "head", 4);
  }
  void TearDown() override {
    UnmapFile(view_, 8192);
    CloseExclusiveFile(fd_);
  }
  // Empties the file but leaves the mapping in place, so both mapped pages now lie past the end of
  // the file.
  void Cut() { ASSERT_EQ(::ftruncate(fd_, 0), 0); }

  xqt::testing::TempDir temp_;
  std::string path_;
  int fd_ = -1;
  void* view_ = nullptr;
};

TEST_F(GuardedReadTest, ReadsMappedBytesAndSurvivesATruncatedFile) {
  char copy[128] = {};
  const void* fault = nullptr;
  EXPECT_EQ(GuardedRead(copy, view_, sizeof(copy), &fault), 0);
  EXPECT_EQ(std::string(copy, 4), "head");
  Cut();
  EXPECT_EQ(GuardedRead(copy, view_, sizeof(copy), &fault), UV_EIO);
  // The reported address is that of the first byte that could not be read, here the very start of
  // the mapping.
  EXPECT_EQ(fault, view_);
  // And again: the handler stays in place.
  EXPECT_EQ(GuardedRead(copy, static_cast<char*>(view_) + 4096, 16, &fault), UV_EIO);
  EXPECT_EQ(fault, static_cast<char*>(view_) + 4096);
}

TEST_F(GuardedReadTest, BusErrorsOutsideTheGuardAreNotSwallowed) {
  char copy[4];
  EXPECT_EQ(GuardedRead(copy, view_, sizeof(copy), nullptr), 0);  // handler installed
  Cut();
  // The death test runs the block in a child process. The volatile pointer keeps the read from
  // being optimized away.
  EXPECT_DEATH(
      {
        volatile const char* byte = static_cast<const char*>(view_);
        std::printf("%d\n", byte[0]);
      },
      "");
}

}  // namespace
