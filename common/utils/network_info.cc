#include <memory>
#include <mutex>

#include "common/utils/ip_literal.h"
#include "common/utils/network_info_impl.h"
#include "xqt/log/logging.h"

namespace util::networkinfo {
namespace {

// The manager pointer is guarded so that a query racing the set-up or
// tear-down reads either the old or the new manager, never a torn one.
std::mutex& ManagerLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::unique_ptr<NetworkInfoManager>& Manager() {
  static std::unique_ptr<NetworkInfoManager>* manager = new std::unique_ptr<NetworkInfoManager>();
  return *manager;
}

NetworkInfoManager* CurrentManager() {
  std::lock_guard<std::mutex> guard(ManagerLock());
  return Manager().get();
}

}  // namespace

INetworkInfo::~INetworkInfo() = default;

NetworkType NoneNetworkInfo::GetNetworkType() const {
  return kNetworkNone;
}
bool NoneNetworkInfo::IsConnected() const {
  return false;
}
OperatorType NoneNetworkInfo::GetOperatorType() const {
  return kOperatorUnknown;
}
std::string NoneNetworkInfo::GetDeviceIPAddresses() const {
  return std::string();
}
bool NoneNetworkInfo::IsCellular() const {
  return false;
}
int NoneNetworkInfo::GetCellularSignalStrength() const {
  return 0;
}

const char* NetworkTypeText(NetworkType type) {
  switch (type) {
    case kNetworkNone:
      return "none";
    case kNetworkWifi:
      return "wifi";
    case kNetwork2G:
      return "2g";
    case kNetwork3G:
      return "3g";
    case kNetwork4G:
      return "4g";
    case kNetworkEthernet:
      return "ethernet";
    case kNetwork5G:
      return "5g";
  }
  return "unknown";
}

void InitializeNetworkAdapter() {
  std::lock_guard<std::mutex> guard(ManagerLock());
  if (Manager())
    return;
  // Events may flow as soon as they start, so the manager is published
  // first; its listener list is ready from its construction.
  Manager() = std::make_unique<NetworkInfoManager>();
  Manager()->StartEvents();
}

void UninitializeNetworkAdapter() {
  std::unique_ptr<NetworkInfoManager> manager;
  {
    std::lock_guard<std::mutex> guard(ManagerLock());
    if (Manager() && Manager()->IsNotifyingOnThisThread()) {
      // Destroying it here would free the walk that is calling us.
      XQT_LOG(1) << "UninitializeNetworkAdapter called from a network listener, refused";
      return;
    }
    manager = std::move(Manager());
  }
  // Outside the lock: a listener running on the event thread may still ask
  // for the manager while its events are being stopped.
  manager.reset();
}

bool AddNetworkListener(INetworkListener* listener) {
  NetworkInfoManager* manager = CurrentManager();
  return manager && manager->AddListener(listener);
}

bool RemoveNetworkListener(INetworkListener* listener) {
  NetworkInfoManager* manager = CurrentManager();
  return manager && manager->RemoveListener(listener);
}

INetworkInfo* GetActiveNetworkInfo() {
  if (NetworkInfoManager* manager = CurrentManager())
    return manager->active();
  XQT_LOG(1) << "s_network_manager_ is null";
  static NoneNetworkInfo* none = new NoneNetworkInfo();
  return none;
}

NetworkType GetActiveNetworkType() {
  return GetActiveNetworkInfo()->GetNetworkType();
}

std::string GetNetworkTypeStr() {
  return NetworkTypeText(GetActiveNetworkType());
}

OperatorType GetNetworkOperatorType() {
  return GetActiveNetworkInfo()->GetOperatorType();
}

std::string GetDeviceIPAddresses() {
  return GetActiveNetworkInfo()->GetDeviceIPAddresses();
}

bool IsCellular() {
  return GetActiveNetworkInfo()->IsCellular();
}

int GetCellularSignalStrength() {
  return GetActiveNetworkInfo()->GetCellularSignalStrength();
}

bool IsIPv6(const std::string& text) {
  return util::ip::IsIpv6Literal(text);
}

}  // namespace util::networkinfo
