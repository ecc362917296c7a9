// A session a process left unfinished is reported by the next process.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/trace/timeline_trace_test_support.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "xqt/trace/timeline_trace.h"
#include "xqt/utils/file_utils.h"

namespace {

TEST(TimelineTraceRestartTest, NextProcessReportsWhatTheFirstLeft) {
  xqt::testing::TempDir dir;
  const std::string root = dir.File("traces");
  // The exit status carries the child's own checks: 3 if it was handed a report, 4 if it got no
  // session, and 0 once a and b are logged.
  ASSERT_EQ(xqt::testing::RunProgram({XQT_TRACE_RESTART_CHILD, root}), 0);
  ASSERT_TRUE(util::file::IsDirectory(root + "/s"));

  xqt::testing::TraceReports reports;
  ASSERT_TRUE(base::trace::TimelineTrace::GetInstance()->Initialize(root, reports.Callback()));

  ASSERT_EQ(reports.all().size(), 1u);
  const xqt::testing::TraceReport& report = reports.all()[0];
  EXPECT_EQ(report.session, "s");
  EXPECT_EQ(report.summary.err, 0);
  EXPECT_FALSE(report.summary.logged);
  ASSERT_EQ(report.nodes.size(), 3u);
  EXPECT_EQ(report.nodes[0].name, "a");
  EXPECT_TRUE(report.nodes[0].logged);
  EXPECT_EQ(report.nodes[0].state, 1);
  // The time of logging does not come back: node a reads 0 here, while a report made by the
  // process that logged it carries a value above 0.
  EXPECT_EQ(report.nodes[0].timestamp, 0u);
  EXPECT_EQ(report.nodes[0].values.at("host"), "example.org");
  EXPECT_EQ(report.nodes[1].name, "b");
  EXPECT_TRUE(report.nodes[1].logged);
  EXPECT_FALSE(report.nodes[2].logged);
  // Node c was not logged, so its slot comes back as a default node without even a name; its
  // position alone tells which node it is.
  EXPECT_EQ(report.nodes[2].name, "");
  EXPECT_FALSE(util::file::IsFileExist(root + "/s"));
}

}  // namespace
