/*
 * Tests mapping a file into memory at a requested minimum size. Mmap opens or creates the file,
 * lengthens it if it is too short, reports the outcome through an optional callback and returns
 * the mapping, or null on failure. The tests compare the mapping with the file on disk, before and
 * after growing and closing it. The failure cases also capture the log, as the callback is not
 * called then.
 */
#include "xqt/mmap/memory_mapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace {

using base::mmap_file::InitializeResult;
using base::mmap_file::MemoryMapping;
using base::mmap_file::Mmap;

// The callback keeps a pointer to this object, which must therefore outlive the Mmap call and must
// not be moved in between.
struct CallbackLog {
  int calls = 0;
  InitializeResult last = base::mmap_file::kFailed;
  base::mmap_file::MappingCallback Callback() {
    return [this](const MemoryMapping&, InitializeResult result) {
      ++calls;
      last = result;
    };
  }
};

// Gives 0 for a file that cannot be examined, the same as for an empty one.
uint64_t FileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void MakeFileOfSize(const std::string& path, uint64_t size) {
  std::ofstream(path, std::ios::binary).close();
  // Lengthening by truncate fills the file with zeros without writing them. A failed assertion
  // here leaves only this helper, not the test that called it.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(MemoryMappingTest, CreatesAndLengthensToTheRequestedSize) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("cache");
  CallbackLog log;
  auto mapping = Mmap(path, 153600, log.Callback());
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(log.calls, 1);
  // The new file starts with no bytes and has to be lengthened, so the result is kIncreased and
  // not kMapped.
  EXPECT_EQ(log.last, base::mmap_file::kIncreased);
  EXPECT_EQ(mapping->Size(), 153600u);
  EXPECT_EQ(FileSize(path), 153600u);
  const char* data = static_cast<const char*>(mapping->Data());
  EXPECT_EQ(std::vector<char>(data, data + 153600), std::vector<char>(153600, '\0'));

  // Writes through the view are the file's content.
  std::memcpy(mapping->Data(), "hello", 5);
  mapping->Close();
  // Closing leaves an empty object behind: the old data pointer is no longer valid, and Data and
  // Size say so.
  EXPECT_EQ(mapping->Data(), nullptr);
  EXPECT_EQ(mapping->Size(), 0u);
  EXPECT_EQ(xqt::testing::ReadFile(path).substr(0, 5), "hello");
}

TEST(MemoryMappingTest, ExistingFilesAreMappedAtTheirSize) {
  xqt::testing::TempDir temp;
  // The requested size is a minimum. A file of 200000 bytes stays that long when 153600 are asked
  // for, while one of 4096 grows to 8192.
  struct Case {
    uint64_t existing;
    unsigned int requested;
    InitializeResult result;
    unsigned int size;
  } cases[] = {
      {200000, 153600, base::mmap_file::kMapped, 200000},  // never shortened
      {153600, 153600, base::mmap_file::kMapped, 153600},
      {4096, 8192, base::mmap_file::kIncreased, 8192},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = temp.File("f" + std::to_string(n++));
    MakeFileOfSize(path, c.existing);
    CallbackLog log;
    auto mapping = Mmap(path, c.requested, log.Callback());
    ASSERT_NE(mapping, nullptr) << path;
    EXPECT_EQ(log.last, c.result) << path;
    EXPECT_EQ(mapping->Size(), c.size) << path;
    EXPECT_EQ(FileSize(path), c.size) << path;
  }
}

TEST(MemoryMappingTest, GrowingKeepsTheContent) {
  xqt::testing::TempDir temp;
  auto mapping = Mmap(temp.File("grow"), 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  std::memset(mapping->Data(), 'a', 4096);
  EXPECT_EQ(mapping->IncreaseFileIfNeeded(8192), base::mmap_file::kIncreased);
  EXPECT_EQ(mapping->Size(), 8192u);
  // Growing may place the view at another address, so a pointer from before the call must not be
  // used again.
  const char* data = static_cast<const char*>(mapping->Data());  // taken again
  EXPECT_EQ(std::string(data, 4096), std::string(4096, 'a'));
  EXPECT_EQ(std::string(data + 4096, 4096), std::string(4096, '\0'));
  // A request below the current size changes nothing and reports kMapped.
  EXPECT_EQ(mapping->IncreaseFileIfNeeded(100), base::mmap_file::kMapped);
  EXPECT_EQ(mapping->Size(), 8192u);
}

TEST(MemoryMappingTest, FailuresLogAndReturnNullWithoutCallback) {
  xqt::testing::LogCapture capture;
  xqt::testing::TempDir temp;
  CallbackLog log;
  std::string path = temp.File("no/such/dir/file");
  EXPECT_EQ(Mmap(path, 4096, log.Callback()), nullptr);
  EXPECT_EQ(log.calls, 0);
  auto open_failed =
      xqt::testing::LogLinesContaining(capture, "open file failed: path = " + path + ": ");
  ASSERT_EQ(open_failed.size(), 1u);
  // A captured line starts with its level: failing to open is logged at level 1, the general
  // message after it at level 3.
  EXPECT_EQ(open_failed[0].substr(0, 2), "1 ");
  EXPECT_EQ(xqt::testing::LogLinesContaining(capture, "init mmap failed"),
            std::vector<std::string>{"3 init mmap failed"});
}

TEST(MemoryMappingTest, ASecondMappingOfTheSameFileIsRefused) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("held");
  auto first = Mmap(path, 4096, nullptr);
  ASSERT_NE(first, nullptr);
  // Only one mapping may hold a file at a time, even within one process. Close gives it up, after
  // which the same path can be mapped again.
  EXPECT_EQ(Mmap(path, 4096, nullptr), nullptr);
  first->Close();
  EXPECT_NE(Mmap(path, 4096, nullptr), nullptr);
}

TEST(MemoryMappingTest, FilesBeyond32BitSizesAreRefusedNotTruncated) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("huge");
  // Sparse: takes no disk space. 4 GiB + 4096 would map as 4096 if cut.
  MakeFileOfSize(path, (uint64_t{1} << 32) + 4096);
  xqt::testing::LogCapture capture;
  CallbackLog log;
  EXPECT_EQ(Mmap(path, 4096, log.Callback()), nullptr);
  EXPECT_EQ(log.calls, 0);
  EXPECT_EQ(xqt::testing::LogLinesContaining(capture, "file too large").size(), 1u);
  // The refused file must keep its 4294971296 bytes, neither cut to the requested 4096 nor changed
  // otherwise.
  EXPECT_EQ(FileSize(path), (uint64_t{1} << 32) + 4096);
}

}  // namespace
