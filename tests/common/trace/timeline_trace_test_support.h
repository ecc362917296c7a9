// What the timeline trace tests share: a recording report callback.
#ifndef XQT_TESTS_COMMON_TRACE_TIMELINE_TRACE_TEST_SUPPORT_H_
#define XQT_TESTS_COMMON_TRACE_TIMELINE_TRACE_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "xqt/trace/timeline_trace.h"

namespace xqt::testing {

struct TraceReport {
  std::string session;
  base::trace::TimelineTrace::TraceSessionNode summary;
  std::vector<base::trace::TimelineTrace::TraceSessionNode> nodes;
};

// Collects every report; the callback may outlive the recorder's owner.
class TraceReports {
 public:
  base::trace::TimelineTrace::ReportCallback Callback() {
    std::shared_ptr<std::vector<TraceReport>> reports = reports_;
    return [reports](const std::string& session,
                     const base::trace::TimelineTrace::TraceSessionNode& summary,
                     const std::vector<base::trace::TimelineTrace::TraceSessionNode>& nodes) {
      reports->push_back({session, summary, nodes});
    };
  }
  const std::vector<TraceReport>& all() const { return *reports_; }

 private:
  std::shared_ptr<std::vector<TraceReport>> reports_ = std::make_shared<std::vector<TraceReport>>();
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_COMMON_TRACE_TIMELINE_TRACE_TEST_SUPPORT_H_
