#include "core/net/net_router/proxy_setting_impl.h"

#include <memory>
#include <utility>

namespace base::net {

ProxySetting::~ProxySetting() = default;

ProxySetting* ProxySetting::GetSharedInstance() {
  // Owned by a shared pointer so weak references work; never freed, so
  // connections still running at exit can read it.
  static std::shared_ptr<ProxySettingImpl>* const instance =
      new std::shared_ptr<ProxySettingImpl>(std::make_shared<ProxySettingImpl>());
  return instance->get();
}

ProxySettingImpl::ProxySettingImpl() = default;
ProxySettingImpl::~ProxySettingImpl() = default;

void ProxySettingImpl::SetEnable(bool enable) {
  std::lock_guard<std::mutex> guard(lock_);
  enabled_ = enable;
}

bool ProxySettingImpl::IsEnabled() {
  std::lock_guard<std::mutex> guard(lock_);
  return enabled_;
}

void ProxySettingImpl::SetProxyInfo(ProxyInfo info) {
  std::lock_guard<std::mutex> guard(lock_);
  info_ = std::move(info);
}

ProxyInfo ProxySettingImpl::GetProxyInfo() {
  std::lock_guard<std::mutex> guard(lock_);
  return info_;
}

}  // namespace base::net
