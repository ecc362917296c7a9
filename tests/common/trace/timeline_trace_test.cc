/*
 * Drives the timeline trace manager from creating sessions to reporting and forgetting them, and
 * checks each step by the files it leaves. A session logs named nodes in order; progress is saved
 * under root/name/name.dk until the last node or an error hands the session to the report callback
 * and its directory is removed. The fixture tests share one initialized manager, and a recorder
 * whose reports pile up over a test. The later tests plant saved sessions by hand and then call
 * Initialize, because it is that call which reports what is found under the root.
 */
#include "xqt/trace/timeline_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/trace/timeline_trace_codec.h"
#include "common/trace/timeline_trace_manager_impl.h"
#include "tests/common/trace/timeline_trace_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "xqt/dkv/dkv.h"
#include "xqt/utils/file_utils.h"

namespace {

using base::trace::TimelineTraceManagerImpl;
using base::trace::TimelineTraceSession;
using xqt::testing::LogCapture;
using xqt::testing::TempDir;
using xqt::testing::TraceReport;
using xqt::testing::TraceReports;
using Node = base::trace::TimelineTrace::TraceSessionNode;

// Serves for directories as well as files: the tests pass it session directories and links too.
bool Exists(const std::string& path) {
  return util::file::IsFileExist(path);
}

// A manager of its own under a scratch root, with session "s" of nodes a,
// b and c.
class TimelineTraceTest : public ::testing::Test {
 protected:
  // Initialize has to come before the logging: a session logged while the manager has no root
  // writes nothing, and the file checks below would fail.
  void SetUp() override {
    ASSERT_TRUE(manager_->Initialize(root_, reports_.Callback()));
    session_ = manager_->CreateTimelineTrace("s", {"a", "b", "c"});
    ASSERT_TRUE(session_);
  }

  std::string SessionDir() const { return root_ + "/s"; }
  std::string KeyFile() const { return root_ + "/s/s.dk"; }

  TempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialized in the order of
  // declaration.
  const std::string root_ = dir_.File("traces");
  std::shared_ptr<TimelineTraceManagerImpl> manager_ = std::make_shared<TimelineTraceManagerImpl>();
  TraceReports reports_;
  std::shared_ptr<TimelineTraceSession> session_;
};

TEST_F(TimelineTraceTest, LastNodeReportsTheSessionAndRemovesItsDirectory) {
  session_->LogNode("a", 0, {{"k", "v"}});
  // The first node alone is enough to create the store; saving does not wait for the session to
  // end.
  EXPECT_TRUE(Exists(KeyFile()));
  session_->LogNode("b", 0, {});
  EXPECT_TRUE(reports_.all().empty());
  session_->LogNode("c", 0, {});

  ASSERT_EQ(reports_.all().size(), 1u);
  const TraceReport& report = reports_.all()[0];
  EXPECT_EQ(report.session, "s");
  EXPECT_EQ(report.summary.err, 0);
  // The summary is not a node that was logged, so its flag stays false even on success; err is the
  // field that tells the outcome.
  EXPECT_FALSE(report.summary.logged);
  ASSERT_EQ(report.nodes.size(), 3u);
  const char* names[] = {"a", "b", "c"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report.nodes[i].name, names[i]);
    EXPECT_TRUE(report.nodes[i].logged);
    // In these checks state 1 goes with a node logged without error, and state 2 with one logged
    // with an error.
    EXPECT_EQ(report.nodes[i].state, 1);
    EXPECT_GT(report.nodes[i].timestamp, 0u);
  }
  EXPECT_EQ(report.nodes[0].values.at("k"), "v");
  EXPECT_FALSE(Exists(SessionDir()));
}

// The first error ends the session, wherever it is; an error on the last
// node is not success.
TEST_F(TimelineTraceTest, AnErrorReportsItInTheSummary) {
  // The nodes are logged in session order starting at a, which the index checks below depend on,
  // and just the final entry of a row may carry an error.
  struct Case {
    std::vector<std::pair<std::string, int>> logged;
    int summary_err;
  };
  const std::vector<Case> cases = {
      {{{"a", 0}, {"b", 5}}, 5},
      {{{"a", 0}, {"b", 0}, {"c", 9}}, 9},
      {{{"a", -3}}, -3},
  };
  size_t expected_reports = 0;
  // The rows run on the same session object, so each one also shows that the session before it was
  // cleared and can be used again.
  for (const Case& c : cases) {
    for (const auto& [name, err] : c.logged)
      session_->LogNode(name, err, {});
    ++expected_reports;
    ASSERT_EQ(reports_.all().size(), expected_reports);
    const TraceReport& report = reports_.all().back();
    EXPECT_EQ(report.summary.err, c.summary_err);
    // The failing node is the last one logged: the first row logs two nodes, so this is nodes[1],
    // b with error 5; the third row logs one, so it is nodes[0], a with error -3.
    EXPECT_EQ(report.nodes[c.logged.size() - 1].state, 2);
    EXPECT_EQ(report.nodes[c.logged.size() - 1].err, c.summary_err);
    // Cleared: the session starts again from new nodes.
    EXPECT_FALSE(Exists(SessionDir()));
  }
}

TEST_F(TimelineTraceTest, LoggingAnEarlierNodeRestartsTheTrail) {
  LogCapture log;
  session_->LogNode("a", 0, {});
  session_->LogNode("b", 0, {});
  // Going back to a drops what was logged from there on: b is forgotten and a is recorded anew.
  session_->LogNode("a", 0, {});
  // Reaching the last node is what completes a session, not having every node logged, so the
  // report goes out with b still unlogged.
  session_->LogNode("c", 0, {});
  ASSERT_EQ(reports_.all().size(), 1u);
  EXPECT_TRUE(reports_.all()[0].nodes[0].logged);
  EXPECT_FALSE(reports_.all()[0].nodes[1].logged);
  EXPECT_TRUE(reports_.all()[0].nodes[2].logged);
  // The gap left at b does not stop the report, but it leaves one log line with the node reached
  // and its index.
  EXPECT_EQ(log.Count(6, "node: c index:2"), 1);
}

TEST_F(TimelineTraceTest, LastNodeFirstIsRecordedAndReportedAtOnce) {
  LogCapture log;
  session_->LogNode("c", 0, {});
  EXPECT_EQ(log.Count(6, "node: c index:2"), 1);
  EXPECT_EQ(log.Count(6, "[s] insert node_name[c], err[0]"), 1);
  ASSERT_EQ(reports_.all().size(), 1u);
  // The skipped nodes keep their slots, so c is still found at index 2.
  EXPECT_FALSE(reports_.all()[0].nodes[0].logged);
  EXPECT_TRUE(reports_.all()[0].nodes[2].logged);
}

TEST_F(TimelineTraceTest, UnknownNodeChangesNothing) {
  LogCapture log;
  session_->LogNode("x", 0, {});
  EXPECT_EQ(log.Count(1, "node: x not exit"), 1);
  // The name is turned down before anything is saved; not even the session directory appears.
  EXPECT_FALSE(Exists(SessionDir()));
  EXPECT_TRUE(reports_.all().empty());
}

TEST_F(TimelineTraceTest, NamesAreLookedUpAndNotRepeated) {
  LogCapture log;
  // A name in use gives null whatever the node list is, and the session already there stays the
  // one that is looked up.
  EXPECT_EQ(manager_->CreateTimelineTrace("s", {"a"}), nullptr);
  EXPECT_EQ(log.Count(1, "timeline trace exist"), 1);
  EXPECT_EQ(manager_->GetTimelineTrace("s"), session_);

  std::shared_ptr<TimelineTraceSession> none = manager_->GetTimelineTrace("none");
  ASSERT_TRUE(none);
  EXPECT_EQ(none, manager_->GetTimelineTrace("other"));
  none->LogNode("a", 5, {});
  EXPECT_TRUE(reports_.all().empty());
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"traces"});
}

TEST_F(TimelineTraceTest, NamesThatWouldLeaveTheRootAreRefused) {
  // The name becomes both a directory and a file name, so separators and dot names could point
  // elsewhere. The last entry is given its length, 3, because a plain literal would end at the
  // zero byte and pass as "a".
  const std::vector<std::string> names = {"",    ".",    "..",    "/",
                                          "a/b", "../x", "..\\x", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_EQ(manager_->CreateTimelineTrace(name, {"a"}), nullptr);
    EXPECT_EQ(log.Count(1, "timeline trace name refused:"), 1);
  }
  // The scratch directory holds the root and nothing beside it, so no refused name left a
  // directory next to the root.
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"traces"});
}

// The held session saves nothing more once forgotten; the name is free.
TEST_F(TimelineTraceTest, RemoveDeletesTheSavedProgress) {
  session_->LogNode("a", 0, {});
  ASSERT_TRUE(Exists(KeyFile()));
  manager_->RemoveTimelineTrace("s");
  EXPECT_FALSE(Exists(SessionDir()));
  // The test still holds the session object, which outlives its removal from the manager; logging
  // to it must not bring the directory back.
  session_->LogNode("b", 0, {});
  EXPECT_FALSE(Exists(SessionDir()));

  std::shared_ptr<TimelineTraceSession> again = manager_->CreateTimelineTrace("s", {"a", "b"});
  ASSERT_TRUE(again);
  again->LogNode("a", 0, {});
  EXPECT_TRUE(Exists(KeyFile()));
}

// 50 bytes of layout around the one value: 1536 bytes (2048 characters)
// are saved, one more byte (2052 characters) is not.
TEST_F(TimelineTraceTest, SessionTextOverTheBoundIsNotSaved) {
  // Base64 writes 4 characters for each 3 bytes begun: 1486 + 50 = 1536 bytes are 512 groups, 2048
  // characters, while 1537 bytes need a 513th group, 2052 characters.
  std::shared_ptr<TimelineTraceSession> big = manager_->CreateTimelineTrace("big", {"a", "b"});
  big->LogNode("a", 0, {{"k", std::string(1486, 'x')}});
  EXPECT_TRUE(Exists(root_ + "/big/big.dk"));
  LogCapture log;
  // Logging a again starts the trail over with the longer value. The save is refused, and the text
  // stored before it stays as it was.
  big->LogNode("a", 0, {{"k", std::string(1487, 'x')}});
  EXPECT_EQ(log.Count(1, "data len:2052"), 1);

  // What was saved last is what a later manager reports.
  big.reset();
  // The sessions and the old manager are let go before the new one reads the root, so the report
  // below comes from the disk and not from objects in memory. Session "s" has logged nothing and
  // adds no report.
  session_.reset();
  manager_ = std::make_shared<TimelineTraceManagerImpl>();
  TraceReports later;
  ASSERT_TRUE(manager_->Initialize(root_, later.Callback()));
  ASSERT_EQ(later.all().size(), 1u);
  EXPECT_EQ(later.all()[0].session, "big");
  EXPECT_EQ(later.all()[0].nodes[0].values.at("k").size(), 1486u);
  EXPECT_FALSE(Exists(root_ + "/big"));
}

// Writes a session store as an earlier process would have left it.
void PlantSavedSession(const std::string& dir, const std::string& name, const std::string& text) {
  util::file::EnsureDirExist(dir);
  // The file named after its directory, version 1 and the key "content" have to match what the
  // manager looks for; if either side changes alone, planted sessions are no longer reported.
  auto store = base::dkv::DKV::Create(util::file::MakeFilePath(dir, name),
                                      base::dkv::DKVVersionConfig::ClearIncompatibleVersionData(1));
  // A failed assertion here leaves this helper only; the calling test goes on and fails at its own
  // checks.
  ASSERT_TRUE(store);
  store->SetString("content", text, base::dkv::kString2048);
}

TEST(TimelineTraceInitializeTest, ReportsOnlyItsOwnSessionDirectoriesAndFollowsNoLink) {
  TempDir dir;
  const std::string root = dir.File("traces");
  Node a;
  a.name = "a";
  a.logged = true;
  a.state = 1;
  // Node a is done and b is a default node, which makes this an unfinished session, like one cut
  // short after its first node.
  PlantSavedSession(root + "/s", "s", base::trace::EncodeSession("s", {"a", "b"}, {a, Node()}));
  // Not sessions: another directory, a directory without the store's files,
  // a file named like one, and a link to a session-like directory outside.
  util::file::EnsureDirExist(root + "/other/sub");
  xqt::testing::WriteText(root + "/other/keep.txt", "keep");
  util::file::MakeDir(root + "/t");
  xqt::testing::WriteText(root + "/t/x.txt", "keep");
  xqt::testing::WriteText(root + "/u.dk", "keep");
  // The target is a complete session in its own right, so the link is the one thing that keeps it
  // from being reported.
  PlantSavedSession(dir.File("outside/link"), "link",
                    base::trace::EncodeSession("link", {"a"}, {a}));
  ASSERT_EQ(util::file::SymLink(dir.File("outside/link"), root + "/link"), 0);

  TraceReports reports;
  TimelineTraceManagerImpl manager;
  ASSERT_TRUE(manager.Initialize(root, reports.Callback()));
  ASSERT_EQ(reports.all().size(), 1u);
  EXPECT_EQ(reports.all()[0].session, "s");
  ASSERT_EQ(reports.all()[0].nodes.size(), 2u);
  EXPECT_TRUE(reports.all()[0].nodes[0].logged);
  EXPECT_FALSE(reports.all()[0].nodes[1].logged);
  // A session that has been reported is removed, so the next start does not report it again; what
  // was not taken for a session stays below.
  EXPECT_FALSE(Exists(root + "/s"));
  EXPECT_EQ(xqt::testing::ReadFile(root + "/other/keep.txt"), "keep");
  EXPECT_TRUE(util::file::IsDirectory(root + "/other/sub"));
  EXPECT_EQ(xqt::testing::ReadFile(root + "/t/x.txt"), "keep");
  EXPECT_EQ(xqt::testing::ReadFile(root + "/u.dk"), "keep");
  EXPECT_TRUE(Exists(dir.File("outside/link/link.dk")));
  EXPECT_TRUE(Exists(root + "/link"));

  // Later calls change nothing.
  PlantSavedSession(root + "/s2", "s2", base::trace::EncodeSession("s2", {"a"}, {a}));
  // A call after a successful one returns true but takes up neither the new root nor newly planted
  // sessions: s2 stays on disk unreported.
  EXPECT_TRUE(manager.Initialize(dir.path(), reports.Callback()));
  EXPECT_EQ(reports.all().size(), 1u);
  EXPECT_TRUE(Exists(root + "/s2/s2.dk"));
}

TEST(TimelineTraceInitializeTest, DamagedSavedTextIsReportedEmptyAndRemoved) {
  TempDir dir;
  const std::string root = dir.File("traces");
  // The space and the exclamation mark are outside the base64 alphabet, so decoding fails before
  // there is a session to read.
  PlantSavedSession(root + "/s", "s", "not base64!");
  TraceReports reports;
  LogCapture log;
  TimelineTraceManagerImpl manager;
  ASSERT_TRUE(manager.Initialize(root, reports.Callback()));
  ASSERT_EQ(reports.all().size(), 1u);
  // The session name in a report comes from the saved text, not from the directory: the log line
  // can still say s, but the report has nothing to name.
  EXPECT_EQ(reports.all()[0].session, "");
  EXPECT_TRUE(reports.all()[0].nodes.empty());
  EXPECT_EQ(log.Count(3, "saved timeline trace s unreadable: not base64"), 1);
  // Unreadable text is removed like a reported session, so it does not come up again at each
  // start.
  EXPECT_FALSE(Exists(root + "/s"));
}

// An empty callback is none: nothing is reported, completion that needs a
// callback saves instead, and sessions saved earlier are kept for a
// process that can report them.
TEST(TimelineTraceInitializeTest, EmptyCallbackCountsAsNone) {
  TempDir dir;
  const std::string root = dir.File("traces");
  Node a;
  a.name = "a";
  a.logged = true;
  a.state = 1;
  PlantSavedSession(root + "/old", "old",
                    base::trace::EncodeSession("old", {"a", "b"}, {a, Node()}));
  TimelineTraceManagerImpl manager;
  ASSERT_TRUE(manager.Initialize(root, base::trace::TimelineTrace::ReportCallback()));
  EXPECT_TRUE(Exists(root + "/old/old.dk"));

  std::shared_ptr<TimelineTraceSession> session = manager.CreateTimelineTrace("s", {"a"});
  // With a single node, a is also the last, so this would complete the session; without a callback
  // it is saved instead, for a later process to report.
  session->LogNode("a", 0, {});
  EXPECT_TRUE(Exists(root + "/s/s.dk"));
  // An error clears the saved progress even with nobody to report it to.
  session->LogNode("a", 4, {});
  EXPECT_FALSE(Exists(root + "/s"));
}

// Before Initialize there is no root: nothing is written anywhere, the
// current directory included.
TEST(TimelineTraceInitializeTest, NothingIsSavedBeforeInitialize) {
  TempDir dir;
  // A save without a root could end up as a relative path; with the scratch directory as the
  // current one, such a write would show in dir.List().
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  TimelineTraceManagerImpl manager;
  std::shared_ptr<TimelineTraceSession> session = manager.CreateTimelineTrace("s", {"a", "b"});
  ASSERT_TRUE(session);
  session->LogNode("a", 0, {});
  EXPECT_TRUE(dir.List().empty());

  LogCapture log;
  // A refused root leaves the manager uninitialized, so the next call still counts, unlike a call
  // made after a successful one.
  EXPECT_FALSE(manager.Initialize("", base::trace::TimelineTrace::ReportCallback()));
  EXPECT_EQ(log.Count(1, "timeline trace root is empty"), 1);
  EXPECT_TRUE(manager.Initialize(dir.File("traces"), base::trace::TimelineTrace::ReportCallback()));
  // A session made before Initialize stays usable afterwards, and what it writes now goes under
  // the root.
  session->LogNode("a", 0, {});
  EXPECT_EQ(dir.List(), std::vector<std::string>{"traces"});
}

TEST(TimelineTraceInitializeTest, GetInstanceIsOneManager) {
  base::trace::TimelineTrace* first = base::trace::TimelineTrace::GetInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, base::trace::TimelineTrace::GetInstance());
}

}  // namespace
