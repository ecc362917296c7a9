// The process-wide store of idle keep-alive connections of the HTTP clients.
#ifndef XQT_NET_HTTP_CONNECTION_POOL_H_
#define XQT_NET_HTTP_CONNECTION_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "xqt/export.h"
#include "xqt/net/connection.h"
#include "xqt/net/dns_resolver.h"
#include "xqt/net/url.h"
#include "xqt/threading/looper.h"

namespace base::net {

class PoolRecycler;

// What a parked connection is good for: the looper it runs on, the scheme,
// host and port it was made for, and the way it went out (direct or through
// which proxy). Keys are ordered and matched by `key` alone, so a connection
// is only ever reused for the same origin over the same route, and an https
// request never goes out on a plain connection.
struct XQT_EXPORT PoolConnectionKey {
  PoolConnectionKey();
  // The route is read from the process-wide proxy setting now.
  PoolConnectionKey(const URL& url, std::shared_ptr<base::threading::Looper> looper);
  PoolConnectionKey(const PoolConnectionKey&);
  PoolConnectionKey(PoolConnectionKey&&) noexcept;
  PoolConnectionKey& operator=(const PoolConnectionKey&);
  PoolConnectionKey& operator=(PoolConnectionKey&&) noexcept;
  ~PoolConnectionKey();

  bool operator<(const PoolConnectionKey& other) const { return key < other.key; }
  bool operator==(const PoolConnectionKey& other) const { return key == other.key; }

  std::string host;  // lower-cased
  int port = 0;
  int64_t saved_at = 0;  // wall-clock ms when parked; 0 until then
  std::shared_ptr<base::threading::Looper> looper;
  // Looper name, "|", scheme, "://", host, ":", port, "|", route.
  std::string key;
};

// Parks at most kMaxConnections idle connections, each with the pool as its
// delegate, and hands a live one to the next client of the same key. A
// parked connection leaves when it is picked, when its server closes it,
// when it has been parked longer than the cleanup interval (checked one
// interval after a Save, on the io looper), and all of them when the network
// connectivity changes. The pool also makes the connections the clients use.
//
// Every operation may be called from any thread; the map and the open flag
// are guarded by a spin lock held only for short map work. Connections are
// never called under it.
class XQT_EXPORT HttpConnectionPool : public ConnectionDelegate {
 public:
  static constexpr size_t kMaxConnections = 32;
  static constexpr int64_t kDefaultCleanupIntervalMs = 120000;
  static constexpr int64_t kMinCleanupIntervalMs = 20000;

  // Made on first use, never destroyed.
  static HttpConnectionPool* SharedInstance();

  // On the caller's looper: a live parked connection for the URL's key with
  // `delegate` as its new delegate (created false), or a new unconnected one
  // (created true). A client with its own resolver always gets a new one.
  std::shared_ptr<Connection> PickOrCreate(const URL* url,
                                           ConnectionDelegate* delegate,
                                           std::shared_ptr<DnsResolver> resolver,
                                           bool& created);
  // Parks a live connection under `key` (replacing one of the same key).
  // False when the pool is closed or full, or the connection is null or not
  // alive; a refused connection is the caller's to drop.
  bool Save(PoolConnectionKey key, std::shared_ptr<Connection> connection);
  // Forgets the parked connection, if it is parked.
  void Release(Connection* connection);
  void ReleaseAll();
  // Drops the connections parked longer than the cleanup interval.
  void CheckExpired();
  // Closed: PickOrCreate always creates and Save refuses; parked
  // connections stay until they leave by themselves.
  void Switch(bool open);
  // Below kMinCleanupIntervalMs (negative included) restores the default.
  void SetCleanupInterval(int64_t ms);
  int64_t CleanupInterval() const;
  // Connections parked now.
  size_t Size();

  void OnConnected(Connection* connection) override;
  void OnDataSent(Connection* connection, unsigned int size) override;
  void OnTlsHandshakeDone(Connection* connection) override;
  void OnDataReceived(Connection* connection, unsigned char* data, unsigned int size) override;
  void OnDisconnected(Connection* connection, ConnectionErrCode code) override;

 protected:
  HttpConnectionPool();
  ~HttpConnectionPool() override;

  virtual std::shared_ptr<Connection> CreateConnection(
      const URL* url,
      std::shared_ptr<base::threading::Looper> looper,
      ConnectionDelegate* delegate,
      std::shared_ptr<DnsResolver> resolver);

 private:
  void Lock();
  void Unlock();

  std::map<PoolConnectionKey, std::shared_ptr<Connection>> connections_;
  std::atomic<uint32_t> lock_{0};
  std::shared_ptr<PoolRecycler> recycler_;
  bool open_ = true;
};

}  // namespace base::net

#endif  // XQT_NET_HTTP_CONNECTION_POOL_H_
