/*
 * Tests starting and listing processes, reading the tracer's process id from status text, and
 * named mutexes. Spawned programs run detached, so their effect is awaited by polling. A named
 * mutex is held by the object that Create returns and is freed when that object is destroyed,
 * while NamedMutexExists only asks.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <algorithm>
#include <string>

#include "platform/debug_output.h"
#include "platform/device_facts.h"
#include "platform/named_mutex.h"
#include "tests/support/eventually.h"
#include "tests/support/require_program.h"
#include "tests/support/temp_dir.h"
#include "xqt/utils/file_utils.h"

namespace xqt::platform {
namespace {

TEST(ProcessTest, SpawnHandsEachArgumentOverWholeWithoutAShell) {
  xqt::testing::TempDir dir;
  // Every character here means something to a shell.
  std::string name = dir.path() + "/a b;$(false)'\"*|&>c";
  XQT_REQUIRE_PROGRAM(touch, "touch");
  ASSERT_EQ(SpawnDetached({touch, {name}}), 0);
  EXPECT_TRUE(xqt::testing::Eventually([&] { return util::file::IsFileExist(name); }));
  // A shell would have split the name at its blank and touched this file instead.
  EXPECT_FALSE(util::file::IsFileExist(dir.path() + "/a"));
  EXPECT_EQ(SpawnDetached({"no-such-program-xqt", {}}), UV_ENOENT);
}

TEST(ProcessTest, TheRunningTestIsListedByItsImageName) {
  std::string self = MainModulePath();
  // Keeps what follows the last slash, since the process list holds bare image names without
  // directories.
  std::string image = self.substr(self.find_last_of('/') + 1);
  std::vector<std::string> names = RunningProcessImageNames();
  EXPECT_NE(std::find(names.begin(), names.end(), image), names.end()) << image;
  for (const std::string& name : names)
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
}

TEST(ProcessTest, TracerPidLine) {
  struct Case {
    const char* status;
    std::optional<long> tracer;
  } cases[] = {
      {"Name:\tx\nTracerPid:\t0\nUid:\t1\n", 0L},
      {"Name:\tx\nTracerPid:\t4321\n", 4321L},
      {"TracerPid:   77", 77L},
      {"Name:\tx\n", std::nullopt},
      {"TracerPid:\n", std::nullopt},
      {"TracerPid:\t12a\n", std::nullopt},
      {"TracerPid:\t12345678901\n", std::nullopt},
      {"XTracerPid:\t5\n", std::nullopt},
  };
  // The label must start a line and the rest of that line must be one number. 12345678901 is
  // refused although a 64-bit long could hold it.
  for (const Case& c : cases)
    EXPECT_EQ(ParseTracerPid(c.status), c.tracer) << c.status;
}

TEST(NamedMutexTest, ANameIsHeldWhileItsHolderLives) {
  EXPECT_FALSE(NamedMutexExists("xqt-test-mutex"));
  // Starts nonzero to show that a successful Create resets it.
  int error = 1;
  auto held = NamedMutex::Create("xqt-test-mutex", &error);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(error, 0);
  // Asking does not take it, however often.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(NamedMutexExists("xqt-test-mutex"));
  // Refused even to the process that already holds the name.
  EXPECT_EQ(NamedMutex::Create("xqt-test-mutex", &error), nullptr);
  EXPECT_EQ(error, UV_EEXIST);
  EXPECT_FALSE(NamedMutexExists("xqt-test-mutex2"));
  held.reset();
  EXPECT_FALSE(NamedMutexExists("xqt-test-mutex"));
}

TEST(NamedMutexTest, NamesAreBounded) {
  int error = 0;
  std::string longest(kMaxNamedMutexNameLength, 'n');
  auto held = NamedMutex::Create(longest, &error);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(NamedMutexExists(longest));
  // One character over the limit is an error and is not cut down to the name already held, which
  // would have given UV_EEXIST.
  EXPECT_EQ(NamedMutex::Create(longest + "n", &error), nullptr);
  EXPECT_EQ(error, UV_ENAMETOOLONG);
  EXPECT_FALSE(NamedMutexExists(longest + "n"));
  EXPECT_EQ(NamedMutex::Create("", &error), nullptr);
  EXPECT_EQ(error, UV_EINVAL);
  EXPECT_FALSE(NamedMutexExists(""));
}

}  // namespace
}  // namespace xqt::platform
