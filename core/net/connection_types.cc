/*
 * Holds small helpers for network connections: a monotonic clock with an elapsed-time function for
 * measuring durations, the special members of NetConnectionProperties, and the translation of
 * libuv errors into the library's own detail codes. The translation is a plain switch without
 * state, so its result depends on the argument alone; a value it does not list is logged and
 * mapped to one common code.
 */
#include "xqt/net/connection_types.h"

#include <uv.h>

#include <chrono>

#include "xqt/log/logging.h"
#include "xqt/net/connection.h"
#include "xqt/net/dns_resolver.h"

namespace base {

// The steady clock does not jump when the system time is changed. Its starting point is arbitrary,
// so only the difference of two readings means something, and a reading must not be mixed with
// wall-clock timestamps.
int64_t GetSteadyNowNsec() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// start_ns must come from GetSteadyNowNsec. A start at or after the present gives 0, never a
// negative duration. Fractions are cut off: 1999999 ns counts as 1 ms, 999999 ns as 0.
int64_t GetElapsedMsec(int64_t start_ns) {
  const int64_t now = GetSteadyNowNsec();
  if (now <= start_ns)
    return 0;
  return (now - start_ns) / 1000000;
}

}  // namespace base

namespace base::net {

NetConnectionProperties::NetConnectionProperties() = default;
NetConnectionProperties::NetConnectionProperties(const NetConnectionProperties&) = default;
// Being noexcept lets standard containers such as std::vector move these objects when they grow,
// instead of copying them.
NetConnectionProperties::NetConnectionProperties(NetConnectionProperties&&) noexcept = default;
NetConnectionProperties& NetConnectionProperties::operator=(const NetConnectionProperties&) =
    default;
NetConnectionProperties& NetConnectionProperties::operator=(NetConnectionProperties&&) noexcept =
    default;
NetConnectionProperties::~NetConnectionProperties() = default;

// For example, UV_ECONNREFUSED is -111 on Linux and another number on macOS, but comes out as -26
// on both. Existing numbers must keep their meaning, so a new name takes the next free number at
// the end rather than its alphabetical place.
int TranslateUVDetailErr(int uv_error) {
  // Positions in a fixed list of libuv error names, so the numbers stay the
  // same whatever values the platform gives those names.
  switch (uv_error) {
    case UV_E2BIG:
      return -1;
    case UV_EACCES:
      return -2;
    case UV_EADDRINUSE:
      return -3;
    case UV_EADDRNOTAVAIL:
      return -4;
    case UV_EAFNOSUPPORT:
      return -5;
    case UV_EAGAIN:
      return -6;
    // The UV_EAI_ names are address lookup failures, with values libuv defines itself instead of
    // taking them from errno. They fill -7 to -19, except UV_EAI_OVERFLOW, which stands at the end
    // as -80.
    case UV_EAI_ADDRFAMILY:
      return -7;
    case UV_EAI_AGAIN:
      return -8;
    case UV_EAI_BADFLAGS:
      return -9;
    case UV_EAI_BADHINTS:
      return -10;
    case UV_EAI_CANCELED:
      return -11;
    case UV_EAI_FAIL:
      return -12;
    case UV_EAI_FAMILY:
      return -13;
    case UV_EAI_MEMORY:
      return -14;
    case UV_EAI_NODATA:
      return -15;
    case UV_EAI_NONAME:
      return -16;
    case UV_EAI_PROTOCOL:
      return -17;
    case UV_EAI_SERVICE:
      return -18;
    case UV_EAI_SOCKTYPE:
      return -19;
    case UV_EALREADY:
      return -20;
    case UV_EBADF:
      return -21;
    case UV_EBUSY:
      return -22;
    case UV_ECANCELED:
      return -23;
    case UV_ECHARSET:
      return -24;
    case UV_ECONNABORTED:
      return -25;
    case UV_ECONNREFUSED:
      return -26;
    case UV_ECONNRESET:
      return -27;
    case UV_EDESTADDRREQ:
      return -28;
    case UV_EEXIST:
      return -29;
    case UV_EFAULT:
      return -30;
    case UV_EFBIG:
      return -31;
    case UV_EHOSTUNREACH:
      return -32;
    case UV_EINTR:
      return -33;
    case UV_EINVAL:
      return -34;
    case UV_EIO:
      return -35;
    case UV_EISCONN:
      return -36;
    case UV_EISDIR:
      return -37;
    case UV_ELOOP:
      return -38;
    case UV_EMFILE:
      return -39;
    case UV_EMSGSIZE:
      return -40;
    case UV_ENAMETOOLONG:
      return -41;
    case UV_ENETDOWN:
      return -42;
    case UV_ENETUNREACH:
      return -43;
    case UV_ENFILE:
      return -44;
    case UV_ENOBUFS:
      return -45;
    case UV_ENODEV:
      return -46;
    case UV_ENOENT:
      return -47;
    case UV_ENOMEM:
      return -48;
    case UV_ENONET:
      return -49;
    case UV_ENOPROTOOPT:
      return -50;
    case UV_ENOSPC:
      return -51;
    case UV_ENOSYS:
      return -52;
    case UV_ENOTCONN:
      return -53;
    case UV_ENOTDIR:
      return -54;
    case UV_ENOTEMPTY:
      return -55;
    case UV_ENOTSOCK:
      return -56;
    case UV_ENOTSUP:
      return -57;
    case UV_EPERM:
      return -58;
    case UV_EPIPE:
      return -59;
    case UV_EPROTO:
      return -60;
    case UV_EPROTONOSUPPORT:
      return -61;
    case UV_EPROTOTYPE:
      return -62;
    case UV_ERANGE:
      return -63;
    case UV_EROFS:
      return -64;
    case UV_ESHUTDOWN:
      return -65;
    case UV_ESPIPE:
      return -66;
    case UV_ESRCH:
      return -67;
    case UV_ETIMEDOUT:
      return -68;
    case UV_ETXTBSY:
      return -69;
    case UV_EXDEV:
      return -70;
    case UV_UNKNOWN:
      return -71;
    // End of stream is libuv's own code, not a system errno; a read reports it when the peer has
    // closed its side. From about here the names no longer follow the alphabet.
    case UV_EOF:
      return -72;
    case UV_ENXIO:
      return -73;
    case UV_EMLINK:
      return -74;
    case UV_EHOSTDOWN:
      return -75;
    case UV_EREMOTEIO:
      return -76;
    case UV_ENOTTY:
      return -77;
    // Not every platform has this errno; libuv then supplies a substitute value, so the label
    // still compiles and stays distinct from the others.
    case UV_EFTYPE:
      return -78;
    case UV_EILSEQ:
      return -79;
    case UV_EAI_OVERFLOW:
      return -80;
    default:
      break;
  }
  // Libuv errors are negative, so 0 (success) and positive values also end here and are logged;
  // call this only with a real error.
  XQT_LOG(1) << "should update UV_ERRNO_TO_CONN_ERRNO_MAP when uv error codes changed";
  return kConnDetailUnknown;
}

}  // namespace base::net
