// Loopback peers and recorders for the connection tests.
#ifndef XQT_TESTS_CORE_NET_NET_TEST_SUPPORT_H_
#define XQT_TESTS_CORE_NET_NET_TEST_SUPPORT_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xqt::testing {

// A count-down latch with a generous bounded wait.
class Latch {
 public:
  // With a count of 0 Wait returns true at once.
  explicit Latch(int count) : count_(count) {}
  void CountDown() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Calls beyond the count are ignored: a negative count would never equal 0 again and a later
    // Wait would run into its bound.
    if (count_ > 0 && --count_ == 0)
      cond_.notify_all();
  }
  // False means the bound passed first. The predicate is checked before sleeping, so a count that
  // reached 0 earlier is not missed.
  bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, bound, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_;
};

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// Waits on a condition over guarded state, with a generous bound.
class Waiter {
 public:
  template <typename F>
  void Change(F&& change) {
    // change runs with the mutex held, so a waiter cannot miss it between its check and its sleep.
    // The mutex is not recursive: change must not call back into this Waiter.
    std::lock_guard<std::mutex> guard(mutex_);
    change();
    cond_.notify_all();
  }
  template <typename P>
  bool WaitUntil(P&& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // done is called with the mutex held, and once more when the bound passes; that last result is
    // returned.
    return cond_.wait_for(lock, bound, std::forward<P>(done));
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
};

// A listening socket on 127.0.0.1 with an ephemeral port.
inline int ListenLoopback(int backlog, int* port) {
  // *port is read and written: 0 asks for any free port, another value for that one. On failure it
  // keeps its value and -1 is returned.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// A loopback port on which nothing listens: connects to it are refused.
inline int RefusingPort() {
  // Port 0 makes the kernel pick an unused port; closing the listener leaves it with nobody behind
  // it.
  int port = 0;
  int fd = ListenLoopback(1, &port);
  ::close(fd);
  return port;
}

// A small TCP server on its own thread. Each accepted peer is served by
// `mode`: stay silent, echo, or send `greeting` and close.
class TestServer {
 public:
  enum Mode { kSilent, kEcho, kSendThenClose };

  explicit TestServer(Mode mode, std::string greeting = {}, int port = 0)
      : mode_(mode), greeting_(std::move(greeting)), port_(port) {
    // The listener and the wake pipe must exist before the thread starts, since Run polls both
    // without a lock.
    listen_fd_ = ListenLoopback(16, &port_);
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~TestServer() {
    // One byte in the pipe ends the poll, which has no timeout. The descriptors are closed only
    // after the join, because until then the thread still uses them and is the one that changes
    // peers_.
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
    // Locks the waiter's mutex first and mutex_ second, the same order as in Run, so the two
    // cannot deadlock.
    return waiter_.WaitUntil([&] {
      std::lock_guard<std::mutex> guard(mutex_);
      return received_.size() >= size;
    });
  }

 private:
  void Run() {
    for (;;) {
      // Built anew each round: index 0 is the wake pipe, 1 the listener, and the peers start at 2.
      // poll skips a negative descriptor, so a failed listener does no harm here.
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
            // The new peer is not in fds yet; its data is read in the next round.
            peers_.push_back(peer);
          }
        }
      }
      // Walks the fds snapshot rather than peers_, so that erasing a closed peer does not disturb
      // the loop.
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
        // The bytes are recorded before they are echoed, so a client that has its echo also finds
        // them in received(). Silent mode reads and records as well.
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
    // The smallest backlog; nothing here calls accept, so the queue never empties.
    listen_fd_ = ListenLoopback(0, &port_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    // Fill the queue: each of these completes the handshake and waits there.
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a connect that meets the full queue stays pending and would hang the
      // constructor.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      // Kept open until the destructor, so that the queue stays filled while the test runs.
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

#endif  // XQT_TESTS_CORE_NET_NET_TEST_SUPPORT_H_
