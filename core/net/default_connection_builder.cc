/*
 * Makes the connection that fits the transport type in the properties, and keeps one process-wide
 * builder to do so. The builder is made on the first request for it, behind an atomic flag and a
 * mutex, and later requests read it without taking that mutex.
 */
#include "core/net/default_connection_builder.h"

#include <atomic>
#include <mutex>

#include "core/net/tcp_net_connection_impl.h"
#include "core/net/tls_tcp_connection_impl.h"
#include "xqt/base/shared_ptr_holder.h"
#include "xqt/log/logging.h"

namespace base::net {
namespace {

std::mutex g_builder_mutex;
base::SharedPtrHolder<ConnectionBuilder> g_builder;
// Set after the holder is filled. The release store pairs with the acquire load, so a thread that
// reads true also sees the builder.
std::atomic<bool> g_builder_made{false};

}  // namespace

ConnectionBuilder::~ConnectionBuilder() = default;

std::shared_ptr<ConnectionBuilder> GetDefaultConnectionBuilder() {
  if (!g_builder_made.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g_builder_mutex);
    // Checked again under the mutex: another thread may have made the builder while this one
    // waited, and a second Set would replace it.
    if (!g_builder_made.load(std::memory_order_relaxed)) {
      g_builder.Set(std::make_shared<DefaultConnectionBuilder>());
      g_builder_made.store(true, std::memory_order_release);
    }
  }
  return g_builder.Get();
}

std::shared_ptr<NetConnection> DefaultConnectionBuilder::CreateConnection(
    std::shared_ptr<NetConnectionProperties> properties,
    std::weak_ptr<NetConnection::Delegate> delegate) {
  if (!properties)
    return nullptr;
  switch (properties->connection_type) {
    case kConnectionTypeTcp:
      // This changes the caller's own properties object, not a copy.
      properties->tls_after_connect = false;
      return std::make_shared<TcpNetConnectionImpl>(properties, std::move(delegate));
    case kConnectionTypeTlsTcp:
      return CreateTlsTcpTransport(properties, std::move(delegate));
    default:
      XQT_LOG(1) << "conn type:" << properties->connection_type << " is invalid";
      return nullptr;
  }
}

std::shared_ptr<NetConnection> CreateTlsTcpTransport(
    std::shared_ptr<NetConnectionProperties> properties,
    std::weak_ptr<NetConnection::Delegate> delegate) {
  return std::make_shared<TlsTcpConnectionImpl>(std::move(properties), std::move(delegate));
}

}  // namespace base::net
