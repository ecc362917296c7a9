// The first process of the restart test: logs nodes a and b of session "s"
// under the root given as its one argument, then ends at once, as a
// process cut short would.
#include <cstdlib>

#include "xqt/trace/timeline_trace.h"

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  base::trace::TimelineTrace* traces = base::trace::TimelineTrace::GetInstance();
  traces->Initialize(argv[1],
                     [](const std::string&, const base::trace::TimelineTrace::TraceSessionNode&,
                        const std::vector<base::trace::TimelineTrace::TraceSessionNode>&) {
                       std::_Exit(3);  // nothing was left for this process to report
                     });
  auto session = traces->CreateTimelineTrace("s", {"a", "b", "c"});
  if (!session)
    return 4;
  session->LogNode("a", 0, {{"host", "example.org"}});
  session->LogNode("b", 0, {});
  std::_Exit(0);
}
