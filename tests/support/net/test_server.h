// Loopback servers on threads of their own for the connection tests: one
// that stays silent, echoes or greets, and one whose connects never finish.
#ifndef XQT_TESTS_SUPPORT_NET_TEST_SERVER_H_
#define XQT_TESTS_SUPPORT_NET_TEST_SERVER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/waiter.h"

namespace xqt::testing {

// A small TCP server on its own thread. Each accepted peer is served by
// `mode`: stay silent, echo, or send `greeting` and close. The accessors
// may be called from any thread; the destructor stops the thread and
// closes every socket.
class TestServer {
 public:
  enum Mode { kSilent, kEcho, kSendThenClose };

  explicit TestServer(Mode mode, std::string greeting = {}, int port = 0)
      : mode_(mode), greeting_(std::move(greeting)), port_(port) {
    listen_fd_ = ListenLoopback(16, &port_);
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~TestServer() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    for (int fd : peers_)
      ::close(fd);
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  bool ok() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  std::string received() {
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
  }
  bool WaitReceived(size_t size) {
    return waiter_.WaitUntil([&] {
      std::lock_guard<std::mutex> guard(mutex_);
      return received_.size() >= size;
    });
  }

 private:
  void Run() {
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (int fd : peers_)
        fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0)
        continue;
      if (fds[0].revents)
        return;
      if (fds[1].revents & POLLIN) {
        int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
          ++accepted_;
          if (mode_ == kSendThenClose) {
            (void)!::write(peer, greeting_.data(), greeting_.size());
            ::close(peer);
          } else {
            peers_.push_back(peer);
          }
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        char buffer[65536];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (n <= 0) {
          ::close(fds[i].fd);
          peers_.erase(std::find(peers_.begin(), peers_.end(), fds[i].fd));
          continue;
        }
        waiter_.Change([&] {
          std::lock_guard<std::mutex> guard(mutex_);
          received_.append(buffer, static_cast<size_t>(n));
        });
        if (mode_ == kEcho)
          (void)!::write(fds[i].fd, buffer, static_cast<size_t>(n));
      }
    }
  }

  Mode mode_;
  std::string greeting_;
  int port_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<int> peers_;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::string received_;
  Waiter waiter_;
  std::thread thread_;
};

// A listener whose accept queue is full and never drained, so further
// connects to it neither complete nor fail: SYNs are dropped.
class StalledListener {
 public:
  StalledListener() {
    listen_fd_ = ListenLoopback(0, &port_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    // Fill the queue: each of these completes the handshake and waits there.
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      fillers_.push_back(fd);
    }
  }
  ~StalledListener() {
    for (int fd : fillers_)
      ::close(fd);
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_TEST_SERVER_H_
