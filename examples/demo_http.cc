// The demo's HTTP step: a small HTTP/1.1 server on a loopback port in
// threads of this process serves a page and a file of a few megabytes; the
// HTTP client fetches the page on the io looper and the downloader fetches
// the file into a scratch directory, reporting its progress, and the result
// is checked against what was served.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_support.h"
#include "xqt/net/http_client.h"
#include "xqt/net/http_downloader.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/crypto.h"

namespace demo {

namespace {

using base::threading::Looper;
using base::threading::LooperThread;

const char kPagePath[] = "/";
const char kFilePath[] = "/files/demo.bin";
const char kFileEtag[] = "\"demo-v1\"";
constexpr size_t kFileSize = 5 * 1024 * 1024 + 4321;
// The file goes out in slices at about 16 MB/s, so the progress can be seen.
constexpr size_t kSlice = 256 * 1024;
constexpr int kSlicePauseMs = 15;

std::string Md5Of(const std::string& data) {
  return util::crypto::Md5(data.data(), static_cast<unsigned>(data.size()));
}

// Bytes that compress badly, the same on every run.
std::string MakeFile() {
  std::string data(kFileSize, '\0');
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (char& byte : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return data;
}

std::string MakePage(int port) {
  return "<!DOCTYPE html><html><head><title>The xqt demo page</title></head>\n"
         "<body><p>Served by the demo itself on 127.0.0.1:" +
         std::to_string(port) + ".</p><p><a href=\"" + kFilePath +
         "\">demo.bin</a></p></body></html>\n";
}

// The value of header `name` in a request head, ignoring case; empty when
// absent.
std::string HeaderOf(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    size_t start = at + 2;
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      size_t value = line.find_first_not_of(" \t", colon + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
    at = end;
  }
  return "";
}

// "bytes=N-" or "bytes=N-M" within size: the first and last byte. False for
// anything else (several ranges, suffix ranges), which is then ignored.
bool ParseRange(const std::string& value, size_t size, size_t* first, size_t* last) {
  unsigned long long from = 0, to = 0;
  int read = 0;
  if (std::sscanf(value.c_str(), "bytes=%llu-%n", &from, &read) != 1 || read == 0)
    return false;
  std::string rest = value.substr(static_cast<size_t>(read));
  if (rest.empty()) {
    to = size - 1;
  } else {
    int used = 0;
    if (std::sscanf(rest.c_str(), "%llu%n", &to, &used) != 1 ||
        static_cast<size_t>(used) != rest.size() || to < from)
      return false;
    if (to >= size)
      to = size - 1;
  }
  *first = static_cast<size_t>(from);
  *last = static_cast<size_t>(to);
  return true;
}

// A small HTTP/1.1 server: one thread accepts, one thread serves each
// connection (keep-alive, GET and HEAD, a single byte range with If-Range).
// Stop (or the destructor) ends every thread; no call blocks past it.
class LocalHttpServer {
 public:
  LocalHttpServer() = default;
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer() { Stop(); }

  // Listens on a free loopback port; the port, or 0 on failure.
  int Start(const std::string& file) {
    file_ = file;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (listen_fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return 0;
    port_ = ntohs(addr.sin_port);
    page_ = MakePage(port_);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
    return port_;
  }

  void Stop() {
    if (wake_[1] >= 0) {
      char byte = 0;
      (void)!::write(wake_[1], &byte, 1);  // never read: wakes every thread for good
    }
    if (accept_thread_.joinable())
      accept_thread_.join();
    for (std::thread& thread : peer_threads_)
      thread.join();
    peer_threads_.clear();
    for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0)
        ::close(*fd);
      *fd = -1;
    }
  }

  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  int requests() const { return requests_.load(); }

 private:
  // Waits for `events` on fd; false when stopped or after 30 s.
  bool WaitFor(int fd, short events, int timeout_ms = 30000) {
    pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
    int ready;
    do
      ready = ::poll(fds, 2, timeout_ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && !fds[1].revents && fds[0].revents;
  }
  bool Stopped() {
    pollfd wake = {wake_[0], POLLIN, 0};
    return ::poll(&wake, 1, 0) > 0;
  }

  void AcceptLoop() {
    while (WaitFor(listen_fd_, POLLIN, -1)) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      ++connections_;
      peer_threads_.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
    }
  }

  void Serve(int fd) {
    std::string buffer;
    for (;;) {
      size_t head_end = buffer.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        if (buffer.size() > 16384 || !WaitFor(fd, POLLIN))
          return;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
          continue;
        if (n <= 0)
          return;
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      std::string head = buffer.substr(0, head_end + 2);
      buffer.erase(0, head_end + 4);
      ++requests_;
      if (!Answer(fd, head))
        return;
    }
  }

  // Writes the answer to one request head; false when the connection ends.
  bool Answer(int fd, const std::string& head) {
    char method[16] = {}, target[1024] = {}, version[16] = {};
    const std::string length = HeaderOf(head, "Content-Length");
    if (std::sscanf(head.c_str(), "%15s %1023s %15s", method, target, version) != 3 ||
        (!length.empty() && length != "0") || !HeaderOf(head, "Transfer-Encoding").empty()) {
      // Requests with bodies are not served here.
      Send(fd, Head(400, "Bad Request", "text/plain", 0, "Connection: close\r\n"));
      return false;
    }
    const std::string verb = method;
    const std::string path = target;
    const bool keep_alive = std::string(version) == "HTTP/1.1" &&
                            strcasecmp(HeaderOf(head, "Connection").c_str(), "close") != 0;
    std::string extra = keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    bool sent = true;
    if (verb != "GET" && verb != "HEAD") {
      sent = Send(fd,
                  Head(405, "Method Not Allowed", "text/plain", 0, extra + "Allow: GET, HEAD\r\n"));
    } else if (path == kPagePath) {
      sent = Send(fd, Head(200, "OK", "text/html; charset=utf-8", page_.size(), extra)) &&
             (verb == "HEAD" || SendBody(fd, page_, 0, page_.size(), false));
    } else if (path == kFilePath) {
      sent = AnswerFile(fd, head, verb == "HEAD", extra);
    } else {
      const std::string body = "not found\n";
      sent = Send(fd, Head(404, "Not Found", "text/plain", body.size(), extra)) &&
             (verb == "HEAD" || Send(fd, body));
    }
    return sent && keep_alive;
  }

  // The file whole, or the one range asked for while If-Range (when sent)
  // still names this version.
  bool AnswerFile(int fd, const std::string& head, bool head_only, std::string extra) {
    extra += std::string("Accept-Ranges: bytes\r\nETag: ") + kFileEtag + "\r\n";
    const std::string size = std::to_string(file_.size());
    const std::string range = HeaderOf(head, "Range");
    const std::string if_range = HeaderOf(head, "If-Range");
    size_t first = 0, last = file_.size() - 1;
    if (range.empty() || (!if_range.empty() && if_range != kFileEtag) ||
        !ParseRange(range, file_.size(), &first, &last)) {
      return Send(fd, Head(200, "OK", "application/octet-stream", file_.size(), extra)) &&
             (head_only || SendBody(fd, file_, 0, file_.size(), true));
    }
    if (first >= file_.size()) {
      extra += "Content-Range: bytes */" + size + "\r\n";
      return Send(fd, Head(416, "Range Not Satisfiable", "text/plain", 0, extra));
    }
    extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
             size + "\r\n";
    return Send(fd, Head(206, "Partial Content", "application/octet-stream", last - first + 1,
                         extra)) &&
           (head_only || SendBody(fd, file_, first, last + 1, true));
  }

  static std::string Head(int code,
                          const std::string& reason,
                          const std::string& type,
                          size_t length,
                          const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nServer: xqt-demo\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
  }

  bool Send(int fd, const std::string& bytes) {
    return SendBody(fd, bytes, 0, bytes.size(), false);
  }

  // Bytes [from, to) of `data`; paced in slices when `paced`.
  bool SendBody(int fd, const std::string& data, size_t from, size_t to, bool paced) {
    size_t at = from;
    size_t slice_end = paced ? std::min(to, from + kSlice) : to;
    while (at < to) {
      if (!WaitFor(fd, POLLOUT))
        return false;
      // Never blocking in send: a peer that stops reading must not keep
      // Stop waiting.
      ssize_t n = ::send(fd, data.data() + at, slice_end - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        continue;
      if (n <= 0)
        return false;
      at += static_cast<size_t>(n);
      if (at == slice_end && at < to) {
        // A pause that Stop cuts short.
        pollfd wake = {wake_[0], POLLIN, 0};
        if (::poll(&wake, 1, kSlicePauseMs) > 0)
          return false;
        slice_end = std::min(to, at + kSlice);
      }
    }
    return !Stopped();
  }

  std::string file_;
  std::string page_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::thread accept_thread_;
  std::vector<std::thread> peer_threads_;  // the accept thread's until it is joined
};

// --- The page.

struct PageOutcome {
  int code = 0;  // the HTTP status, or the client's result code
  int detail = 0;
  std::map<std::string, std::string> headers;
  std::string first_line;
  int64_t body_bytes = 0;
  std::string url;
  std::string ip;
  bool reused = false;
  bool redirected = false;
};

// Gathers the response on the io looper and hands it over at OnComplete.
class PageDelegate : public base::net::HttpClient::Delegate {
 public:
  explicit PageDelegate(base::future::PromiseBase<PageOutcome> done) : done_(std::move(done)) {}

  void OnResponseHeaders(base::net::HttpClient*, base::net::HttpResponse* response) override {
    // A redirect's head and body are replaced by the next response's.
    outcome_.headers = response->GetHeaders();
    outcome_.first_line.clear();
    line_complete_ = false;
  }
  void OnResponse(base::net::HttpClient*, base::net::HttpResponse* response) override {
    auto body = response->TakeBody();
    for (size_t i = 0; body && i < body->size() && !line_complete_; ++i) {
      char c = static_cast<char>((*body)[i]);
      if (c == '\n' || outcome_.first_line.size() >= 120)
        line_complete_ = true;
      else if (c != '\r')
        outcome_.first_line += c;
    }
    if (!response->IsCompleted())
      return;
    outcome_.code = response->GetCode();
    outcome_.detail = response->GetDetailCode();
    outcome_.body_bytes = response->GetReceivedLength();
    outcome_.url = response->GetUrl();
    outcome_.ip = response->GetIp();
    outcome_.reused = response->IsConnectionReused();
    outcome_.redirected = response->IsRedirected();
  }
  void OnComplete(base::net::HttpClient*, base::net::HttpResponse*) override {
    done_.SetValue(outcome_);
  }

 private:
  base::future::PromiseBase<PageOutcome> done_;
  PageOutcome outcome_;  // io looper only
  bool line_complete_ = false;
};

bool FetchPage(const std::shared_ptr<Looper>& main_looper, const std::string& url) {
  auto request = base::net::CreateHttpRequest(url, base::net::kHttpGet);
  if (!request) {
    Say("FAILED: \"" + url + "\" is not an http or https URL");
    return false;
  }
  request->SetHttpsOnly(false);  // the URL was chosen by whoever runs the demo
  request->SetConnectTimeout(10000);
  request->SetIdleTimeout(10000);

  base::future::PromiseBase<PageOutcome> done;
  auto future = done.GetFuture();
  PageDelegate delegate(done);  // outlives the client, which calls it
  auto client = base::net::CreateHttpClient(LooperThread::IOLooper(), &delegate);
  Say("GET " + url + " with the HTTP client on the io looper");
  if (!client->Execute(std::move(request))) {
    Say("FAILED: the client refused the request");
    return false;
  }
  // Its own time-outs end a request within 10 s of silence; a few
  // redirects and a slow page fit in 45 s.
  std::optional<PageOutcome> outcome = AwaitOnMain(future, main_looper, 45000);
  client.reset();  // cancels, hands a kept connection to the pool
  if (!outcome) {
    Say("FAILED: no answer within 45 s");
    return false;
  }
  if (outcome->code <= 0) {
    const char* why = outcome->code == base::net::kHttpConnectionFailed ? "connection failed"
                      : outcome->code == base::net::kHttpTimedOut       ? "timed out"
                      : outcome->code == base::net::kHttpBadResponse    ? "bad response"
                                                                        : "failed";
    Say("FAILED: the request ended with " + std::to_string(outcome->code) + " (" + why +
        ", detail " + std::to_string(outcome->detail) + ")");
    return false;
  }
  Say("status " + std::to_string(outcome->code) + " from " + outcome->ip +
      (outcome->redirected ? ", redirected to " + outcome->url : "") +
      (outcome->reused ? ", on a reused connection" : ""));
  int shown = 0;
  for (const char* name : {"content-type", "content-length", "server", "etag", "date"}) {
    auto found = outcome->headers.find(name);
    if (found != outcome->headers.end() && shown++ < 4)
      Say("  " + found->first + ": " + found->second);
  }
  Say("body: " + std::to_string(outcome->body_bytes) + " bytes, first line \"" +
      outcome->first_line + "\"");
  if (outcome->code >= 400) {
    Say("FAILED: the server answered " + std::to_string(outcome->code));
    return false;
  }
  return true;
}

// --- The file.

const char* ResultName(int result) {
  switch (result) {
    case base::net::kDownloadOk:
      return "downloaded";
    case base::net::kDownloadExisting:
      return "the file was there already";
    case base::net::kDownloadRemoveFailed:
      return "a failed file could not be removed";
    case base::net::kDownloadTmpFileFailed:
      return "no temporary file";
    case base::net::kDownloadBadUrl:
      return "bad URL";
    case base::net::kDownloadMoveFailed:
      return "the file could not be moved into place";
    case base::net::kDownloadTooLarge:
      return "more bytes than expected";
    case base::net::kDownloadWriteFailed:
      return "writing failed";
    case base::net::kDownloadBadStatus:
      return "bad HTTP status";
    case base::net::kDownloadVerifyFailed:
      return "the checks failed";
    default:
      return "unknown";
  }
}

struct DownloadOutcome {
  int result = -1;
  std::string path;
};

// The progress: one line updated in place on a terminal, a line per update
// otherwise. Main thread only.
class ProgressLine {
 public:
  void Show(int64_t total, int64_t downloaded) {
    char line[128];
    if (total > 0)
      std::snprintf(line, sizeof(line), "progress: %" PRId64 " of %" PRId64 " bytes (%d%%)",
                    downloaded, total, static_cast<int>(downloaded * 100 / total));
    else
      std::snprintf(line, sizeof(line), "progress: %" PRId64 " bytes", downloaded);
    if (isatty(STDOUT_FILENO)) {
      std::printf("\r  %s", line);
      std::fflush(stdout);
      in_place_ = true;
    } else {
      Say(line);
    }
  }
  // Ends the line updated in place.
  void End() {
    if (in_place_)
      std::printf("\n");
    in_place_ = false;
  }

 private:
  bool in_place_ = false;
};

// Reports on the io looper; each report is printed on the main looper, in
// order, and the end is handed over through `done`.
class DownloadDelegate : public base::net::HttpDownloader::Delegate {
 public:
  DownloadDelegate(std::shared_ptr<Looper> main_looper,
                   std::shared_ptr<ProgressLine> progress,
                   base::future::PromiseBase<DownloadOutcome> done)
      : main_looper_(std::move(main_looper)),
        progress_(std::move(progress)),
        done_(std::move(done)) {}

  void OnDownloadStart(base::net::HttpDownloader*) override {
    auto looper = LooperThread::CurrentLooper();
    std::string name = looper ? looper->Name() : "?";
    main_looper_->PostRunnable([name] { Say("download started on the " + name + " looper"); }, 0);
  }
  void OnDownloadProgress(base::net::HttpDownloader*, int64_t total, int64_t downloaded) override {
    main_looper_->PostRunnable(
        [progress = progress_, total, downloaded] { progress->Show(total, downloaded); }, 0);
  }
  void OnDownloadComplete(base::net::HttpDownloader*,
                          int result,
                          const std::string& path) override {
    done_.SetValue(DownloadOutcome{result, path});
  }

 private:
  std::shared_ptr<Looper> main_looper_;
  std::shared_ptr<ProgressLine> progress_;
  base::future::PromiseBase<DownloadOutcome> done_;
};

bool DownloadFile(const std::shared_ptr<Looper>& main_looper,
                  const std::string& url,
                  const std::string& file,
                  const ScratchDir& dir) {
  auto request = std::make_unique<base::net::HttpDownloader::Request>();
  request->url = url;
  request->file_path = dir.File("demo.bin");
  request->file_size = static_cast<int64_t>(file.size());
  request->md5 = Md5Of(file);
  Say("downloading " + url + " to " + request->file_path + ", expecting " +
      std::to_string(file.size()) + " bytes with MD5 " + request->md5);

  base::future::PromiseBase<DownloadOutcome> done;
  auto future = done.GetFuture();
  auto progress = std::make_shared<ProgressLine>();
  DownloadDelegate delegate(main_looper, progress, done);  // outlives the downloader
  auto downloader =
      base::net::CreateHttpDownloader(std::move(request), LooperThread::IOLooper(), &delegate);
  downloader->Start();
  std::optional<DownloadOutcome> outcome = AwaitOnMain(future, main_looper, 60000);
  downloader.reset();  // cancels: nothing more is reported
  // What the downloader left on the io looper (closing its file) runs
  // before the scratch directory goes; progress already posted is printed.
  Drain(LooperThread::IOLooper(), main_looper);
  base::threading::PumpPendingMessages();
  progress->End();
  if (!outcome) {
    Say("FAILED: the download did not end within 60 s");
    return false;
  }
  Say("result " + std::to_string(outcome->result) + " (" + ResultName(outcome->result) + ")" +
      (outcome->path.empty() ? "" : ", at " + outcome->path));
  if (outcome->result != base::net::kDownloadOk) {
    Say("FAILED: the download did not succeed");
    return false;
  }
  struct stat st;
  const std::string data = ReadText(outcome->path);
  const std::string md5 = Md5Of(data);
  const bool same = stat(outcome->path.c_str(), &st) == 0 &&
                    static_cast<size_t>(st.st_size) == file.size() && data == file;
  Say("on disk: " + std::to_string(data.size()) + " bytes, MD5 " + md5 +
      (same ? ", the same as the served file" : ", NOT the served file"));
  if (!same)
    Say("FAILED: the downloaded file differs from the served one");
  return same;
}

}  // namespace

namespace {

std::string Count(int n, const std::string& thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

bool ServeAndFetch(const std::shared_ptr<Looper>& main_looper,
                   const std::string& page_url,
                   const ScratchDir& dir) {
  const std::string file = MakeFile();
  LocalHttpServer server;  // stopped, its threads joined, on every return
  const int port = server.Start(file);
  if (port <= 0) {
    Say("FAILED: the local HTTP server could not listen on 127.0.0.1");
    return false;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  Say("the demo's HTTP server listens on 127.0.0.1:" + std::to_string(port) + " (a page at " +
      kPagePath + ", " + std::to_string(file.size()) + " bytes at " + kFilePath + ")");

  // The download runs even when the page failed: each step reports its own.
  const bool page_ok = FetchPage(main_looper, page_url.empty() ? origin + kPagePath : page_url);
  const bool file_ok = DownloadFile(main_looper, origin + kFilePath, file, dir);
  server.Stop();
  Say("HTTP server stopped after " + Count(server.requests(), "request") + " on " +
      Count(server.connections(), "connection"));
  return page_ok && file_ok;
}

}  // namespace

bool RunHttpStep(const std::shared_ptr<Looper>& main_looper, const std::string& page_url) {
  std::string path;
  bool ok = false;
  {
    ScratchDir dir;
    path = dir.path();
    if (path.empty())
      Say("FAILED: no temporary directory");
    else
      ok = ServeAndFetch(main_looper, page_url, dir);
  }
  if (!path.empty() && access(path.c_str(), F_OK) == 0) {
    Say("FAILED: " + path + " could not be removed");
    return false;
  }
  if (!path.empty())
    Say(path + " removed");
  return ok;
}

}  // namespace demo
