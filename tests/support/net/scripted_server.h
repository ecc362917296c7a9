// A scripted server for what real servers will not do on demand.
#ifndef XQT_TESTS_SUPPORT_NET_SCRIPTED_SERVER_H_
#define XQT_TESTS_SUPPORT_NET_SCRIPTED_SERVER_H_

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace xqt::testing {

// A server on its own threads that runs `handler` for each accepted
// connection, on a thread per connection. The handler reads requests and
// writes whatever it likes. The accessors may be called from any thread; the
// destructor wakes every handler waiting in ReadRequest or WaitClose and
// joins the threads.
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
        if (!ReadMore())
          return "";
      }
    }
    // Exactly `size` bytes, for peers that speak no HTTP; fewer at the
    // close, after a stop, or after 30 s.
    std::string Read(size_t size) {
      while (buffer_.size() < size && ReadMore()) {
      }
      std::string bytes = buffer_.substr(0, size);
      buffer_.erase(0, bytes.size());
      return bytes;
    }
    // Everything read up to and including the first `marker`, or empty at
    // the close, after a stop, or after 30 s. For line-less protocols.
    std::string ReadUntil(const std::string& marker) {
      for (;;) {
        size_t at = buffer_.find(marker);
        if (at != std::string::npos) {
          std::string text = buffer_.substr(0, at + marker.size());
          buffer_.erase(0, text.size());
          server_->Record(text);
          return text;
        }
        if (!ReadMore())
          return "";
      }
    }
    // The bytes of the next read (what was buffered first), or empty at the
    // close, after a stop, or after 30 s.
    std::string ReadSome() {
      if (buffer_.empty() && !ReadMore())
        return "";
      std::string text;
      text.swap(buffer_);
      return text;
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
    // Writes like Write, but gives up once the peer has taken no byte for
    // `stall_ms` (it has stopped reading and every buffer between us is
    // full), on an error or after a stop. The count of bytes written.
    size_t WriteUnlessStalled(const std::string& bytes, int stall_ms) {
      size_t at = 0;
      while (at < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          at += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
          break;
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {server_->wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, stall_ms) <= 0 || fds[1].revents)
          break;
      }
      return at;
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
    // Appends one read to the buffer; false at the close, after a stop, or
    // after 30 s without a byte.
    bool ReadMore() {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {server_->wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, 30000) <= 0 || fds[1].revents)
        return false;
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof(chunk));
      if (n <= 0)
        return false;
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }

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

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_SCRIPTED_SERVER_H_
