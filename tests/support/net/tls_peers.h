// TLS servers from Debian packages, run as peers on loopback ports.
#ifndef XQT_TESTS_SUPPORT_NET_TLS_PEERS_H_
#define XQT_TESTS_SUPPORT_NET_TLS_PEERS_H_

#include <string>
#include <utility>
#include <vector>

#include "tests/support/net/test_ca.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace xqt::testing {

// Each starts its server in `process` (logs in `dir`) and returns once it
// accepts on 127.0.0.1, or false when it did not come up.

// `openssl s_server` with one certificate on `port`; `extra` arguments are
// appended.
bool StartSServer(PeerProcess& process,
                  const TempDir& dir,
                  const TestCa::Leaf& leaf,
                  int port,
                  const std::vector<std::string>& extra = {});

// `openssl s_server -WWW` serving the files of `root`: it answers a GET with
// the file, then sends close_notify and keeps its socket open until the
// client answers with its own close_notify.
bool StartWwwSServer(PeerProcess& process,
                     const TempDir& dir,
                     const TestCa::Leaf& leaf,
                     int port,
                     const std::string& root);

// nginx from a temporary prefix: one TLS server per (port, certificate),
// each serving `root` as static files.
bool StartNginx(PeerProcess& process,
                const TempDir& dir,
                const std::vector<std::pair<int, TestCa::Leaf>>& servers,
                const std::string& root);

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_TLS_PEERS_H_
