// A live timeline trace session and its store.
#ifndef XQT_COMMON_TRACE_TIMELINE_TRACE_IMPL_H_
#define XQT_COMMON_TRACE_TIMELINE_TRACE_IMPL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/dkv/dkv.h"
#include "xqt/trace/timeline_trace.h"

namespace base::trace {

// Keeps the nodes of one session, saves them after each node that does not
// complete it and reports them when it completes. `path` is the store's base
// path, root/<name>/<name>; an empty one (a session made before the manager
// had a root, or one the manager forgot) is never saved. The callback is
// the manager's at creation; null when it had none. Used on one thread, the
// one its store is bound to.
class TimelineTraceImpl : public TimelineTraceSession,
                          public base::support_weak_shared_from_this<TimelineTraceImpl> {
 public:
  using Node = TimelineTrace::TraceSessionNode;

  TimelineTraceImpl(std::string path,
                    std::string name,
                    std::vector<std::string> node_names,
                    std::shared_ptr<TimelineTrace::ReportCallback> callback);
  ~TimelineTraceImpl() override;

  void LogNode(const std::string& node_name,
               int err,
               std::map<std::string, std::string>&& values) override;

  // Deletes the saved progress and saves nothing more.
  void Forget();

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  // Reports the session when it is complete; true when it was.
  bool ReportWhenComplete();
  void ClearStorage();
  void Save();

  std::unique_ptr<base::dkv::DKV> store_;
  std::string path_;
  std::string name_;
  std::vector<std::string> node_names_;
  std::map<std::string, int> node_index_;
  std::vector<Node> nodes_;
  std::shared_ptr<TimelineTrace::ReportCallback> callback_;
};

}  // namespace base::trace

#endif  // XQT_COMMON_TRACE_TIMELINE_TRACE_IMPL_H_
