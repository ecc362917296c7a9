/*
 * Tells registered listeners when the active network changes. An event from the connectivity
 * source updates the active description, whose callback leads to OnNetworkChanged, and that logs
 * the new state before NotifyListeners walks the list. The list and the walk index share one lock,
 * and a removal made by a listener adjusts the walk in progress.
 */
#include <algorithm>

#include "common/utils/network_info_impl.h"
#include "xqt/log/logging.h"
#include "xqt/utils/device_info.h"

namespace util::networkinfo {

NetworkInfoManager::NetworkInfoManager()
    : active_(std::make_shared<ActiveNetworkInfo>(ActiveNetworkInfo::ProbeAdapters())) {
  // The arguments are dropped because OnNetworkChanged reads the pair back from active_, which
  // stored it before calling.
  active_->SetChangeCallback([this](NetworkType, bool) { OnNetworkChanged(); });
}

NetworkInfoManager::~NetworkInfoManager() {
  // No event may reach this manager once its members start to go.
  active_->StopEvents();
  active_->SetChangeCallback(nullptr);
  base::MutexLock guard(lock_);
  listeners_.clear();
}

void NetworkInfoManager::StartEvents() {
  active_->StartEvents();
}

bool NetworkInfoManager::AddListener(INetworkListener* listener) {
  if (!listener) {
    XQT_LOG(1) << "AddNetworkListener: null listener";
    return false;
  }
  base::MutexLock guard(lock_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
    return false;
  listeners_.push_back(listener);
  return true;
}

bool NetworkInfoManager::RemoveListener(INetworkListener* listener) {
  base::MutexLock guard(lock_);
  auto found = std::find(listeners_.begin(), listeners_.end(), listener);
  if (found == listeners_.end())
    return false;
  // With A, B, C and walk_ at 1, removing A or B sets walk_ to 0; the loop then steps to 1, where
  // C now stands.
  std::ptrdiff_t position = found - listeners_.begin();
  listeners_.erase(found);
  // Only the notifying thread can get here during a walk (it holds the
  // lock): keep the walk on the listener that followed.
  if (walk_ >= 0 && position <= walk_)
    --walk_;
  return true;
}

bool NetworkInfoManager::IsNotifyingOnThisThread() const {
  return notifying_thread_.load() == std::this_thread::get_id();
}

void NetworkInfoManager::OnNetworkChanged() {
  NetworkType type = kNetworkNone;
  bool connected = false;
  active_->GetState(&type, &connected);
  XQT_LOG(6) << "network type[" << NetworkTypeText(type) << "], wifi ssid["
             << util::deviceinfo::GetWifiSSID() << "]"
             << ",is_connect:" << (connected ? 1 : 0);
  NotifyListeners();
}

void NetworkInfoManager::NotifyListeners() {
  base::MutexLock guard(lock_);
  notifying_thread_.store(std::this_thread::get_id());
  for (walk_ = 0; walk_ < static_cast<std::ptrdiff_t>(listeners_.size()); ++walk_)
    listeners_[static_cast<size_t>(walk_)]->OnConnectivityChanged(active_.get());
  walk_ = -1;
  // A default id matches no running thread, so IsNotifyingOnThisThread is false between walks.
  notifying_thread_.store(std::thread::id());
}

}  // namespace util::networkinfo
