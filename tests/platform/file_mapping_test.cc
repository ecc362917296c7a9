#include "platform/file_mapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using namespace xqt::platform;

TEST(FileMappingTest, ExclusiveOpenResizeAndSharedMap) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("m");
  uint64_t size = 99;
  int fd = OpenExclusiveFile(path, &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 0u);

  // Held: refused in this process and in another.
  uint64_t other_size = 0;
  EXPECT_EQ(OpenExclusiveFile(path, &other_size), UV_EAGAIN);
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
  EXPECT_GE(info.st_blocks * 512, 8192);  // allocated, not a hole

  void* view = nullptr;
  ASSERT_EQ(MapFile(fd, 8192, &view), 0);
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
  int result = ResizeFile(fd, 4096, uint64_t{1} << 50);
  EXPECT_LT(result, 0);
  struct stat info;
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, 4096);
  CloseExclusiveFile(fd);
}

}  // namespace
