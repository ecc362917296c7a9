// The process-wide proxy: whether new connections go through one, and which.
#ifndef XQT_NET_PROXY_SETTING_H_
#define XQT_NET_PROXY_SETTING_H_

#include <cstdint>
#include <string>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/export.h"

namespace base::net {

enum ProxyType : int {
  kProxyTypeNone = 0,
  kProxyTypeSocks5 = 1,
  kProxyTypeHttp = 2,  // HTTP CONNECT
};

// A proxy record. In the proxy setting, host and port name the proxy; in a
// proxy client they name the target the tunnel leads to.
struct XQT_EXPORT ProxyInfo {
  int type = kProxyTypeNone;
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

// The process-wide proxy setting. Connections read it when they start
// resolving, and their transports again when the proxy handshake starts.
// Every operation may be called from any thread: the record is written and
// read under the setting's lock and handed out as a copy, so a reader never
// sees half of a change.
class XQT_EXPORT ProxySetting : public base::support_weak_shared_from_this<ProxySetting> {
 public:
  // The one setting of the process, made on first use and never freed;
  // disabled, with an empty record of type 0.
  static ProxySetting* GetSharedInstance();

  ProxySetting() = default;
  ProxySetting(const ProxySetting&) : base::support_weak_shared_from_this<ProxySetting>() {}
  ProxySetting& operator=(const ProxySetting&) { return *this; }
  virtual ~ProxySetting();

  virtual void SetEnable(bool enable) = 0;
  virtual bool IsEnabled() = 0;
  virtual void SetProxyInfo(ProxyInfo info) = 0;
  // A copy of the stored record.
  virtual ProxyInfo GetProxyInfo() = 0;
};

}  // namespace base::net

#endif  // XQT_NET_PROXY_SETTING_H_
