// The active network description and the process-wide network manager.
#ifndef XQT_COMMON_UTILS_NETWORK_INFO_IMPL_H_
#define XQT_COMMON_UTILS_NETWORK_INFO_IMPL_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/connectivity_source.h"
#include "xqt/base/mutex.h"
#include "xqt/utils/network_info.h"

namespace util::networkinfo {

// The network the machine is on. Made with the type the adapter list gives
// (connected), it follows the connectivity source from StartEvents on: every
// change of type or connectivity is stored and handed to the change
// callback, on the source's thread. The type and connectivity are kept in
// one word, so a reader on any thread sees a pair that was true together.
// StopEvents (also run by the destructor) waits for a running event; none
// follows.
class ActiveNetworkInfo final : public INetworkInfo {
 public:
  using ChangeCallback = std::function<void(NetworkType type, bool connected)>;

  explicit ActiveNetworkInfo(NetworkType probed_type);
  ActiveNetworkInfo(const ActiveNetworkInfo&) = delete;
  ActiveNetworkInfo& operator=(const ActiveNetworkInfo&) = delete;
  ~ActiveNetworkInfo() override;

  // Wifi for the first wireless adapter, Ethernet for the first Ethernet
  // one, whichever comes first; Ethernet when there is neither.
  static NetworkType ProbeAdapters();

  void SetChangeCallback(ChangeCallback on_change);
  // Listens to connectivity events; silent when the source cannot listen.
  void StartEvents();
  void StopEvents();

  // An event from the source: asks it whether the machine is connected, and
  // when it does not say so, what each address family can reach.
  void HandleNetworkChanged();
  void OnNetworkChanged(NetworkType type, bool connected);

  // Type and connectivity read together.
  void GetState(NetworkType* type, bool* connected) const;

  NetworkType GetNetworkType() const override;
  bool IsConnected() const override;
  OperatorType GetOperatorType() const override;
  std::string GetDeviceIPAddresses() const override;
  bool IsCellular() const override;
  int GetCellularSignalStrength() const override;

 private:
  static uint64_t Pack(NetworkType type, bool connected);

  std::atomic<uint64_t> state_;  // type in the low 32 bits, connected in bit 32
  std::atomic<int32_t> operator_type_{kOperatorUnknown};
  mutable base::Mutex text_lock_;
  std::string ip_addresses_ XQT_GUARDED_BY(text_lock_);
  base::Mutex callback_lock_;
  ChangeCallback on_change_ XQT_GUARDED_BY(callback_lock_);
  std::unique_ptr<xqt::platform::ConnectivitySource> source_;
};

// Owns the active description and the listener list. Listeners are called in
// registration order with the list's recursive lock held, so an add or
// remove from another thread waits for the walk, and once a remove returns
// the listener is not called again; one from inside a call (same thread)
// changes the walk safely: a removed listener is not called, an added one
// is called in the same walk.
class NetworkInfoManager {
 public:
  NetworkInfoManager();
  NetworkInfoManager(const NetworkInfoManager&) = delete;
  NetworkInfoManager& operator=(const NetworkInfoManager&) = delete;
  virtual ~NetworkInfoManager();

  void StartEvents();
  bool AddListener(INetworkListener* listener);
  bool RemoveListener(INetworkListener* listener);
  INetworkInfo* active() const { return active_.get(); }
  // True on the thread that is telling the listeners, while it does.
  bool IsNotifyingOnThisThread() const;

  // A change was stored: log it and tell the listeners.
  void OnNetworkChanged();

 private:
  void NotifyListeners();

  std::shared_ptr<ActiveNetworkInfo> active_;
  base::RecursiveMutex lock_;
  std::vector<INetworkListener*> listeners_ XQT_GUARDED_BY(lock_);
  // The index being called, -1 when not walking.
  std::ptrdiff_t walk_ XQT_GUARDED_BY(lock_) = -1;
  std::atomic<std::thread::id> notifying_thread_{};
};

}  // namespace util::networkinfo

#endif  // XQT_COMMON_UTILS_NETWORK_INFO_IMPL_H_
