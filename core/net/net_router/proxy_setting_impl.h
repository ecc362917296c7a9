// The one implementation of the process-wide proxy setting.
#ifndef XQT_CORE_NET_NET_ROUTER_PROXY_SETTING_IMPL_H_
#define XQT_CORE_NET_NET_ROUTER_PROXY_SETTING_IMPL_H_

#include <mutex>

#include "xqt/net/proxy_setting.h"

namespace base::net {

// Both members sit behind one mutex, so a connection reading the setting
// while the application changes it gets either the old record or the new
// one, never a mix. Any thread may call any operation.
class ProxySettingImpl : public ProxySetting {
 public:
  ProxySettingImpl();
  ~ProxySettingImpl() override;

  void SetEnable(bool enable) override;
  bool IsEnabled() override;
  void SetProxyInfo(ProxyInfo info) override;
  ProxyInfo GetProxyInfo() override;

 private:
  std::mutex lock_;
  bool enabled_ = false;
  ProxyInfo info_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_NET_ROUTER_PROXY_SETTING_IMPL_H_
