// nginx as a plain HTTP peer of the HTTP client tests and benchmarks.
#ifndef XQT_TESTS_SUPPORT_NET_HTTP_PEERS_H_
#define XQT_TESTS_SUPPORT_NET_HTTP_PEERS_H_

#include <string>

#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

namespace xqt::testing {

// nginx serving `root` over plain HTTP on 127.0.0.1:port with keep-alive,
// gzip for text, ranges, and these locations:
//   /r302 -> 302 to /small.txt          /r303 -> 303 to /method
//   /rel  -> 302 with a relative Location "small.txt"
//   /loop -> 302 to itself              /setcookie -> Set-Cookie, 302 to /cookie
//   /cookie -> the Cookie header        /method -> the request method
//   /slow/ -> files from root at 64 KB/s
// `extra` is added inside the server block.
// Starts it in `process` (its files under `dir`); false when it did not
// come up.
bool StartHttpNginx(PeerProcess& process,
                    const TempDir& dir,
                    int port,
                    const std::string& root,
                    const std::string& extra = "");

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_HTTP_PEERS_H_
