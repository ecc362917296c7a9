#include "xqt/trace/timeline_trace.h"

#include "common/trace/timeline_trace_manager_impl.h"

namespace base::trace {

TimelineTraceSession::~TimelineTraceSession() = default;

TimelineTrace* TimelineTrace::GetInstance() {
  // Made once, even against concurrent first calls, and never freed.
  static auto* const instance =
      new std::shared_ptr<TimelineTraceManagerImpl>(std::make_shared<TimelineTraceManagerImpl>());
  return instance->get();
}

}  // namespace base::trace
