// Timeline traces: a multi-step activity of the application (a session)
// followed through a fixed, ordered list of named steps (nodes).
//
//   auto* traces = base::trace::TimelineTrace::GetInstance();
//   traces->Initialize(dir, [](const std::string& session,
//                              const base::trace::TimelineTrace::TraceSessionNode& summary,
//                              const std::vector<base::trace::TimelineTrace::TraceSessionNode>&
//                                  nodes) { ... });
//   auto login = traces->CreateTimelineTrace("login", {"dns", "connect", "auth"});
//   login->LogNode("dns", 0, {{"host", "example.org"}});
//
// A session is reported to the callback once its last node is logged
// (summary err 0) or as soon as a logged node carries an error (summary err
// = the first such error, even when it is on the last node); its saved data
// is then deleted and it may be logged again from the start. Until then its
// progress is saved after every node in a key-value store of its own,
// root/<name>/<name>.dk and .dv, so that a session cut short by the end of
// the process is reported by the next process's Initialize.
#ifndef XQT_TRACE_TIMELINE_TRACE_H_
#define XQT_TRACE_TIMELINE_TRACE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace base::trace {

// One session. Used from the thread the application drives traces on.
class XQT_EXPORT TimelineTraceSession {
 public:
  TimelineTraceSession() = default;
  TimelineTraceSession(const TimelineTraceSession&) = default;
  TimelineTraceSession& operator=(const TimelineTraceSession&) = default;
  virtual ~TimelineTraceSession();

  // Records node `node_name` with its error code (0 none) and details.
  // Logging an earlier node again restarts the trail from there: the nodes
  // after it become new. An unknown name logs level 1 "node: <name> not
  // exit" and changes nothing.
  virtual void LogNode(const std::string& node_name,
                       int err,
                       std::map<std::string, std::string>&& values) = 0;
};

// The process-wide manager of sessions. No locks: the application drives it
// and its sessions from one thread, which is where callbacks run (the thread
// calling LogNode, or Initialize for sessions of an earlier process) and
// which the stores are bound to. GetInstance may be called from any thread.
class XQT_EXPORT TimelineTrace {
 public:
  struct TraceSessionNode {
    std::map<std::string, std::string> values;
    std::string name;
    bool logged = false;
    uint64_t timestamp = 0;  // ms since 1970 when logged; 0 when restored
    int64_t reserved = 0;    // cleared for every node but the first
    int err = 0;             // not saved: 0 when restored
    int state = 0;           // 0 not logged, 1 logged, 2 logged with an error
  };
  using ReportCallback = std::function<void(const std::string& session_name,
                                            const TraceSessionNode& summary,
                                            const std::vector<TraceSessionNode>& nodes)>;

  TimelineTrace() = default;
  TimelineTrace(const TimelineTrace&) = default;
  TimelineTrace(TimelineTrace&&) = default;
  TimelineTrace& operator=(const TimelineTrace&) = default;
  TimelineTrace& operator=(TimelineTrace&&) = default;

  // Made on the first call, never freed.
  static TimelineTrace* GetInstance();

  // The first call with a non-empty root creates the root (one level),
  // keeps the callback (an empty one counts as none) and reports every
  // session an earlier process left under the root, then deletes it. Only
  // directories holding a session's own store files count; other entries
  // and symbolic links are left alone, and with no callback saved sessions
  // stay for a later process. Later calls change nothing and return true;
  // an empty root is refused (false) and leaves the manager as it was.
  // Until it has run nothing is saved.
  virtual bool Initialize(const std::string& root_dir, ReportCallback callback) = 0;
  // A new session with these nodes, or null: a name already in use logs
  // level 1 "timeline trace exist"; a name that would leave the root (empty,
  // ".", "..", or holding a separator) logs level 1 "timeline trace name
  // refused:" and the name.
  virtual std::shared_ptr<TimelineTraceSession> CreateTimelineTrace(
      const std::string& name,
      const std::vector<std::string>& node_names) = 0;
  // Forgets the session and deletes its saved progress; a session object
  // the application still holds saves nothing more.
  virtual void RemoveTimelineTrace(const std::string& name) = 0;
  // The session of that name, or a shared session whose LogNode does
  // nothing.
  virtual std::shared_ptr<TimelineTraceSession> GetTimelineTrace(const std::string& name) = 0;

 protected:
  ~TimelineTrace() = default;
};

}  // namespace base::trace

#endif  // XQT_TRACE_TIMELINE_TRACE_H_
