/*
 * Starts real TLS servers by building a command line, and for nginx a config file, and handing
 * them to the caller's PeerProcess along with the port to expect. The s_server log names contain
 * the port, so several of these servers can share one folder. Certificates are passed as file
 * paths, so the files must exist before the call.
 */
#include "tests/support/net/tls_peers.h"

#include <sys/stat.h>

#include "tests/support/peer_process.h"

namespace xqt::testing {

bool StartSServer(PeerProcess& process,
                  const TempDir& dir,
                  const TestCa::Leaf& leaf,
                  int port,
                  const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {FindProgram("openssl"),
                                   "s_server",
                                   "-quiet",
                                   "-accept",
                                   "127.0.0.1:" + std::to_string(port),
                                   "-cert",
                                   leaf.cert,
                                   "-key",
                                   leaf.key};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return process.Start(argv, port, dir.path() + "/s_server_" + std::to_string(port) + ".log");
}

// The shell takes the first argument after its script as $0, here `root`, and the rest as "$@",
// here the openssl command, so no path needs quoting inside the script. `exec` replaces the shell
// with openssl, which leaves `process` holding the server itself. If `cd` fails, no server starts.
bool StartWwwSServer(PeerProcess& process,
                     const TempDir& dir,
                     const TestCa::Leaf& leaf,
                     int port,
                     const std::string& root) {
  // -WWW takes paths from its working folder.
  return process.Start({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", root, FindProgram("openssl"),
                        "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                        "-cert", leaf.cert, "-key", leaf.key, "-WWW"},
                       port, dir.path() + "/s_server_www_" + std::to_string(port) + ".log");
}

// `servers` must not be empty, since the first entry's port is the one given to `process`. For
// ports 8443 and 8444 the config gets two server blocks, and 8443 is that port.
bool StartNginx(PeerProcess& process,
                const TempDir& dir,
                const std::vector<std::pair<int, TestCa::Leaf>>& servers,
                const std::string& root) {
  const std::string prefix = dir.path() + "/nginx";
  mkdir(prefix.c_str(), 0700);
  // nginx opens its logs at startup but does not create their folder.
  mkdir((prefix + "/logs").c_str(), 0700);
  // With the daemon and master process off, nginx is one foreground process that `process` can
  // stop directly. The temporary paths are moved under the prefix so that it needs no system
  // folders.
  std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + prefix +
                       "/nginx.pid;\nerror_log " + prefix +
                       "/logs/error.log info;\n"
                       "events { worker_connections 256; }\n"
                       "http {\n  access_log off;\n  client_body_temp_path " +
                       prefix +
                       "/body;\n"
                       "  proxy_temp_path " +
                       prefix + "/proxy;\n  fastcgi_temp_path " + prefix +
                       "/fastcgi;\n"
                       "  uwsgi_temp_path " +
                       prefix + "/uwsgi;\n  scgi_temp_path " + prefix +
                       "/scgi;\n"
                       "  default_type application/octet-stream;\n";
  for (const auto& [port, leaf] : servers) {
    config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) +
              " ssl;\n    ssl_certificate " + leaf.cert + ";\n    ssl_certificate_key " + leaf.key +
              ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n    root " + root + ";\n  }\n";
  }
  config += "}\n";
  WriteText(prefix + "/nginx.conf", config);
  // `-e` names the error log for the time before the config is read; without it nginx would try
  // its built-in path.
  return process.Start({FindProgram("nginx"), "-p", prefix, "-c", prefix + "/nginx.conf", "-e",
                        prefix + "/logs/error.log"},
                       servers.front().first, prefix + "/logs/stdout.log");
}

}  // namespace xqt::testing
