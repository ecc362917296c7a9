/*
 * Runs a directory cleaner on real temporary directories and checks which entries it removes. For
 * each entry found, the delegate may order its removal, keep it or leave it a candidate;
 * candidates are then removed in order, oldest first by default, until their total size fits the
 * cap. CleanRecorder plays the delegate and collects the results on the io looper, so a test waits
 * for its latch before reading them. The recorder is passed as a raw pointer and must outlive the
 * clean.
 */
#include "xqt/file/dir_cleaner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/file/file_job_fixture.h"
#include "tests/support/latch.h"
#include "tests/support/temp_dir.h"

namespace base::file {
namespace {

namespace fs = std::filesystem;
using xqt::testing::FileJobTest;
using xqt::testing::Latch;

// Answers each entry from a table (kCandidate for names not in it) and
// records the end of the clean.
class CleanRecorder : public DirCleaner::Delegate {
 public:
  void OnFileFound(DirCleaner*, const char* name, int kind, int* action) override {
    kinds[name] = kind;
    // A name missing from the table leaves *action as the cleaner set it.
    auto it = actions.find(name);
    if (it != actions.end())
      *action = it->second;
    // Called from inside the notification, after the entry is recorded, so that a test can act on
    // the cleaner in the middle of its scan.
    if (on_found)
      on_found();
  }
  void OnCleanDone(DirCleaner*,
                   std::vector<std::string> removed_names,
                   std::vector<std::string> failed_names) override {
    removed = std::move(removed_names);
    failed = std::move(failed_names);
    // Opened last, so both lists are complete by the time the waiting test reads them.
    done.CountDown();
  }

  std::map<std::string, int> actions;
  std::map<std::string, int> kinds;
  std::function<void()> on_found;
  std::vector<std::string> removed;
  std::vector<std::string> failed;
  Latch done{1};
};

class DirCleanerTest : public FileJobTest {
 protected:
  // A file of `size` bytes, modified `age_s` seconds ago.
  void MakeAged(const std::string& name, size_t size, int age_s) {
    // The file is written first, because writing would set its modification time to now again.
    MakeFile(name, std::string(size, 'x'));
    fs::last_write_time(dir_.File(name),
                        fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }
  // Starts the clean before returning, so callbacks may arrive before the caller has the cleaner
  // in hand. A test whose callback uses the cleaner has to build it by hand.
  std::unique_ptr<DirCleaner> Clean(CleanRecorder& recorder,
                                    uint64_t cap,
                                    DirCleaner::Compare compare = {}) {
    auto request = std::make_unique<DirCleaner::Request>();
    request->directory = dir_.path();
    request->max_total_size = cap;
    request->compare = std::move(compare);
    auto cleaner = CreateDirCleaner(std::move(request), &recorder, io_);
    cleaner->Start();
    return cleaner;
  }
};

TEST_F(DirCleanerTest, RemovesTheOldestUntilTheTotalFitsTheCap) {
  // The default cap, three candidates of 20 MiB: only the oldest goes.
  MakeAged("new", 20 << 20, 10);
  // Created out of age order, so creation order cannot pass for age. The total goes from 60 MiB to
  // 40 MiB with "old" gone, and that fits the default cap.
  MakeAged("old", 20 << 20, 300);
  MakeAged("mid", 20 << 20, 100);
  CleanRecorder recorder;
  auto cleaner = Clean(recorder, DirCleaner::Request().max_total_size);
  ASSERT_TRUE(recorder.done.Wait());
  EXPECT_EQ(recorder.removed, std::vector<std::string>{"old"});
  EXPECT_TRUE(recorder.failed.empty());
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"mid", "new"}));
}

TEST_F(DirCleanerTest, OrderAndCapEdges) {
  struct Case {
    const char* what;
    uint64_t cap;
    bool largest_first;
    std::vector<std::string> removed;
  };
  // a: 10 bytes, b: 20 bytes, both 100 s old; c: 30 bytes, 50 s old; d: 10
  // bytes, 100 s old. Total 70.
  const Case cases[] = {
      {"a total equal to the cap removes nothing", 70, false, {}},
      {"same time: smaller first, then by name", 50, false, {"a", "d"}},
      {"one past the cap removes one", 69, false, {"a"}},
      {"a custom order: largest first", 40, true, {"c"}},
      {"a cap of 0 removes every candidate", 0, false, {"a", "d", "b", "c"}},
  };
  // With a cap of 50, removing a brings 70 down to 60 and removing d brings it to 50, which fits,
  // so b and c stay. With 69 the removal of a is enough. Largest first with a cap of 40 takes only
  // c, since 70 - 30 = 40. With 0 everything goes: the 10-byte a and d by name, then b, and the
  // newer c last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : dir_.List())
      fs::remove(dir_.File(name));
    MakeAged("d", 10, 100);
    MakeAged("b", 20, 100);
    MakeAged("a", 10, 100);
    MakeAged("c", 30, 50);
    // Each MakeAged reads the clock anew, so equal ages still differ by a little. Copying a's
    // exact time to b and d makes a true tie, without which size and name would never decide.
    auto now = fs::last_write_time(dir_.File("a"));
    fs::last_write_time(dir_.File("b"), now);
    fs::last_write_time(dir_.File("d"), now);
    CleanRecorder recorder;
    // Left empty, it selects the cleaner's default order.
    DirCleaner::Compare compare;
    if (c.largest_first)
      compare = [](const DirCleaner::CompareEntity& x, const DirCleaner::CompareEntity& y) {
        return x.size > y.size;
      };
    auto cleaner = Clean(recorder, c.cap, compare);
    ASSERT_TRUE(recorder.done.Wait());
    EXPECT_EQ(recorder.removed, c.removed);
  }
}

TEST_F(DirCleanerTest, MarkedEntriesGoAtOnceAndKeptOnesStay) {
  MakeAged("remove-me", 1, 1);
  MakeAged("keep-me", 1000, 1000);
  std::filesystem::create_directory(dir_.File("sub"));
  CleanRecorder recorder;
  recorder.actions = {{"remove-me", DirCleaner::kRemove},
                      {"keep-me", DirCleaner::kKeep},
                      {"sub", DirCleaner::kRemove}};
  // A cap of 0 would remove every candidate, so "keep-me", the oldest and largest file, survives
  // only through its kKeep mark.
  auto cleaner = Clean(recorder, 0);
  ASSERT_TRUE(recorder.done.Wait());
  EXPECT_EQ(recorder.removed, std::vector<std::string>{"remove-me"});
  // A directory cannot be unlinked.
  EXPECT_EQ(recorder.failed, std::vector<std::string>{"sub"});
  EXPECT_EQ(recorder.kinds["sub"], 2);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"keep-me", "sub"}));
}

TEST_F(DirCleanerTest, ALinkIsRemovedItselfNeverItsTarget) {
  // A link to a big file outside the directory: measured as a link (a few
  // bytes) and unlinked; the target outside stays whole.
  xqt::testing::TempDir outside;
  std::string target = outside.File("precious");
  xqt::testing::WriteText(target, std::string(4096, 'p'));
  ASSERT_EQ(::symlink(target.c_str(), dir_.File("link").c_str()), 0);
  MakeAged("plain", 100, 10);
  CleanRecorder recorder;
  auto cleaner = Clean(recorder, 0);
  ASSERT_TRUE(recorder.done.Wait());
  // Sorted because this test is about what was removed, not in which order.
  std::vector<std::string> removed = recorder.removed;
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"link", "plain"}));
  EXPECT_EQ(recorder.kinds["link"], 3);
  EXPECT_EQ(xqt::testing::ReadFile(target), std::string(4096, 'p'));
}

TEST_F(DirCleanerTest, AnUnreadableDirectoryGivesAnEmptyClean) {
  CleanRecorder recorder;
  auto request = std::make_unique<DirCleaner::Request>();
  request->directory = dir_.File("missing");
  auto cleaner = CreateDirCleaner(std::move(request), &recorder, io_);
  cleaner->Start();
  // The end is reported even when the directory cannot be read, with both lists empty, so a caller
  // waiting for OnCleanDone is not left hanging.
  ASSERT_TRUE(recorder.done.Wait());
  EXPECT_TRUE(recorder.removed.empty());
  EXPECT_TRUE(recorder.failed.empty());
}

TEST_F(DirCleanerTest, StopInsideOnFileFoundEndsWithoutOnCleanDone) {
  MakeAged("a", 10, 10);
  MakeAged("b", 10, 10);
  CleanRecorder recorder;
  // Built by hand instead of with Clean, because on_found runs on the io looper and uses this
  // variable; it must be assigned before Start.
  std::unique_ptr<DirCleaner> cleaner;
  Latch found(1);
  recorder.on_found = [&] {
    cleaner->Stop();
    found.CountDown();
  };
  auto request = std::make_unique<DirCleaner::Request>();
  request->directory = dir_.path();
  // With a cap of 0 both files would go if the clean went on, so finding them still there shows
  // that Stop took effect.
  request->max_total_size = 0;
  cleaner = CreateDirCleaner(std::move(request), &recorder, io_);
  cleaner->Start();
  ASSERT_TRUE(found.Wait());
  // Any further step of the clean would get its turn on the looper here, before the test checks
  // that no end was reported.
  DrainIo();
  DrainIo();
  EXPECT_FALSE(recorder.done.Done());
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace base::file
