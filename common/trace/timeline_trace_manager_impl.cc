/*
 * Keeps the live sessions by name and passes on those an earlier process left unfinished. Each
 * session has its own directory under the root, with the store inside it under the same name, so
 * removing the directory removes the session. Initialize sets the root and callback, then reports
 * each saved session and deletes it. Sessions created before that have neither path nor callback.
 */
#include "common/trace/timeline_trace_manager_impl.h"

#include <utility>

#include "common/trace/empty_timeline_trace_impl.h"
#include "common/trace/timeline_trace_codec.h"
#include "common/utils/fs_request.h"
#include "xqt/dkv/dkv.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"

namespace base::trace {
namespace {

// lstat: the entry itself, never what a link points at.
bool IsRealDirectory(const std::string& path) {
  uv_stat_t info = {};
  return util::file::internal::LStat(path, &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

// False for a missing path and for a link, even one that leads to a regular file.
bool IsRegularFile(const std::string& path) {
  uv_stat_t info = {};
  return util::file::internal::LStat(path, &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

// The last component of a directory path that may end in a separator.
std::string BaseName(std::string path) {
  // Without this "root/a/" would give an empty name; trimmed to "root/a" it gives "a".
  while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  std::string::size_type separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

TimelineTraceManagerImpl::TimelineTraceManagerImpl() = default;
TimelineTraceManagerImpl::~TimelineTraceManagerImpl() = default;

bool TimelineTraceManagerImpl::IsSessionNameAllowed(const std::string& name) {
  // The name becomes a directory that is later deleted, so "." would hit the root itself, and ".."
  // or a separator could lead out of it. The length 3 is needed because the set contains a zero
  // byte, at which a plain literal would end.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool TimelineTraceManagerImpl::Initialize(const std::string& root_dir, ReportCallback callback) {
  // A repeated call succeeds, but its root and callback are ignored.
  if (initialized_)
    return true;
  // Refused before initialized_ is set, so a later call with a proper root still works.
  if (root_dir.empty()) {
    XQT_LOG(1) << "timeline trace root is empty";
    return false;
  }
  initialized_ = true;
  root_dir_ = root_dir;
  util::file::MakeDir(root_dir_);
  if (callback)
    callback_ = std::make_shared<ReportCallback>(std::move(callback));
  // Comes after callback_ is set, since without one nothing is reported.
  ReportSavedSessions();
  return true;
}

std::string TimelineTraceManagerImpl::SessionPath(const std::string& name) const {
  if (!initialized_)
    return std::string();
  // Root /data/t and name login give /data/t/login/login.
  return util::file::MakeFilePath(util::file::MakeChildDirPath(root_dir_, name), name);
}

std::shared_ptr<TimelineTraceSession> TimelineTraceManagerImpl::CreateTimelineTrace(
    const std::string& name,
    const std::vector<std::string>& node_names) {
  if (!IsSessionNameAllowed(name)) {
    XQT_LOG(1) << "timeline trace name refused:" << name;
    return nullptr;
  }
  // An existing session is never replaced: it has to be removed before its name can be used again.
  if (sessions_.count(name) != 0) {
    XQT_LOG(1) << "timeline trace exist";
    return nullptr;
  }
  auto session =
      std::make_shared<TimelineTraceImpl>(SessionPath(name), name, node_names, callback_);
  sessions_[name] = session;
  return session;
}

void TimelineTraceManagerImpl::RemoveTimelineTrace(const std::string& name) {
  auto found = sessions_.find(name);
  if (found == sessions_.end())
    return;
  // Moved out first, because erase destroys the map's entry and the session is still needed for
  // Forget.
  std::shared_ptr<TimelineTraceImpl> session = std::move(found->second);
  sessions_.erase(found);
  session->Forget();
}

std::shared_ptr<TimelineTraceSession> TimelineTraceManagerImpl::GetTimelineTrace(
    const std::string& name) {
  auto found = sessions_.find(name);
  // An unknown name gets the session that does nothing, so callers can log without a null test.
  if (found == sessions_.end())
    return EmptyTimelineTraceImpl::Shared();
  return found->second;
}

void TimelineTraceManagerImpl::ReportSavedSessions() {
  // Without a callback nothing could be told: saved sessions wait for a
  // process that has one.
  if (!callback_)
    return;
  // Collected first and handled after the listing, because reporting deletes directories and would
  // change the root while it is being read.
  std::vector<std::pair<std::string, std::string>> saved;
  util::file::EnumDir(root_dir_, [&saved](const std::string& path, bool is_file, bool&) {
    if (is_file || !IsRealDirectory(path))
      return;
    std::string name = BaseName(path);
    if (!IsSessionNameAllowed(name))
      return;
    // Only a directory holding this trace's own store files is a session.
    std::string base = util::file::MakeFilePath(path, name);
    // One of the two files is enough, so a store that lost the other is still picked up and
    // cleaned away.
    if (IsRegularFile(base::dkv::DKV::GetKeyFilePath(base)) ||
        IsRegularFile(base::dkv::DKV::GetValueFilePath(base)))
      saved.emplace_back(path, name);
  });
  for (const auto& [dir, name] : saved)
    ReportSavedSession(dir, name);
}

void TimelineTraceManagerImpl::ReportSavedSession(const std::string& dir, const std::string& name) {
  SavedSession session;
  bool has_text = false;
  {
    // The inner scope ends the store's life before its directory is removed below.
    std::unique_ptr<base::dkv::DKV> store =
        base::dkv::DKV::Create(util::file::MakeFilePath(dir, name),
                               base::dkv::DKVVersionConfig::ClearIncompatibleVersionData(1));
    std::string text = store ? store->GetString("content", "") : std::string();
    has_text = !text.empty();
    std::string error;
    // On failure session is left empty, so the callback below still runs, with an empty name and
    // no nodes.
    if (has_text && !DecodeSession(text, &session, &error))
      XQT_LOG(3) << "saved timeline trace " << name << " unreadable: " << error;
  }
  if (has_text)
    (*callback_)(session.name, TraceSessionNode(), session.nodes);
  // Removed whether or not there was anything to report, so no session is reported twice.
  util::file::RemoveDir(dir, nullptr);
}

}  // namespace base::trace
