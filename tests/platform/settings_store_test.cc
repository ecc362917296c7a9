/*
 * Checks the settings store through its free functions: how paths match, the size limit on reads,
 * access modes and watches. The tests work on one store that they all share. Each seeds it with
 * SetSettingsString, which also makes the key, opens that key, and checks the results, which are 0
 * or a libuv error code. The fixture resets the store after each test.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <string>

namespace xqt::platform {
namespace {

class SettingsStoreTest : public ::testing::Test {
 protected:
  // Several tests use the key "k", so what one leaves behind must not reach the next.
  void TearDown() override { ResetSettings(); }
};

TEST_F(SettingsStoreTest, PathsIgnoreCaseAndATrailingSeparator) {
  SetSettingsString("Software\\Vendor\\App", "Value", "on");
  auto key = OpenSettingsKey("SOFTWARE\\vendor\\app\\", SettingsAccess::kRead);
  ASSERT_TRUE(key.has_value());
  std::string value;
  EXPECT_EQ(ReadSettingsString(*key, "VALUE", 16, &value), 0);
  EXPECT_EQ(value, "on");
  // The keys above are made too; a sibling is not.
  EXPECT_TRUE(OpenSettingsKey("software\\vendor", SettingsAccess::kRead));
  EXPECT_FALSE(OpenSettingsKey("software\\vendor\\ap", SettingsAccess::kRead));
  auto parent = OpenSettingsKey("software\\vendor", SettingsAccess::kRead);
  EXPECT_TRUE(OpenSettingsSubkey(*parent, "APP", SettingsAccess::kRead));
  EXPECT_EQ(ReadSettingsString(*key, "missing", 16, &value), UV_ENOENT);
}

TEST_F(SettingsStoreTest, AValueThatDoesNotFitIsNotReadAndLeavesTheBuffer) {
  // The reads below pass a size of 16, with which 15 bytes fit and 16 do not.
  SetSettingsString("k", "fits", std::string(15, 'a'));
  SetSettingsString("k", "long", std::string(16, 'b'));  // one byte over
  auto key = OpenSettingsKey("k", SettingsAccess::kRead);
  std::string value = "kept";
  EXPECT_EQ(ReadSettingsString(*key, "long", 16, &value), UV_E2BIG);
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(ReadSettingsString(*key, "fits", 16, &value), 0);
  EXPECT_EQ(value, std::string(15, 'a'));
}

TEST_F(SettingsStoreTest, AKeyOpenedForReadingRefusesWrites) {
  SetSettingsString("k", "v", "1");
  auto reading = OpenSettingsKey("k", SettingsAccess::kRead);
  EXPECT_EQ(WriteSettingsString(*reading, "v", "2"), UV_EACCES);
  auto writing = OpenSettingsKey("k", SettingsAccess::kReadWrite);
  EXPECT_EQ(WriteSettingsString(*writing, "v", "3"), 0);
  std::string value;
  EXPECT_EQ(ReadSettingsString(*reading, "v", 16, &value), 0);
  EXPECT_EQ(value, "3");
  RemoveSettingsKey("k");
  // The handle is still there after its key is removed, but a write through it reports UV_ENOENT.
  EXPECT_EQ(WriteSettingsString(*writing, "v", "4"), UV_ENOENT);
}

TEST_F(SettingsStoreTest, WritesWakeTheWatchesAtAndAboveTheirKey) {
  SetSettingsString("root\\watched", "v", "0");
  SetSettingsString("root\\other", "v", "0");
  std::atomic<int> woken{0};
  auto watched = OpenSettingsKey("root\\watched", SettingsAccess::kRead);
  uint64_t id = WatchSettings(*watched, [&] { ++woken; });
  EXPECT_NE(id, 0u);
  SetSettingsString("root\\watched", "v", "1");
  SetSettingsString("ROOT\\Watched\\below", "v", "1");
  // Nothing waits before the count is read, so the callbacks must have run by the time a write
  // returns. One write was at the watched key and one below it, which makes 2.
  EXPECT_EQ(woken.load(), 2);
  SetSettingsString("root\\other", "v", "1");
  SetSettingsString("root\\watchedness", "v", "1");  // a name that only begins alike
  EXPECT_EQ(woken.load(), 2);
  RemoveSettingsKey("root\\watched\\below");
  EXPECT_EQ(woken.load(), 3);
  // The callback refers to the local `woken`, so the watch has to end before the test does.
  UnwatchSettings(id);
  SetSettingsString("root\\watched", "v", "2");
  EXPECT_EQ(woken.load(), 3);
}

}  // namespace
}  // namespace xqt::platform
