/*
 * Copies a small source tree with a directory copier and checks the files that result and the
 * notifications sent on the way. A run reports a begin, one progress per file and an end, on the
 * callback looper if one is given and otherwise on the looper that does the work. CopyRecorder
 * turns each notification into a short string, so a whole run can be compared as one list. Links
 * to a directory outside both trees show whether the copier ever follows one, when reading or when
 * writing.
 */
#include "xqt/file/dir_copyer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/file/file_job_fixture.h"
#include "tests/support/latch.h"
#include "tests/support/temp_dir.h"
#include "xqt/threading/looper_thread.h"

namespace base::file {
namespace {

namespace fs = std::filesystem;
using base::threading::LooperThread;
using xqt::testing::FileJobTest;
using xqt::testing::Latch;
using xqt::testing::TreeOf;

// Records every notification and the looper it came on.
class CopyRecorder : public DirCopyer::Delegate {
 public:
  explicit CopyRecorder(std::shared_ptr<base::threading::Looper> expected)
      : expected_(std::move(expected)) {}

  void OnDirCopyBegin() override { Record("begin"); }
  // The paths are left out of the event, so tests that compare events do not depend on the order
  // in which files are copied.
  void OnDirCopyProgress(const std::string& src,
                         const std::string& dst,
                         unsigned int total,
                         unsigned int done,
                         bool ok) override {
    Record("progress " + std::to_string(done) + "/" + std::to_string(total) +
           (ok ? " ok" : " failed"));
    // Record has released the mutex by now, so the hook may call events() or stop the copier
    // without a deadlock.
    if (on_progress)
      on_progress();
  }
  void OnDirCopyEnd(const DirCopyer::Response& r) override {
    // Gives error, total, done and the destination, for example "end 0 4 4 " followed by the path.
    Record("end " + std::to_string(r.error) + " " + std::to_string(r.total) + " " +
           std::to_string(r.done) + " " + r.dst_dir);
    ended.CountDown();
  }

  // Returns a copy under the lock, as the copier may still be recording on its looper.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

  std::function<void()> on_progress;
  Latch ended{1};
  bool on_expected_looper = true;

 private:
  void Record(std::string event) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The flag is only ever cleared, so one notification on a wrong looper is enough to fail the
    // test that checks it.
    if (!LooperThread::IsCurrentLooper(expected_))
      on_expected_looper = false;
    events_.push_back(std::move(event));
  }

  std::shared_ptr<base::threading::Looper> expected_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class DirCopyerTest : public FileJobTest {
 protected:
  void SetUp() override {
    FileJobTest::SetUp();
    src_ = dir_.File("src");
    dst_ = dir_.File("dst");
    // Of these five files the copier counts four, since it leaves out the empty one. That is the 4
    // in the expected events: a.txt, b.log, sub/c.txt and sub/a.TXT.
    MakeFile("src/a.txt", "alpha");
    MakeFile("src/b.log", "bravo");
    MakeFile("src/sub/c.txt", xqt::testing::RandomBytes(100000));
    MakeFile("src/sub/a.TXT", "upper");
    MakeFile("src/empty.txt", "");
    xqt::testing::WriteText(outside_.File("keep.txt"), "untouched");
    // Both links lead outside the source tree, so following one would bring keep.txt into the copy
    // and be noticed.
    ASSERT_EQ(::symlink(outside_.File("keep.txt").c_str(), (src_ + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.path().c_str(), (src_ + "/linkdir").c_str()), 0);
  }

  // Reads src_ and dst_ at the time of the call, so a test can point them elsewhere first. The
  // recorder is passed by address and must outlive the run.
  std::unique_ptr<DirCopyer> Copy(CopyRecorder& recorder,
                                  std::unordered_set<std::string> extensions = {},
                                  bool recursive = true,
                                  std::shared_ptr<base::threading::Looper> callback = nullptr) {
    auto request = std::make_unique<DirCopyer::Request>();
    request->src_dir = src_;
    request->dst_dir = dst_;
    request->extensions = std::move(extensions);
    request->recursive = recursive;
    auto copyer = CreateDirCopyer(std::move(request), &recorder, io_, std::move(callback));
    copyer->Start();
    return copyer;
  }

  std::string src_;
  std::string dst_;
  xqt::testing::TempDir outside_;
};

TEST_F(DirCopyerTest, CopiesTheTreeWithProgressOnTheCallbackLooper) {
  auto callback = LooperThread::WorkerLooper();
  CopyRecorder recorder(callback);
  auto copyer = Copy(recorder, {}, true, callback);
  ASSERT_TRUE(recorder.ended.Wait());
  EXPECT_EQ(recorder.events(),
            (std::vector<std::string>{"begin", "progress 1/4 ok", "progress 2/4 ok",
                                      "progress 3/4 ok", "progress 4/4 ok", "end 0 4 4 " + dst_}));
  EXPECT_TRUE(recorder.on_expected_looper);
  // Exact contents; links, and empty files, are left out.
  std::map<std::string, std::string> expected = TreeOf(src_);
  expected.erase("link.txt");
  expected.erase("empty.txt");
  expected.erase("linkdir");
  // Comparing whole trees checks names and contents together and also catches files that should
  // not be there.
  EXPECT_EQ(TreeOf(dst_), expected);
}

TEST_F(DirCopyerTest, ExtensionsAndDepth) {
  struct Case {
    const char* what;
    std::unordered_set<std::string> extensions;
    bool recursive;
    std::vector<std::string> copied;
  };
  // Extensions are given without the dot, and an empty set takes every file. In the last case
  // "TXT" matches only sub/a.TXT, which lies below the top directory, so b.log is all that is
  // copied.
  const Case cases[] = {
      {"txt only, case-sensitive", {"txt"}, true, {"a.txt", "sub/c.txt"}},
      {"top directory only", {}, false, {"a.txt", "b.log"}},
      {"two extensions, top only", {"log", "TXT"}, false, {"b.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case copied, which would otherwise be counted for this one.
    fs::remove_all(dst_);
    CopyRecorder recorder(io_);
    auto copyer = Copy(recorder, c.extensions, c.recursive);
    ASSERT_TRUE(recorder.ended.Wait());
    std::vector<std::string> copied;
    for (const auto& [name, content] : TreeOf(dst_))
      copied.push_back(name);
    EXPECT_EQ(copied, c.copied);
    EXPECT_TRUE(recorder.on_expected_looper);  // no callback looper: the work looper
  }
}

TEST_F(DirCopyerTest, LinksPlantedAtTheDestinationAreNotFollowed) {
  fs::create_directories(dst_);
  // An existing file is overwritten; a link at a target is replaced; a
  // directory link is not entered.
  xqt::testing::WriteText(dst_ + "/b.log", "old");
  ASSERT_EQ(::symlink(outside_.File("keep.txt").c_str(), (dst_ + "/a.txt").c_str()), 0);
  // Makes dst/sub lead out of the destination. The copies of sub/c.txt and sub/a.TXT must fail
  // rather than land in the outside directory.
  ASSERT_EQ(::symlink(outside_.path().c_str(), (dst_ + "/sub").c_str()), 0);
  // A link also sits at the name of b.log with ".xqt-part" added. Writing through it would
  // overwrite keep.txt, so the checks below want the link gone, b.log correct and keep.txt
  // unchanged.
  ASSERT_EQ(::symlink(outside_.File("keep.txt").c_str(), (dst_ + "/b.log.xqt-part").c_str()), 0);
  CopyRecorder recorder(io_);
  auto copyer = Copy(recorder);
  ASSERT_TRUE(recorder.ended.Wait());
  EXPECT_EQ(xqt::testing::ReadFile(dst_ + "/a.txt"), "alpha");
  EXPECT_FALSE(fs::is_symlink(dst_ + "/a.txt"));
  EXPECT_EQ(xqt::testing::ReadFile(dst_ + "/b.log"), "bravo");
  EXPECT_FALSE(fs::exists(dst_ + "/b.log.xqt-part"));
  // Still the single file: nothing was written through the directory link.
  EXPECT_EQ(outside_.List(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(xqt::testing::ReadFile(outside_.File("keep.txt")), "untouched");
  // The two files behind the directory link failed and were counted.
  std::vector<std::string> events = recorder.events();
  int failed = 0;
  for (const std::string& event : events)
    failed += event.find("failed") != std::string::npos;
  EXPECT_EQ(failed, 2);
  // A failed file still counts as done, so the end reports 4 of 4 with error 0. Failures show only
  // in the progress events.
  EXPECT_EQ(events.back(), "end 0 4 4 " + dst_);
}

TEST_F(DirCopyerTest, AnUnreadableSourceGivesAnEmptyRun) {
  // Changed before Copy reads it. A missing source is not reported as an error: begin and end
  // still come, with a total of 0.
  src_ = dir_.File("missing");
  CopyRecorder recorder(io_);
  auto copyer = Copy(recorder);
  ASSERT_TRUE(recorder.ended.Wait());
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"begin", "end 0 0 0 " + dst_}));
}

TEST_F(DirCopyerTest, StopDuringCopyingEndsTheRun) {
  CopyRecorder recorder(io_);
  // Not built with Copy, which starts the run before it returns. The hook uses this variable on
  // the io looper, so it must be assigned before Start.
  std::unique_ptr<DirCopyer> copyer;
  Latch stopped(1);
  recorder.on_progress = [&] {
    copyer->Stop();
    stopped.CountDown();
  };
  auto request = std::make_unique<DirCopyer::Request>();
  request->src_dir = src_;
  request->dst_dir = dst_;
  copyer = CreateDirCopyer(std::move(request), &recorder, io_, nullptr);
  copyer->Start();
  ASSERT_TRUE(stopped.Wait());
  // Gives a run that had not stopped the turns it needs to report more. The expected list ends
  // after the first file, so Stop also suppresses the end notification.
  DrainIo();
  DrainIo();
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"begin", "progress 1/4 ok"}));
}

}  // namespace
}  // namespace base::file
