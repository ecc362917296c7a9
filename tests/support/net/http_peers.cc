/*
 * Writes an nginx configuration under the test's directory and starts nginx on it. The prefix
 * directory is named after the port and holds the configuration, logs, pid file and temporary
 * files, so servers on different ports can share one `dir`.
 */
#include "tests/support/net/http_peers.h"

#include <sys/stat.h>

namespace xqt::testing {

bool StartHttpNginx(PeerProcess& process,
                    const TempDir& dir,
                    int port,
                    const std::string& root,
                    const std::string& extra) {
  const std::string prefix = dir.path() + "/nginx_http_" + std::to_string(port);
  // mkdir makes one level at a time, so the prefix must come before its logs directory. The
  // results are ignored, which lets a second start on the same port reuse both.
  mkdir(prefix.c_str(), 0700);
  mkdir((prefix + "/logs").c_str(), 0700);
  // With daemon and master_process off, nginx stays a single foreground process, the very one that
  // was started. The temporary paths are set because the built-in ones may not be writable for the
  // user running the test. `root` and `extra` go in verbatim, so `extra` must hold complete
  // directives with their semicolons. The limit_rate is in bytes per second: a 131072-byte file
  // under /slow/ takes about two seconds.
  std::string config =
      "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + prefix +
      "/nginx.pid;\nerror_log " + prefix +
      "/logs/error.log info;\n"
      "events { worker_connections 1024; }\n"
      "http {\n  access_log off;\n  client_body_temp_path " +
      prefix + "/body;\n  proxy_temp_path " + prefix + "/proxy;\n  fastcgi_temp_path " + prefix +
      "/fastcgi;\n  uwsgi_temp_path " + prefix + "/uwsgi;\n  scgi_temp_path " + prefix +
      "/scgi;\n"
      "  default_type application/octet-stream;\n"
      "  types { text/plain txt; }\n"
      "  keepalive_timeout 60s;\n  keepalive_requests 100000;\n"
      "  gzip on;\n  gzip_min_length 1;\n  gzip_types text/plain;\n"
      "  server {\n    listen 127.0.0.1:" +
      std::to_string(port) + ";\n    root " + root +
      ";\n"
      "    location = /r302 { return 302 /small.txt; }\n"
      "    location = /r303 { return 303 /method; }\n"
      "    location = /rel { absolute_redirect off; return 302 small.txt; }\n"
      "    location = /loop { return 302 /loop; }\n"
      "    location = /setcookie { add_header Set-Cookie \"sid=abc; Path=/\"; return 302 "
      "/cookie; }\n"
      "    location = /cookie { default_type text/html; return 200 \"[$http_cookie]\"; }\n"
      "    location = /method { default_type text/html; return 200 \"$request_method\"; }\n"
      "    location /slow/ { alias " +
      root + "/; limit_rate 65536; }\n" + extra +
      "  }\n"
      "}\n";
  WriteText(prefix + "/nginx.conf", config);
  // The -e option names the error log for the time before the configuration has been read, so
  // early failures land in the same file.
  return process.Start({FindProgram("nginx"), "-p", prefix, "-c", prefix + "/nginx.conf", "-e",
                        prefix + "/logs/error.log"},
                       port, prefix + "/logs/stdout.log");
}

}  // namespace xqt::testing
