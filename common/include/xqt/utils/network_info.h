// What network the machine is on, whether it is connected, and who is told
// when that changes.
#ifndef XQT_UTILS_NETWORK_INFO_H_
#define XQT_UTILS_NETWORK_INFO_H_

#include <cstdint>
#include <string>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"

namespace util::networkinfo {

enum NetworkType : int32_t {
  kNetworkNone = 0,
  kNetworkWifi = 100,
  kNetwork2G = 200,
  kNetwork3G = 300,
  kNetwork4G = 400,
  kNetworkEthernet = 500,
  kNetwork5G = 600,
};

// The mobile operator; only kOperatorUnknown occurs on desktops.
enum OperatorType : int32_t {
  kOperatorUnknown = 0,
};

// A description of a network. Its readers may run on any thread.
class XQT_EXPORT INetworkInfo : public base::support_weak_shared_from_this<INetworkInfo> {
 public:
  INetworkInfo() = default;
  INetworkInfo(const INetworkInfo&) = default;
  INetworkInfo& operator=(const INetworkInfo&) = default;

  virtual NetworkType GetNetworkType() const = 0;
  virtual bool IsConnected() const = 0;
  virtual ~INetworkInfo();
  virtual OperatorType GetOperatorType() const = 0;
  virtual std::string GetDeviceIPAddresses() const = 0;
  virtual bool IsCellular() const = 0;
  virtual int GetCellularSignalStrength() const = 0;
};

// Told of every change of the active network's type or connectivity, with
// the active description, on the thread that reports the change (not a
// looper). The caller keeps a listener alive until RemoveNetworkListener has
// returned; from then on it is never called. A listener may add or remove
// listeners, itself included, from inside the call.
class XQT_EXPORT INetworkListener {
 public:
  INetworkListener() = default;
  INetworkListener(const INetworkListener&) = default;
  INetworkListener(INetworkListener&&) = default;
  INetworkListener& operator=(const INetworkListener&) = default;
  INetworkListener& operator=(INetworkListener&&) = default;

  virtual void OnConnectivityChanged(INetworkInfo* info) = 0;

 protected:
  // Listeners are never deleted through this interface.
  ~INetworkListener() = default;
};

// The description given while there is no network manager.
class XQT_EXPORT NoneNetworkInfo : public INetworkInfo {
 public:
  NetworkType GetNetworkType() const override;
  bool IsConnected() const override;
  OperatorType GetOperatorType() const override;
  std::string GetDeviceIPAddresses() const override;
  bool IsCellular() const override;
  int GetCellularSignalStrength() const override;
};

// "none", "wifi", "2g", "3g", "4g", "ethernet", "5g"; "unknown" otherwise.
XQT_EXPORT const char* NetworkTypeText(NetworkType type);

// Makes the process-wide network manager, which learns its first type from
// the adapter list and then follows the system's connectivity changes; a
// second call does nothing. Initialize and Uninitialize are called at start
// and end, while no other call of this family runs, and never from a
// listener (refused there).
XQT_EXPORT void InitializeNetworkAdapter();
// Stops the connectivity events (waiting for a running notification), then
// destroys the manager; listeners are not told.
XQT_EXPORT void UninitializeNetworkAdapter();

// False without a manager, for a null listener, or when it is already in the
// list; else appends it. Any thread.
XQT_EXPORT bool AddNetworkListener(INetworkListener* listener);
// False without a manager or when it is not in the list. Once this returns,
// the listener is not being called and will not be. Any thread.
XQT_EXPORT bool RemoveNetworkListener(INetworkListener* listener);

// The active description, valid until UninitializeNetworkAdapter; without a
// manager a process-wide NoneNetworkInfo (logged at level 1). Any thread,
// as are the queries below, which read it.
XQT_EXPORT INetworkInfo* GetActiveNetworkInfo();
XQT_EXPORT NetworkType GetActiveNetworkType();
XQT_EXPORT std::string GetNetworkTypeStr();
XQT_EXPORT OperatorType GetNetworkOperatorType();
XQT_EXPORT std::string GetDeviceIPAddresses();
XQT_EXPORT bool IsCellular();
XQT_EXPORT int GetCellularSignalStrength();

// Whether `text` is an IPv6 address.
XQT_EXPORT bool IsIPv6(const std::string& text);

}  // namespace util::networkinfo

#endif  // XQT_UTILS_NETWORK_INFO_H_
