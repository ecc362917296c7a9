#include "common/utils/network_info_impl.h"
#include "platform/network_adapters.h"
#include "xqt/log/logging.h"
#include "xqt/utils/device_info.h"

namespace util::networkinfo {

ActiveNetworkInfo::ActiveNetworkInfo(NetworkType probed_type)
    : state_(Pack(probed_type, probed_type != kNetworkNone)) {}

ActiveNetworkInfo::~ActiveNetworkInfo() {
  // The source's thread calls into this object: it ends before anything
  // here is freed.
  StopEvents();
}

uint64_t ActiveNetworkInfo::Pack(NetworkType type, bool connected) {
  return static_cast<uint32_t>(type) | (connected ? uint64_t{1} << 32 : 0);
}

NetworkType ActiveNetworkInfo::ProbeAdapters() {
  using xqt::platform::NetworkAdapter;
  for (const NetworkAdapter& adapter : xqt::platform::ListNetworkAdapters()) {
    if (adapter.kind == NetworkAdapter::Kind::kWireless)
      return kNetworkWifi;
    if (adapter.kind == NetworkAdapter::Kind::kEthernet)
      return kNetworkEthernet;
  }
  return kNetworkEthernet;
}

void ActiveNetworkInfo::SetChangeCallback(ChangeCallback on_change) {
  base::MutexLock guard(callback_lock_);
  on_change_ = std::move(on_change);
}

void ActiveNetworkInfo::StartEvents() {
  if (source_ || !util::deviceinfo::IsVistaOrLater())
    return;
  source_ = xqt::platform::CreateConnectivitySource();
  if (source_ && !source_->Start([this] { HandleNetworkChanged(); }))
    source_->Stop();
}

void ActiveNetworkInfo::StopEvents() {
  if (source_)
    source_->Stop();
}

void ActiveNetworkInfo::HandleNetworkChanged() {
  NetworkType type = kNetworkNone;
  if (source_) {
    std::optional<bool> connected = source_->IsConnected();
    if (connected) {
      XQT_LOG(6) << "connect = " << (*connected ? 1 : 0);
      // The system tells only whether there is a way out, not over which
      // kind of link: a connected machine is reported as Ethernet.
      if (*connected)
        type = kNetworkEthernet;
    }
    // Not known to be connected: the reachability flags may still show a
    // way out for either family.
    if (type == kNetworkNone) {
      std::optional<int32_t> flags = source_->Connectivity();
      if (flags) {
        XQT_LOG(6) << "connectivity = " << *flags;
        if (*flags & xqt::platform::kConnectivityInternetMask)
          type = kNetworkEthernet;
      }
    }
  }
  OnNetworkChanged(type, type != kNetworkNone);
}

void ActiveNetworkInfo::OnNetworkChanged(NetworkType type, bool connected) {
  XQT_LOG(6) << "is_connected = " << (connected ? 1 : 0);
  uint64_t packed = Pack(type, connected);
  // Events come from one thread at a time, so test and store need no loop.
  if (state_.load(std::memory_order_acquire) == packed)
    return;
  state_.store(packed, std::memory_order_release);
  {
    base::MutexLock guard(text_lock_);
    ip_addresses_.clear();
  }
  operator_type_.store(kOperatorUnknown, std::memory_order_relaxed);
  // Called outside the lock: the callback reaches listeners, which may take
  // any lock of the family.
  ChangeCallback on_change;
  {
    base::MutexLock guard(callback_lock_);
    on_change = on_change_;
  }
  if (on_change)
    on_change(type, connected);
}

void ActiveNetworkInfo::GetState(NetworkType* type, bool* connected) const {
  uint64_t packed = state_.load(std::memory_order_acquire);
  *type = static_cast<NetworkType>(static_cast<int32_t>(packed & 0xFFFFFFFFu));
  *connected = (packed >> 32) != 0;
}

NetworkType ActiveNetworkInfo::GetNetworkType() const {
  return static_cast<NetworkType>(
      static_cast<int32_t>(state_.load(std::memory_order_acquire) & 0xFFFFFFFFu));
}

bool ActiveNetworkInfo::IsConnected() const {
  return (state_.load(std::memory_order_acquire) >> 32) != 0;
}

OperatorType ActiveNetworkInfo::GetOperatorType() const {
  return static_cast<OperatorType>(operator_type_.load(std::memory_order_relaxed));
}

std::string ActiveNetworkInfo::GetDeviceIPAddresses() const {
  base::MutexLock guard(text_lock_);
  return ip_addresses_;
}

bool ActiveNetworkInfo::IsCellular() const {
  NetworkType type = GetNetworkType();
  return type != kNetworkNone && type != kNetworkWifi && type != kNetworkEthernet;
}

int ActiveNetworkInfo::GetCellularSignalStrength() const {
  return 0;
}

}  // namespace util::networkinfo
