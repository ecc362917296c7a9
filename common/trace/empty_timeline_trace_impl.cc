#include "common/trace/empty_timeline_trace_impl.h"

namespace base::trace {

std::shared_ptr<TimelineTraceSession> EmptyTimelineTraceImpl::Shared() {
  // Never freed, so sessions handed out stay valid through exit.
  static auto* const shared =
      new std::shared_ptr<TimelineTraceSession>(std::make_shared<EmptyTimelineTraceImpl>());
  return *shared;
}

void EmptyTimelineTraceImpl::LogNode(const std::string&,
                                     int,
                                     std::map<std::string, std::string>&&) {}

}  // namespace base::trace
