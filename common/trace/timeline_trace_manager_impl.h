// The process-wide manager of timeline trace sessions.
#ifndef XQT_COMMON_TRACE_TIMELINE_TRACE_MANAGER_IMPL_H_
#define XQT_COMMON_TRACE_TIMELINE_TRACE_MANAGER_IMPL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/trace/timeline_trace_impl.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/trace/timeline_trace.h"

namespace base::trace {

// Keeps the sessions by name and the root they save under; see
// TimelineTrace for the contract. Tests make their own; the process has
// one from TimelineTrace::GetInstance. One thread, no locks.
class TimelineTraceManagerImpl
    : public TimelineTrace,
      public base::support_weak_shared_from_this<TimelineTraceManagerImpl> {
 public:
  TimelineTraceManagerImpl();
  virtual ~TimelineTraceManagerImpl();

  bool Initialize(const std::string& root_dir, ReportCallback callback) override;
  std::shared_ptr<TimelineTraceSession> CreateTimelineTrace(
      const std::string& name,
      const std::vector<std::string>& node_names) override;
  void RemoveTimelineTrace(const std::string& name) override;
  std::shared_ptr<TimelineTraceSession> GetTimelineTrace(const std::string& name) override;

  // Whether `name` stays inside the root as one directory level.
  static bool IsSessionNameAllowed(const std::string& name);

 private:
  // The store base path of a session, root/<name>/<name>; nothing is made.
  std::string SessionPath(const std::string& name) const;
  void ReportSavedSessions();
  // Reports (with a callback) and deletes the session saved in `dir`.
  void ReportSavedSession(const std::string& dir, const std::string& name);

  std::string root_dir_;
  std::shared_ptr<ReportCallback> callback_;
  std::map<std::string, std::shared_ptr<TimelineTraceImpl>> sessions_;
  bool initialized_ = false;
};

}  // namespace base::trace

#endif  // XQT_COMMON_TRACE_TIMELINE_TRACE_MANAGER_IMPL_H_
