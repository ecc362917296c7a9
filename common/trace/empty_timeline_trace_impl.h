// The session handed out for names that have none.
#ifndef XQT_COMMON_TRACE_EMPTY_TIMELINE_TRACE_IMPL_H_
#define XQT_COMMON_TRACE_EMPTY_TIMELINE_TRACE_IMPL_H_

#include <map>
#include <memory>
#include <string>

#include "xqt/trace/timeline_trace.h"

namespace base::trace {

// LogNode does nothing. One shared instance, made on first need (safely
// from any thread) and kept for the life of the process.
class EmptyTimelineTraceImpl : public TimelineTraceSession {
 public:
  static std::shared_ptr<TimelineTraceSession> Shared();

  void LogNode(const std::string& node_name,
               int err,
               std::map<std::string, std::string>&& values) override;
};

}  // namespace base::trace

#endif  // XQT_COMMON_TRACE_EMPTY_TIMELINE_TRACE_IMPL_H_
