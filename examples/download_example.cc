// Downloading a file with progress, resumption and error handling.
//
// The program serves a file itself (a tiny HTTP server on a loopback port,
// in a thread of its own), then:
//   1. starts a download and cancels it part way: the temporary file stays;
//   2. downloads the same URL again: the downloader asks only for the rest
//      (a Range request) and moves the finished file to its name;
//   3. downloads a missing file and reports why it failed.
// Exits 0 when all three went as described.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "xqt/future.h"
#include "xqt/log/logger.h"
#include "xqt/net/http_downloader.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/threading/message_pump.h"

namespace {

using base::net::HttpDownloader;
using base::threading::LooperThread;

// Serves `content` at /file.bin (200, or 206 for "Range: bytes=N-") and 404
// for anything else, one connection at a time, slowly enough that the
// progress can be watched. Stops when the object goes.
class TinyServer {
 public:
  explicit TinyServer(std::string content) : content_(std::move(content)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || pipe(stop_) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyServer() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    close(fd_);
  }
  int port() const { return port_; }
  // The Range header of the last request for the file; empty without one.
  std::string last_range() {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_range_;
  }

 private:
  bool Wait(int fd, short events) {
    pollfd fds[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
    return poll(fds, 2, 10000) > 0 && !fds[1].revents;
  }
  void Serve() {
    while (Wait(fd_, POLLIN)) {
      int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::string head;
      char chunk[4096];
      while (peer >= 0 && head.find("\r\n\r\n") == std::string::npos && Wait(peer, POLLIN)) {
        ssize_t n = recv(peer, chunk, sizeof(chunk), 0);
        if (n <= 0)
          break;
        head.append(chunk, static_cast<size_t>(n));
      }
      Answer(peer, head);
      close(peer);
    }
  }
  void Answer(int peer, const std::string& head) {
    if (head.compare(0, 14, "GET /file.bin ") != 0) {
      Send(peer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    size_t from = 0;
    size_t at = head.find("Range: bytes=");
    {
      std::lock_guard<std::mutex> guard(mutex_);
      last_range_ = at == std::string::npos ? "" : head.substr(at, head.find("\r\n", at) - at);
    }
    if (at != std::string::npos)
      from = std::strtoul(head.c_str() + at + 13, nullptr, 10);
    const std::string size = std::to_string(content_.size());
    std::string reply = from > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                       std::to_string(from) + "-" +
                                       std::to_string(content_.size() - 1) + "/" + size + "\r\n"
                                 : "HTTP/1.1 200 OK\r\n";
    reply += "Accept-Ranges: bytes\r\nETag: \"v1\"\r\nConnection: close\r\nContent-Length: " +
             std::to_string(content_.size() - from) + "\r\n\r\n";
    if (!Send(peer, reply))
      return;
    for (size_t sent = from; sent < content_.size(); sent += 128 * 1024) {
      if (!Send(peer, content_.substr(sent, 128 * 1024)))
        return;
      pollfd stop = {stop_[0], POLLIN, 0};
      if (poll(&stop, 1, 10) > 0)  // about 12 MB/s
        return;
    }
  }
  bool Send(int peer, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t n = send(peer, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  std::string content_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::string last_range_;
  std::thread thread_;
};

// Prints progress; ends the main message loop with the result, or with -1
// once `cancel_after` bytes are in the file (when not 0) and it cancelled.
class Progress : public HttpDownloader::Delegate {
 public:
  explicit Progress(int64_t cancel_after = 0) : cancel_after_(cancel_after) {}

  void OnDownloadStart(HttpDownloader*) override { std::printf("  started\n"); }
  void OnDownloadProgress(HttpDownloader* downloader, int64_t total, int64_t done) override {
    if (total > 0 && done * 10 / total != shown_ * 10 / total)
      std::printf("  %3d%%  %lld of %lld bytes\n", static_cast<int>(done * 100 / total),
                  static_cast<long long>(done), static_cast<long long>(total));
    shown_ = done;
    if (cancel_after_ > 0 && done >= cancel_after_) {
      cancel_after_ = 0;
      downloader->Cancel();  // no report follows; the partial file stays
      Finish(-1);
    }
  }
  void OnDownloadComplete(HttpDownloader*, int result, const std::string& path) override {
    std::printf("  result %d%s%s\n", result, path.empty() ? "" : ", file ", path.c_str());
    Finish(result);
  }

 private:
  // Called on the io looper: the main thread's loop is ended from there.
  static void Finish(int code) {
    LooperThread::MainLooper()->PostRunnable([code] { base::threading::QuitMessageLoop(code); }, 0);
  }
  int64_t cancel_after_;
  int64_t shown_ = 0;
};

// Runs one download to its end (or its cancel) on the io looper; the main
// thread runs its message loop meanwhile. Its result, or -1 when cancelled.
int Download(const std::string& url, const std::string& path, int64_t cancel_after = 0) {
  auto request = std::make_unique<HttpDownloader::Request>();
  request->url = url;
  request->file_path = path;
  request->overwrite = true;
  Progress progress(cancel_after);
  auto downloader =
      base::net::CreateHttpDownloader(std::move(request), LooperThread::IOLooper(), &progress);
  downloader->Start();
  return base::threading::RunMessageLoop();
}

}  // namespace

int main() {
  base::log::SetLogPrintf(false);  // the library's log lines would mix with ours
  std::string content(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 % 251);
  TinyServer server(content);
  if (server.port() == 0)
    return 1;
  const std::string base_url = "http://127.0.0.1:" + std::to_string(server.port());
  char dir_template[] = "/tmp/xqt_download_XXXXXX";
  const std::string dir = mkdtemp(dir_template) ? dir_template : "/tmp";
  const std::string path = dir + "/downloads/file.bin";  // the folder is made

  LooperThread::InitializeLoopers("example");
  std::printf("1. download, cancelled after 1 MiB\n");
  int first = Download(base_url + "/file.bin", path, 1024 * 1024);
  // A cancel takes effect at once, but a file write already under way ends
  // first and only then lets go of the temporary file.
  base::threading::PumpMessagesFor(300);
  std::printf("2. the same URL again: resumes\n");
  int second = Download(base_url + "/file.bin", path);
  const std::string range = server.last_range();
  std::printf("  the server was asked for \"%s\"\n", range.c_str());
  std::ifstream in(path, std::ios::binary);
  const bool same = std::string(std::istreambuf_iterator<char>(in), {}) == content;
  std::printf("3. a file the server does not have\n");
  int third = Download(base_url + "/missing.bin", dir + "/missing.bin");
  if (third == base::net::kDownloadBadStatus)
    std::printf("  the server answered without 200 or 206 (the status is in the log)\n");
  LooperThread::UnInitializeLoopers();

  std::remove(path.c_str());
  std::remove((dir + "/downloads").c_str());
  std::remove(dir.c_str());
  const bool ok = first == -1 && second == base::net::kDownloadOk && same && !range.empty() &&
                  third == base::net::kDownloadBadStatus;
  std::printf("%s\n", ok ? "all as expected" : "something went wrong");
  return ok ? 0 : 1;
}
