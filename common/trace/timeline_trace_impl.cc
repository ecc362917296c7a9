/*
 * Tracks progress through a fixed list of named nodes. LogNode fills the node's slot, empties the
 * later ones, and then either reports a completed session and deletes its saved form or saves the
 * progress so far. nodes_ runs parallel to node_names_, and node_index_ leads from a name to its
 * slot. The store is opened by the first save that needs it, and an empty path_ keeps the session
 * in memory only.
 */
#include "common/trace/timeline_trace_impl.h"

#include <utility>

#include "common/trace/timeline_trace_codec.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"
#include "xqt/utils/time_utils.h"

namespace base::trace {

// nodes_ takes its size from the member node_names_, which works because the header declares
// node_names_ first; members are initialized in declaration order.
TimelineTraceImpl::TimelineTraceImpl(std::string path,
                                     std::string name,
                                     std::vector<std::string> node_names,
                                     std::shared_ptr<TimelineTrace::ReportCallback> callback)
    : path_(std::move(path)),
      name_(std::move(name)),
      node_names_(std::move(node_names)),
      nodes_(node_names_.size()),
      callback_(std::move(callback)) {
  // A repeated name maps to its last position.
  for (size_t i = 0; i < node_names_.size(); ++i)
    node_index_[node_names_[i]] = static_cast<int>(i);
}

TimelineTraceImpl::~TimelineTraceImpl() = default;

void TimelineTraceImpl::LogNode(const std::string& node_name,
                                int err,
                                std::map<std::string, std::string>&& values) {
  XQT_LOG(6) << "[" << name_ << "] insert node_name[" << node_name << "], err[" << err << "]";
  auto found = node_index_.find(node_name);
  if (found == node_index_.end()) {
    XQT_LOG(1) << "node: " << node_name << " not exit";
    return;
  }
  size_t index = static_cast<size_t>(found->second);
  // A gap is only logged. With nodes a, b and c and just a logged, logging c still goes through.
  for (size_t i = 0; i < index; ++i) {
    if (!nodes_[i].logged) {
      XQT_LOG(6) << "node: " << node_name << " index:" << index;
      break;
    }
  }
  Node& node = nodes_[index];
  node.name = node_name;
  node.logged = true;
  node.values = std::move(values);
  node.err = err;
  node.timestamp = util::time::GetTimestampMsec();
  if (index > 0)
    node.reserved = 0;
  // 1 for err 0, 2 for any other value, negative ones included.
  node.state = err != 0 ? 2 : 1;
  // Logging an earlier node restarts the trail from there.
  for (size_t i = index + 1; i < nodes_.size(); ++i)
    nodes_[i] = Node();

  // A completed session must not stay on disk, or the manager would report it again at its next
  // initialization. The emptied nodes let the same object record another round.
  if (ReportWhenComplete())
    ClearStorage();
  else
    Save();
}

bool TimelineTraceImpl::ReportWhenComplete() {
  if (nodes_.empty())
    return false;
  // An error anywhere, the last node included, is what the session ends
  // with.
  for (const Node& node : nodes_) {
    // The first error in node order supplies the summary: with errors 0 and 7 the callback gets
    // err 7.
    if (node.err == 0)
      continue;
    if (callback_) {
      Node summary;
      summary.err = node.err;
      (*callback_)(name_, summary, nodes_);
    }
    return true;
  }
  // Only the last node is tested, so earlier gaps do not hold completion back. Without a callback
  // a session free of errors counts as incomplete and stays saved.
  if (nodes_.back().logged && callback_) {
    (*callback_)(name_, Node(), nodes_);
    return true;
  }
  return false;
}

void TimelineTraceImpl::ClearStorage() {
  // The store is released before its directory is removed. path_ is kept, so a later Save can
  // create both again.
  store_.reset();
  for (Node& node : nodes_)
    node = Node();
  if (!path_.empty())
    util::file::RemoveDir(util::file::GetParentDir(path_), nullptr);
}

// path_ is cleared last because the removal needs it. The nodes stay, so a caller still holding
// the session can go on logging and have it reported.
void TimelineTraceImpl::Forget() {
  store_.reset();
  if (!path_.empty())
    util::file::RemoveDir(util::file::GetParentDir(path_), nullptr);
  path_.clear();
}

void TimelineTraceImpl::Save() {
  if (path_.empty())
    return;
  std::string text = EncodeSession(name_, node_names_, nodes_);
  // A text over the limit is not written; what an earlier node saved remains.
  if (text.size() > kMaxSavedSessionText) {
    XQT_LOG(1) << "data len:" << text.size();
    return;
  }
  if (!store_) {
    util::file::EnsureDirExist(util::file::GetParentDir(path_));
    store_ =
        base::dkv::DKV::Create(path_, base::dkv::DKVVersionConfig::ClearIncompatibleVersionData(1));
    // store_ stays null after a failure, so the next Save tries again.
    if (!store_)
      return;
  }
  store_->SetString("content", text, base::dkv::kString2048);
}

}  // namespace base::trace
