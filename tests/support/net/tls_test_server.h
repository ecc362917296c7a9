// A one-connection TLS server on its own thread, for stream endings that
// real servers do not produce on demand.
#ifndef XQT_TESTS_SUPPORT_NET_TLS_TEST_SERVER_H_
#define XQT_TESTS_SUPPORT_NET_TLS_TEST_SERVER_H_

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/waiter.h"

namespace xqt::testing {

// Accepts one connection on an ephemeral loopback port, handshakes with
// `cert` and `key`, reads one request head first when `read_request`
// (so the socket holds nothing unread when it closes), writes `payload`,
// then ends the stream as `ending` says. The destructor stops the thread; the accessors and waits
// may be called from any thread.
class TlsTestServer {
 public:
  enum Ending {
    kCloseNotify,         // send close_notify, then close the socket
    kDrop,                // close the socket without close_notify
    kGarbage,             // send a record that cannot decrypt, keep the socket open
    kCloseNotifyAndWait,  // send close_notify, wait for the client's, then its end
  };

  TlsTestServer(const std::string& cert,
                const std::string& key,
                Ending ending,
                std::string payload,
                bool read_request = false)
      : ending_(ending), payload_(std::move(payload)), read_request_(read_request) {
    context_ = SSL_CTX_new(TLS_server_method());
    ok_ = context_ && SSL_CTX_use_certificate_chain_file(context_, cert.c_str()) == 1 &&
          SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) == 1;
    listen_fd_ = ListenLoopback(4, &port_);
    ok_ = ok_ && listen_fd_ >= 0;
    if (ok_)
      thread_ = std::thread([this] { Serve(); });
  }
  ~TlsTestServer() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    if (listen_fd_ >= 0)
      close(listen_fd_);
    SSL_CTX_free(context_);
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }

  // kCloseNotifyAndWait: until the client answered with close_notify and
  // then ended its socket. False when either is missing.
  bool WaitAnsweredAndEnded() {
    return waiter_.WaitUntil([&] { return answered_ && ended_; });
  }

 private:
  // Waits for `fd` to be readable while the server runs.
  bool WaitReadable(int fd) {
    while (!stop_) {
      pollfd poll_fd{fd, POLLIN, 0};
      if (poll(&poll_fd, 1, 50) > 0)
        return true;
    }
    return false;
  }

  // Reads until the end of a request head; false at the close or a stop.
  bool ReadRequestHead(SSL* ssl, int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (SSL_pending(ssl) == 0 && !WaitReadable(fd))
        return false;
      char buffer[4096];
      const int n = SSL_read(ssl, buffer, sizeof(buffer));
      if (n <= 0) {
        if (SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ)
          continue;
        return false;
      }
      head.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  void Serve() {
    if (!WaitReadable(listen_fd_))
      return;
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0)
      return;
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1 && (!read_request_ || ReadRequestHead(ssl, fd))) {
      SSL_write(ssl, payload_.data(), static_cast<int>(payload_.size()));
      switch (ending_) {
        case kCloseNotify:
          SSL_shutdown(ssl);
          break;
        case kDrop:
          break;
        case kGarbage: {
          // An application-data record whose authentication cannot hold.
          std::string record = "\x17\x03\x03";
          record += '\0';
          record += '\x20';
          record += std::string(32, 'A');
          (void)!write(fd, record.data(), record.size());
          while (!stop_) {
            // Keep the socket open; only the client may end it.
            char buffer[4096];
            if (!WaitReadable(fd) || read(fd, buffer, sizeof(buffer)) <= 0)
              break;
          }
          break;
        }
        case kCloseNotifyAndWait: {
          SSL_shutdown(ssl);  // ours; the socket stays open
          bool answered = false;
          while (!answered && WaitReadable(fd)) {
            const int result = SSL_shutdown(ssl);
            if (result == 1)
              answered = true;
            else if (result < 0 && SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ)
              break;
          }
          waiter_.Change([&] { answered_ = answered; });
          char buffer[4096];
          while (answered && WaitReadable(fd)) {
            if (read(fd, buffer, sizeof(buffer)) <= 0) {
              waiter_.Change([&] { ended_ = true; });
              break;
            }
          }
          break;
        }
      }
    }
    SSL_free(ssl);
    close(fd);
    ERR_clear_error();
  }

  Ending ending_;
  std::string payload_;
  bool read_request_;
  SSL_CTX* context_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  Waiter waiter_;
  bool answered_ = false;  // under waiter_
  bool ended_ = false;     // under waiter_
  std::thread thread_;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_TLS_TEST_SERVER_H_
