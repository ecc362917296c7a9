/*
 * Keeps idle HTTP connections for reuse, one for each key of looper, scheme, host, port and proxy
 * route. PickOrCreate takes a connection out of the map and Save puts one in, so a connection in
 * use is not in the pool. While a connection is idle the pool is its delegate and drops it on a
 * close or on unexpected data. A spin lock guards the map and the open flag; connections are
 * called and released only after it is let go. Each successful Save also arms a delayed sweep for
 * aged entries, and a network change empties the pool.
 */
#include "xqt/net/http_connection_pool.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/net/deferred_release.h"
#include "core/net/http_text.h"
#include "xqt/log/logging.h"
#include "xqt/net/proxy_setting.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/network_info.h"
#include "xqt/utils/time_utils.h"

namespace base::net {

namespace {

int64_t NowMs() {
  return static_cast<int64_t>(util::time::GetTimestampMsec());
}

// How new connections leave the process now: a connection made through a
// proxy is not the same as one made directly, nor one through another proxy.
std::string CurrentRoute() {
  ProxySetting* setting = ProxySetting::GetSharedInstance();
  if (!setting->IsEnabled())
    return "direct";
  ProxyInfo info = setting->GetProxyInfo();
  if (info.type == kProxyTypeNone)
    return "direct";
  // Type 1, host "Proxy.Test", port 8080 and user "bob" give "proxy1:proxy.test:8080:bob".
  return "proxy" + std::to_string(info.type) + ":" + http_text::AsciiLower(info.host) + ":" +
         std::to_string(info.port) + ":" + info.user;
}

}  // namespace

// The recycle task and the network listener of the pool.
class PoolRecycler : public util::networkinfo::INetworkListener,
                     public base::support_weak_shared_from_this<PoolRecycler> {
 public:
  explicit PoolRecycler(HttpConnectionPool* pool) : pool_(pool) {}
  virtual ~PoolRecycler() {
    if (listening_.load())
      util::networkinfo::RemoveNetworkListener(this);
  }

  // The network manager may come after the pool; each Start tries again.
  void Listen() {
    if (!listening_.load() && util::networkinfo::AddNetworkListener(this))
      listening_.store(true);
  }

  void Start() {
    XQT_LOG(7) << "";
    Listen();
    // One sweep is pending at a time; further saves before it runs add no task.
    if (scheduled_.exchange(true))
      return;
    // Weak, so that a waiting task does not keep the recycler alive.
    std::weak_ptr<PoolRecycler> weak_self = weak_from_this();
    uint64_t id = base::threading::LooperThread::IOLooper()->PostRunnable(
        [weak_self] {
          if (auto self = weak_self.lock()) {
            // Cleared before the sweep, so a Save made while it runs can arm the next one.
            self->scheduled_.store(false);
            self->Recycle();
          }
        },
        interval_.load());
    // A refused task will never clear the flag; left set, it would block every later Start.
    if (id == 0)
      scheduled_.store(false);
  }

  void Recycle() {
    XQT_LOG(6) << "Start Recycle";
    pool_->CheckExpired();
  }

  void OnConnectivityChanged(util::networkinfo::INetworkInfo*) override {
    XQT_LOG(6) << "";
    pool_->ReleaseAll();
  }

  // Serves both as the delay before a sweep and as the age limit that CheckExpired applies.
  std::atomic<int64_t> interval_{HttpConnectionPool::kDefaultCleanupIntervalMs};

 private:
  HttpConnectionPool* pool_;
  std::atomic<bool> scheduled_{false};
  std::atomic<bool> listening_{false};
};

PoolConnectionKey::PoolConnectionKey() = default;
PoolConnectionKey::PoolConnectionKey(const URL& url,
                                     std::shared_ptr<base::threading::Looper> on_looper)
    : host(http_text::AsciiLower(url.GetHost())),
      port(url.GetPort()),
      looper(std::move(on_looper)) {
  // Built once per request: one allocation, no temporaries.
  const char* looper_name = looper ? looper->Name() : "";
  // The route is read when the key is built, so after a proxy change new requests get a different
  // key text and do not match connections made over the old route.
  const std::string route = CurrentRoute();
  const std::string port_text = std::to_string(port);
  key.reserve(std::strlen(looper_name) + url.GetScheme().size() + host.size() + port_text.size() +
              route.size() + 6);
  key.append(looper_name)
      .append("|")
      .append(url.GetScheme())
      .append("://")
      .append(host)
      .append(":")
      .append(port_text)
      .append("|")
      .append(route);
}
PoolConnectionKey::PoolConnectionKey(const PoolConnectionKey&) = default;
PoolConnectionKey::PoolConnectionKey(PoolConnectionKey&&) noexcept = default;
PoolConnectionKey& PoolConnectionKey::operator=(const PoolConnectionKey&) = default;
PoolConnectionKey& PoolConnectionKey::operator=(PoolConnectionKey&&) noexcept = default;
PoolConnectionKey::~PoolConnectionKey() = default;

HttpConnectionPool* HttpConnectionPool::SharedInstance() {
  // Never destroyed: connections and loopers may outlive static destruction.
  static HttpConnectionPool* pool = new HttpConnectionPool();
  return pool;
}

HttpConnectionPool::HttpConnectionPool() : recycler_(std::make_shared<PoolRecycler>(this)) {
  recycler_->Listen();
}

HttpConnectionPool::~HttpConnectionPool() = default;

// Spins until the old value shows the bit clear; acquire here pairs with release in Unlock. The
// lock is not recursive, so a connection callback that re-entered the pool under it would spin
// forever. Keep calls to connections outside.
void HttpConnectionPool::Lock() {
  while (lock_.fetch_or(1u, std::memory_order_acquire) & 1u) {
  }
}

void HttpConnectionPool::Unlock() {
  lock_.store(0, std::memory_order_release);
}

std::shared_ptr<Connection> HttpConnectionPool::PickOrCreate(const URL* url,
                                                             ConnectionDelegate* delegate,
                                                             std::shared_ptr<DnsResolver> resolver,
                                                             bool& created) {
  std::shared_ptr<base::threading::Looper> looper = base::threading::LooperThread::CurrentLooper();
  // A connection made with a caller's own resolver bypasses the pool here, and HttpClientImpl does
  // not save it either, so its address choice does not reach other clients.
  if (resolver) {
    XQT_LOG(6) << "Custom DnsResolver";
    created = true;
    return CreateConnection(url, looper, delegate, std::move(resolver));
  }
  PoolConnectionKey key(*url, looper);
  std::shared_ptr<Connection> found;
  Lock();
  bool open = open_;
  if (open) {
    auto it = connections_.find(key);
    if (it != connections_.end()) {
      // Taken out under the lock, so no second caller can pick the same connection.
      found = std::move(it->second);
      connections_.erase(it);
    }
  }
  Unlock();
  if (!open) {
    XQT_LOG(6) << "Pool is not open!";
  }
  if (found && found->IsAlive()) {
    XQT_LOG(6) << "Found a connection, host = " << url->GetHost();
    // False tells the client to send at once; true means that it must call Connect first.
    created = false;
    found->SetDelegate(delegate);
    return found;
  }
  if (found) {
    found->RemoveDelegate();
    ReleaseOnLooper(looper, std::move(found));
  }
  created = true;
  return CreateConnection(url, looper, delegate, nullptr);
}

std::shared_ptr<Connection> HttpConnectionPool::CreateConnection(
    const URL* url,
    std::shared_ptr<base::threading::Looper> looper,
    ConnectionDelegate* delegate,
    std::shared_ptr<DnsResolver> resolver) {
  XQT_LOG(6) << "Create a connection for host = " << url->GetHost();
  auto properties = std::make_shared<NetConnectionProperties>();
  properties->host = url->GetHost();
  properties->port = url->GetPort();
  properties->tls_after_connect = url->GetSchemeType() == URL::kSchemeHttps;
  properties->dns_resolver = std::move(resolver);
  return CreateTlsTcpConnection(delegate, std::move(properties), std::move(looper));
}

// False leaves the connection with the caller, who has to disconnect and release it, as
// HandleCancel does.
bool HttpConnectionPool::Save(PoolConnectionKey key, std::shared_ptr<Connection> connection) {
  Lock();
  bool open = open_;
  Unlock();
  if (!open) {
    XQT_LOG(6) << "Pool is not open!";
    return false;
  }
  if (!connection) {
    XQT_LOG(1) << "Connection is null!";
    return false;
  }
  if (!connection->IsAlive()) {
    XQT_LOG(3) << "Connection connection is not alive!";
    return false;
  }
  // Done before the entry is visible in the map; afterwards it could overwrite the delegate set by
  // a pick.
  connection->SetDelegate(this);
  std::shared_ptr<Connection> replaced;
  bool full = false;
  Lock();
  // The limit is tested before the key is looked up, so a full pool also refuses a connection
  // whose key it already holds.
  if (connections_.size() >= kMaxConnections) {
    full = true;
  } else {
    auto it = connections_.find(key);
    if (it != connections_.end()) {
      replaced = std::move(it->second);
      connections_.erase(it);
    }
    // The age counts from here. The old entry is erased first because emplace would keep it, along
    // with its old time.
    key.saved_at = NowMs();
    connections_.emplace(key, connection);
  }
  Unlock();
  if (full) {
    XQT_LOG(4) << "Connection pool is full!";
    // Refused: it must not keep calling the pool.
    connection->RemoveDelegate();
    return false;
  }
  if (replaced) {
    XQT_LOG(6) << "Has same connection in pool, replace it, host = " << key.host;
    XQT_LOG(7) << "Dying connection Remove delegate!";
    // The delegate goes first, so that Disconnect does not report back to the pool.
    replaced->RemoveDelegate();
    replaced->Disconnect();
    ReleaseOnLooper(key.looper, std::move(replaced));
  }
  XQT_LOG(6) << "Keep a connection, host = " << key.key;
  recycler_->Start();
  return true;
}

// Searches by pointer, since a callback brings no key. It does not disconnect: the connection is
// either closed already or the caller closes it next.
void HttpConnectionPool::Release(Connection* connection) {
  PoolConnectionKey key;
  std::shared_ptr<Connection> released;
  Lock();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->second.get() == connection) {
      // Copied before the erase destroys the entry; the looper in it is needed below.
      key = it->first;
      released = std::move(it->second);
      connections_.erase(it);
      break;
    }
  }
  Unlock();
  // The entry may already have been picked, swept or replaced.
  if (!released)
    return;
  XQT_LOG(6) << "Release a connection, host = " << key.key << ", has alive "
             << (NowMs() - key.saved_at);
  released->RemoveDelegate();
  // Usually called from the connection's own callback.
  ReleaseOnLooper(key.looper, std::move(released));
}

void HttpConnectionPool::ReleaseAll() {
  XQT_LOG(6) << "";
  std::map<PoolConnectionKey, std::shared_ptr<Connection>> all;
  Lock();
  // The swap keeps the lock short; connections saved after it land in the emptied map and stay.
  all.swap(connections_);
  Unlock();
  for (auto& [key, connection] : all) {
    connection->RemoveDelegate();
    connection->Disconnect();
    ReleaseOnLooper(key.looper, std::move(connection));
  }
}

void HttpConnectionPool::CheckExpired() {
  XQT_LOG(6) << "";
  const int64_t now = NowMs();
  const int64_t interval = recycler_->interval_.load();
  std::vector<std::pair<PoolConnectionKey, std::shared_ptr<Connection>>> expired;
  Lock();
  for (auto it = connections_.begin(); it != connections_.end();) {
    // With an interval of 60000, an entry saved at 1000 stays at 61000 and goes from 61001 on.
    if (now > it->first.saved_at + interval) {
      expired.emplace_back(it->first, std::move(it->second));
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  Unlock();
  for (auto& [key, connection] : expired) {
    XQT_LOG(6) << "Release a connection, host = " << key.key << ", has alive "
               << (now - key.saved_at);
    connection->RemoveDelegate();
    connection->Disconnect();
    ReleaseOnLooper(key.looper, std::move(connection));
  }
}

// Closing stops reuse and saving, but PickOrCreate still creates connections. Those already pooled
// stay until a sweep, a network change or their own close removes them.
void HttpConnectionPool::Switch(bool open) {
  Lock();
  open_ = open;
  Unlock();
  XQT_LOG(6) << "open = " << open;
}

void HttpConnectionPool::SetCleanupInterval(int64_t ms) {
  // A value below the minimum selects the default, not the minimum. A sweep already posted keeps
  // its delay but applies the new age limit.
  recycler_->interval_.store(ms >= kMinCleanupIntervalMs ? ms : kDefaultCleanupIntervalMs);
  XQT_LOG(6) << "interval = " << ms;
}

int64_t HttpConnectionPool::CleanupInterval() const {
  return recycler_->interval_.load();
}

size_t HttpConnectionPool::Size() {
  Lock();
  size_t size = connections_.size();
  Unlock();
  return size;
}

void HttpConnectionPool::OnConnected(Connection* connection) {
  XQT_LOG(1) << "Unexpect invoke here, host = " << connection->GetStatistics().host;
}

void HttpConnectionPool::OnDataSent(Connection* connection, unsigned int) {
  XQT_LOG(1) << "Unexpect invoke here, host = " << connection->GetStatistics().host;
}

void HttpConnectionPool::OnTlsHandshakeDone(Connection* connection) {
  XQT_LOG(1) << "Unexpect invoke here, host = " << connection->GetStatistics().host;
}

void HttpConnectionPool::OnDataReceived(Connection* connection, unsigned char*, unsigned int) {
  // Bytes nobody asked for: the next request would read them as its
  // response, so the connection is no longer fit for reuse.
  XQT_LOG(1) << "Unexpect invoke here, host = " << connection->GetStatistics().host;
  // Release removes the delegate, so the Disconnect after it does not come back as OnDisconnected.
  // The raw pointer is still used there, which relies on ReleaseOnLooper putting off the
  // destruction.
  Release(connection);
  connection->Disconnect();
}

void HttpConnectionPool::OnDisconnected(Connection* connection, ConnectionErrCode code) {
  XQT_LOG(4) << "May be recycled by the server , host = " << connection->GetStatistics().host
             << ",error = " << static_cast<int>(code);
  Release(connection);
}

}  // namespace base::net
