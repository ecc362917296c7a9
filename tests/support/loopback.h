// Plain sockets on 127.0.0.1 for tests and benchmarks that need a port.
#ifndef XQT_TESTS_SUPPORT_LOOPBACK_H_
#define XQT_TESTS_SUPPORT_LOOPBACK_H_

namespace xqt::testing {

// A listening socket on 127.0.0.1:*port with `backlog`; *port 0 picks an
// ephemeral port, which is written back. -1 when it cannot listen.
int ListenLoopback(int backlog, int* port);

// A loopback port on which nothing listens: connects to it are refused.
int RefusingPort();

// A loopback port that was free a moment ago, for a peer program to bind.
int FreePort();

// A blocking TCP socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_LOOPBACK_H_
