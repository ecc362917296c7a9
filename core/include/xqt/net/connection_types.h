// Connection types, states, error codes and settings shared by the
// connection client and its transports.
#ifndef XQT_NET_CONNECTION_TYPES_H_
#define XQT_NET_CONNECTION_TYPES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "xqt/export.h"

namespace base {

// Whole milliseconds from a steady-clock time point (nanoseconds since the
// clock's epoch) to now; 0 when the point is not in the past.
XQT_EXPORT int64_t GetElapsedMsec(int64_t start_ns);
// The steady clock now, in nanoseconds, as GetElapsedMsec takes it.
XQT_EXPORT int64_t GetSteadyNowNsec();

}  // namespace base

namespace base::net {

class DnsResolver;
class ConnectionBuilder;

enum ConnectionType : int {
  kConnectionTypeDefault = 0,  // in the settings: take CreateConnection's type
  kConnectionTypeTcp = 1,
  kConnectionTypeTlsTcp = 3,
};

enum ConnectionState : int {
  kConnectionIdle = 0,  // not started, closed, or waiting for a reconnect
  kConnectionConnecting = 1,
  kConnectionConnected = 2,
  kConnectionTlsHandshaking = 3,
  kConnectionTlsConnected = 4,
  kConnectionProxyHandshaking = 5,
};

// Failures by stage (the hundreds); each travels with a detail number.
enum ConnectionErrCode : int {
  kConnOk = 0,  // orderly close
  kConnDnsNotAddress = -101,
  kConnDnsCancelled = -102,
  kConnDnsTimeout = -103,
  kConnDnsFailed = -118,
  kConnConnectCancelled = -202,
  kConnConnectTimeout = -203,
  kConnConnectReserved = -204,  // recognised by callers, raised by nobody here
  kConnConnectFailed = -298,
  kConnTlsFailed = -301,
  kConnReadCancelled = -401,
  kConnReadTimeout = -402,
  kConnReadFailed = -403,
  kConnWriteTimeout = -451,
  kConnWriteCancelled = -452,
  kConnWriteFailed = -453,
  kConnProxyFailed = -501,
};

// The detail number of TLS, proxy and unknown failures.
constexpr int kConnDetailUnknown = -999;

// The detail number of a libuv status: minus its position in the library's
// fixed list of libuv error names (ECANCELED -23, ETIMEDOUT -68, EOF -72,
// EAI_OVERFLOW -80); any other value, 0 included, gives -999 and a level-1
// log line.
XQT_EXPORT int TranslateUVDetailErr(int uv_error);

// A connection's settings. Shared between the caller and the connection,
// which writes some fields: connection_type when 0, via_proxy at every
// resolve, dns_resolver at the first lookup when empty, tls_after_connect
// (cleared for plain TCP) and retry_times (0 after Disconnect).
struct XQT_EXPORT NetConnectionProperties {
  NetConnectionProperties();
  NetConnectionProperties(const NetConnectionProperties&);
  NetConnectionProperties(NetConnectionProperties&&) noexcept;
  NetConnectionProperties& operator=(const NetConnectionProperties&);
  NetConnectionProperties& operator=(NetConnectionProperties&&) noexcept;
  ~NetConnectionProperties();

  // Ordered by size, so every connection's record has no padding holes.
  std::string host;
  int port = 80;
  int connection_type = kConnectionTypeDefault;
  int64_t dns_timeout = 8000;      // ms per lookup (at least 3000)
  int64_t connect_timeout = 5000;  // ms from resolved to connected
  int64_t reconnect_delay = 1000;  // ms
  uint32_t retry_times = 3;        // automatic reconnects allowed
  bool tls_after_connect = true;
  bool enable_trace_log = true;
  bool via_proxy = false;
  std::shared_ptr<DnsResolver> dns_resolver;
  std::shared_ptr<ConnectionBuilder> connection_builder;
  // The TLS identity to check when it is not host; empty for host.
  std::string tls_server_name;
};

}  // namespace base::net

#endif  // XQT_NET_CONNECTION_TYPES_H_
