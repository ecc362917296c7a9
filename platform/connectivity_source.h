// Tells when the machine's connectivity may have changed, and what it is.
#ifndef XQT_PLATFORM_CONNECTIVITY_SOURCE_H_
#define XQT_PLATFORM_CONNECTIVITY_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace xqt::platform {

// What the machine can reach, per address family, as bits; 0 when nothing
// beyond its own links can be reached.
enum ConnectivityFlags : int32_t {
  kConnectivityIPv4Subnet = 1 << 0,    // a route other than the default
  kConnectivityIPv4Internet = 1 << 1,  // a default route
  kConnectivityIPv6Subnet = 1 << 2,
  kConnectivityIPv6Internet = 1 << 3,
};
constexpr int32_t kConnectivityInternetMask = kConnectivityIPv4Internet | kConnectivityIPv6Internet;

// A source of connectivity events. Start and Stop are called by the owner,
// on one thread; the change callback runs on the source's own thread (or, for
// a fake, the thread that drives it), never two at once. Once Stop has
// returned, no callback is running and none follows; Stop must not be called
// from the callback. The owner stops the source before it frees it, and
// the destructor stops it as well.
class ConnectivitySource {
 public:
  using ChangeCallback = std::function<void()>;

  virtual ~ConnectivitySource() = default;

  // Begins reporting; false when the source cannot listen (it then never
  // calls back). A second Start is refused.
  virtual bool Start(ChangeCallback on_change) = 0;
  virtual void Stop() = 0;

  // Whether the machine can reach beyond its own links now: a default route
  // (IPv4 or IPv6) through a link that is up. nullopt when it cannot be
  // told. Any thread.
  virtual std::optional<bool> IsConnected() = 0;

  // The connectivity flags of each family: Internet with a default route of
  // that family through a link that is up, Subnet with another unicast route
  // of it through such a link (loopback left out). nullopt when it cannot
  // be told. Any thread.
  virtual std::optional<int32_t> Connectivity() = 0;
};

// The system's source: an rtnetlink listener on link, address and route
// changes, on a thread of its own ("base.netlink"). The factory set with
// SetConnectivitySourceFactoryForTesting is used instead when there is one.
std::unique_ptr<ConnectivitySource> CreateConnectivitySource();

using ConnectivitySourceFactory = std::function<std::unique_ptr<ConnectivitySource>()>;
// An empty factory restores the system's source. Not thread-safe: set it
// before anything creates a source.
void SetConnectivitySourceFactoryForTesting(ConnectivitySourceFactory factory);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_CONNECTIVITY_SOURCE_H_
