// Tells when the machine's connectivity may have changed, and what it is.
#ifndef XQT_PLATFORM_CONNECTIVITY_SOURCE_H_
#define XQT_PLATFORM_CONNECTIVITY_SOURCE_H_

#include <functional>
#include <memory>
#include <optional>

namespace xqt::platform {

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
