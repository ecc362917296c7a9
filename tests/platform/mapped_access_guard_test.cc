#include "platform/mapped_access_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/file_mapping.h"
#include "tests/support/temp_dir.h"

namespace {

using xqt::platform::RunMappedAccess;

constexpr size_t kSize = 3 * 4096;

// A file mapped whole, which the test then cuts as another process could.
class CutMapping {
 public:
  explicit CutMapping(const std::string& path) {
    uint64_t size = 0;
    fd_ = xqt::platform::OpenExclusiveFile(path, &size);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(xqt::platform::ResizeFile(fd_, size, kSize), 0);
    EXPECT_EQ(xqt::platform::MapFile(fd_, kSize, &view_), 0);
  }
  ~CutMapping() {
    xqt::platform::UnmapFile(view_, kSize);
    xqt::platform::CloseExclusiveFile(fd_);
  }
  // Keeps the first page only.
  void Cut() { ASSERT_EQ(::ftruncate(fd_, 4096), 0); }
  char* view() const { return static_cast<char*>(view_); }

 private:
  int fd_ = -1;
  void* view_ = nullptr;
};

TEST(MappedAccessGuardTest, BusErrorInTheRangeEndsTheAccessNotTheProcess) {
  xqt::testing::TempDir temp;
  CutMapping mapping(temp.File("m"));
  char* view = mapping.view();
  const std::string text(2 * 4096, 'x');
  auto write_all = [&] { std::memcpy(view, text.data(), text.size()); };
  EXPECT_TRUE(RunMappedAccess(view, kSize, write_all));

  mapping.Cut();
  char copy[16] = {};
  auto read_first = [&] { std::memcpy(copy, view + 4080, sizeof(copy)); };
  EXPECT_TRUE(RunMappedAccess(view, kSize, read_first));  // still in the file
  EXPECT_EQ(std::string(copy, sizeof(copy)), std::string(16, 'x'));
  for (int i = 0; i < 3; ++i) {  // again and again: the handler stays
    auto read_cut = [&] { std::memcpy(copy, view + 4090, sizeof(copy)); };
    EXPECT_FALSE(RunMappedAccess(view, kSize, read_cut));
    auto write_cut = [&] { view[2 * 4096] = 'y'; };
    EXPECT_FALSE(RunMappedAccess(view, kSize, write_cut));
  }

  // Nested guards: the inner range that holds the address takes the fault,
  // and the outer access goes on.
  bool inner = true;
  int after = 0;
  auto outer = [&] {
    auto cut = [&] { view[4096] = 'z'; };
    inner = RunMappedAccess(view + 4096, 4096, cut);
    after = 1;
  };
  EXPECT_TRUE(RunMappedAccess(view, kSize, outer));
  EXPECT_FALSE(inner);
  EXPECT_EQ(after, 1);

  // Each thread has its own guard.
  bool on_thread = true;
  std::thread other([&] {
    auto cut = [&] { view[5000] = 'w'; };
    on_thread = RunMappedAccess(view, kSize, cut);
  });
  other.join();
  EXPECT_FALSE(on_thread);
}

void ExitWith42(int) {
  _exit(42);
}

// A bus error outside the guarded range reaches the handler installed
// before: each death test re-runs in a fresh process, whose first guarded
// access installs the guard over the test's own handler.
TEST(MappedAccessGuardDeathTest, BusErrorsElsewhereGoToThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto fault_outside = [] {
    signal(SIGBUS, &ExitWith42);
    xqt::testing::TempDir temp;
    CutMapping guarded(temp.File("a"));
    CutMapping other(temp.File("b"));
    other.Cut();
    char* elsewhere = other.view() + 8192;
    auto touch_other = [&] { *elsewhere = 'x'; };
    RunMappedAccess(guarded.view(), kSize, touch_other);
    _exit(0);
  };
  EXPECT_EXIT(fault_outside(), ::testing::ExitedWithCode(42), "");

  auto fault_unguarded = [] {
    signal(SIGBUS, &ExitWith42);
    xqt::testing::TempDir temp;
    CutMapping mapping(temp.File("a"));
    auto nothing = [] {};
    RunMappedAccess(mapping.view(), kSize, nothing);  // installs the guard
    mapping.Cut();
    mapping.view()[8192] = 'x';
    _exit(0);
  };
  EXPECT_EXIT(fault_unguarded(), ::testing::ExitedWithCode(42), "");
}

}  // namespace
