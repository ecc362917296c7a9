// Peers and recorders for the HTTP client, pool and downloader tests: plain
// nginx from a temporary prefix, a scripted server for what nginx will not
// do, and a delegate that records what the client reports.
#ifndef XQT_TESTS_CORE_NET_HTTP_TEST_SUPPORT_H_
#define XQT_TESTS_CORE_NET_HTTP_TEST_SUPPORT_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/net/net_test_peers.h"
#include "tests/core/net/net_test_support.h"
#include "xqt/net/http_client.h"
#include "xqt/threading/looper_thread.h"

namespace xqt::testing {

// nginx serving `root` over plain HTTP on 127.0.0.1:port with keep-alive,
// gzip for text, ranges, and these locations:
//   /r302 -> 302 to /small.txt          /r303 -> 303 to /method
//   /rel  -> 302 with a relative Location "small.txt"
//   /loop -> 302 to itself              /setcookie -> Set-Cookie, 302 to /cookie
//   /cookie -> the Cookie header        /method -> the request method
//   /slow/ -> files from root at 64 KB/s
// `extra` is added inside the server block.
inline bool StartHttpNginx(PeerProcess& process,
                           const TempDir& dir,
                           int port,
                           const std::string& root,
                           const std::string& extra = "") {
  const std::string prefix = dir.path() + "/nginx_http_" + std::to_string(port);
  mkdir(prefix.c_str(), 0700);
  mkdir((prefix + "/logs").c_str(), 0700);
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
  return process.Start({FindProgram("nginx"), "-p", prefix, "-c", prefix + "/nginx.conf", "-e",
                        prefix + "/logs/error.log"},
                       port, prefix + "/logs/stdout.log");
}

// A server on its own threads that runs `handler` for each accepted
// connection. The handler reads requests and writes whatever it likes.
class ScriptedServer {
 public:
  class Peer {
   public:
    Peer(int fd, ScriptedServer* server) : fd_(fd), server_(server) {}
    // The next request (head and Content-Length body), or empty at the
    // close, after a stop, or after 30 s.
    std::string ReadRequest() {
      for (;;) {
        size_t head_end = buffer_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          size_t length = 0;
          std::string head = buffer_.substr(0, head_end);
          for (const char* name : {"Content-Length: ", "content-length: "}) {
            size_t at = head.find(name);
            if (at != std::string::npos)
              length = std::stoul(head.substr(at + strlen(name)));
          }
          if (buffer_.size() >= head_end + 4 + length) {
            std::string request = buffer_.substr(0, head_end + 4 + length);
            buffer_.erase(0, request.size());
            server_->Record(request);
            return request;
          }
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {server_->wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, 30000) <= 0 || fds[1].revents)
          return "";
        char chunk[65536];
        ssize_t n = ::read(fd_, chunk, sizeof(chunk));
        if (n <= 0)
          return "";
        buffer_.append(chunk, static_cast<size_t>(n));
      }
    }
    void Write(const std::string& bytes) {
      size_t at = 0;
      while (at < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
          return;
        at += static_cast<size_t>(n);
      }
    }
    // Waits until the peer closes or the server stops.
    void WaitClose() {
      for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {server_->wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, 30000) <= 0 || fds[1].revents)
          return;
        char chunk[4096];
        if (::read(fd_, chunk, sizeof(chunk)) <= 0)
          return;
      }
    }

   private:
    int fd_;
    ScriptedServer* server_;
    std::string buffer_;
  };
  using Handler = std::function<void(Peer&)>;

  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ListenLoopback(64, &port_);
    ::pipe2(wake_, O_CLOEXEC);
    accept_thread_ = std::thread([this] { Accept(); });
  }
  ~ScriptedServer() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    accept_thread_.join();
    for (std::thread& thread : peer_threads_)
      thread.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int accepted() const { return accepted_.load(); }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }

  // A response with a Content-Length body.
  static std::string Response(int code,
                              const std::string& body,
                              const std::string& headers = "",
                              const std::string& reason = "OK") {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
  }

 private:
  void Record(const std::string& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
  }
  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0)
        continue;
      if (fds[1].revents)
        return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      ++accepted_;
      peer_threads_.emplace_back([this, fd] {
        Peer peer(fd, this);
        handler_(peer);
        ::close(fd);
      });
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread accept_thread_;
  std::vector<std::thread> peer_threads_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Records what an HTTP client reports, checking that every call comes on
// the client's looper.
class RecordingHttpDelegate : public base::net::HttpClient::Delegate {
 public:
  explicit RecordingHttpDelegate(std::shared_ptr<base::threading::Looper> looper)
      : looper_(std::move(looper)) {}

  void OnResponseHeaders(base::net::HttpClient*, base::net::HttpResponse* response) override {
    Check();
    waiter_.Change([&] {
      ++headers_calls;
      headers = response->GetHeaders();
      body.clear();  // a redirect's own body is not the final one
    });
  }
  void OnResponse(base::net::HttpClient* client, base::net::HttpResponse* response) override {
    Check();
    auto piece = response->TakeBody();
    waiter_.Change([&] {
      ++response_calls;
      body.append(piece->begin(), piece->end());
      if (response->IsCompleted()) {
        code = response->GetCode();
        detail = response->GetDetailCode();
        reused = response->IsConnectionReused();
        redirected = response->IsRedirected();
        url = response->GetUrl();
        ip = response->GetIp();
      }
    });
    if (on_response)
      on_response(client, response);
  }
  void OnComplete(base::net::HttpClient* client, base::net::HttpResponse* response) override {
    Check();
    waiter_.Change([&] { ++completes; });
    if (on_complete)
      on_complete(client, response);
  }

  // Waits for the n-th OnComplete.
  bool WaitComplete(int n = 1, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    return waiter_.WaitUntil([&] { return completes >= n; }, bound);
  }
  // Clears what the next request will fill.
  void Reset() {
    waiter_.Change([&] {
      body.clear();
      headers.clear();
      code = 0;
    });
  }

  std::atomic<int> off_looper{0};
  int headers_calls = 0;
  int response_calls = 0;
  int completes = 0;
  int code = 0;
  int detail = 0;
  bool reused = false;
  bool redirected = false;
  std::string url;
  std::string ip;
  std::string body;
  std::map<std::string, std::string> headers;
  std::function<void(base::net::HttpClient*, base::net::HttpResponse*)> on_response;
  std::function<void(base::net::HttpClient*, base::net::HttpResponse*)> on_complete;

 private:
  void Check() {
    if (!base::threading::LooperThread::IsCurrentLooper(looper_))
      ++off_looper;
  }
  std::shared_ptr<base::threading::Looper> looper_;
  Waiter waiter_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_NET_HTTP_TEST_SUPPORT_H_
