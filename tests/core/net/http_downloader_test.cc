/*
 * Runs whole downloads against nginx, scripted peers and a TLS server, and checks the result code,
 * the files left on disk and the requests the server saw. A download writes to a temporary file
 * named after the MD5 of its URL, with a .validator file beside it that holds the ETag, and takes
 * the target name once its checks have passed. Tests of resuming plant those two files before
 * Start. Callbacks arrive on other threads, so the recording delegate and analyser change their
 * fields under a Waiter's lock and the tests wait on it. A delegate counts completions for good,
 * so a test with several downloads gives each its own.
 */
#include "xqt/net/http_downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/net/http_downloader_impl.h"
#include "tests/support/eventually.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/net/http_peers.h"
#include "tests/support/net/scripted_server.h"
#include "tests/support/net/test_ca.h"
#include "tests/support/net/tls_test_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/require_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waiter.h"
#include "xqt/analyser/analytics.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/threading/looper_thread.h"
#include "xqt/utils/crypto.h"

namespace {

using base::net::HttpDownloader;
using base::threading::LooperThread;
using xqt::testing::ReadFile;
using xqt::testing::ScriptedServer;

// lstat does not follow links, so a symbolic link counts as existing even when its target does
// not.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Md5(const std::string& data) {
  return util::crypto::Md5(data.data(), static_cast<unsigned>(data.size()));
}

// Keeps the events that arrive through LogEventWithProperties and ignores the other calls. Events
// come from a different thread than the test's, so the list is changed through the waiter, which
// also wakes a test blocked in WaitFor.
class RecordingAnalyser : public base::analytics::Analyser {
 public:
  void OnInitialized() override {}
  void SetUserId(const std::string&) override {}
  void SetSessionId(const std::string&) override {}
  void SetVipLevel(const std::string&) override {}
  void SetAppId(const std::string&) override {}
  void SetClientIP(const std::string&) override {}
  void LogEventWithCommonParams(const std::string&,
                                const base::analytics::Properties&,
                                const base::analytics::Properties&,
                                bool) override {}
  void LogEventWithProperties(const std::string& name,
                              const base::analytics::Properties& properties) override {
    waiter.Change([&] { events.emplace_back(name, properties); });
  }
  void LogQualityEventWithProperties(int64_t,
                                     const std::string&,
                                     const base::analytics::Properties&,
                                     const base::analytics::Properties&) override {}
  void SetDefaultParam(const base::analytics::Properties&,
                       const std::string&,
                       const std::string&,
                       bool) override {}
  void OnReportEnabled() override {}

  bool WaitFor(const std::string& name) {
    return waiter.WaitUntil([&] {
      for (const auto& event : events)
        if (event.first == name)
          return true;
      return false;
    });
  }
  // Returns a copy of the first event's properties, so the caller can index it without the lock.
  // An event that has not arrived gives an empty set, which is why tests call WaitFor before it.
  base::analytics::Properties Find(const std::string& name) {
    std::lock_guard<std::mutex> guard(waiter.mutex());
    for (const auto& event : events)
      if (event.first == name)
        return event.second;
    return {};
  }

  xqt::testing::Waiter waiter;
  std::vector<std::pair<std::string, base::analytics::Properties>> events;
};

// Records what a downloader reports. The counters other than starts are plain integers guarded by
// the waiter, so while a download is still running they are read inside WaitUntil or under its
// mutex.
class RecordingDownloadDelegate : public HttpDownloader::Delegate {
 public:
  void OnDownloadStart(HttpDownloader*) override { ++starts; }
  void OnDownloadProgress(HttpDownloader*, int64_t total, int64_t downloaded) override {
    waiter.Change([&] {
      last_total = total;
      last_downloaded = downloaded;
      ++progress;
    });
  }
  // Code, path and counter change in one step, so a thread woken by completes > 0 finds result and
  // path already filled in.
  void OnDownloadComplete(HttpDownloader*, int code, const std::string& at) override {
    waiter.Change([&] {
      result = code;
      path = at;
      ++completes;
    });
  }
  bool Wait() {
    return waiter.WaitUntil([&] { return completes > 0; }, std::chrono::seconds(60));
  }

  xqt::testing::Waiter waiter;
  // Atomic because it is raised without the waiter's lock.
  std::atomic<int> starts{0};
  int progress = 0;
  int64_t last_total = 0;
  int64_t last_downloaded = 0;
  int completes = 0;
  // -1 means no completion yet. The codes met below are 0 for a finished download, 1 for an
  // existing target that was kept, 6 for more bytes than expected, 7 for an empty body, 8 for a
  // failed transfer and 9 for a failed check.
  int result = -1;
  std::string path;
};

// Serves `content` with an ETag, answering a Range request with 206 unless
// `ignore_range`, and a request carrying a stale If-Range with 200.
ScriptedServer::Handler RangeServer(const std::string& content,
                                    bool ignore_range,
                                    const std::string& etag = "\"v1\"") {
  // Captures by value, since the handler runs after this function has returned. It serves requests
  // on one connection until an empty string says that no more will come.
  return [content, ignore_range, etag](ScriptedServer::Peer& peer) {
    for (std::string request = peer.ReadRequest(); !request.empty(); request = peer.ReadRequest()) {
      size_t at = request.find("Range: bytes=");
      size_t start = 0;
      // 13 is the length of "Range: bytes=", and stoul stops at the dash, so "Range: bytes=999-"
      // gives 999. With ignore_range the start stays 0 and the whole content is sent.
      if (at != std::string::npos && !ignore_range)
        start = std::stoul(request.substr(at + 13));
      // A request without If-Range counts as stale too, so a part is sent only to a client that
      // names the current ETag.
      bool stale = request.find("If-Range: " + etag + "\r\n") == std::string::npos;
      if (start > 0 && !stale) {
        peer.Write(ScriptedServer::Response(
            206, content.substr(start),
            "ETag: " + etag + "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) + "\r\n",
            "Partial Content"));
      } else {
        peer.Write(ScriptedServer::Response(200, content, "ETag: " + etag + "\r\n"));
      }
    }
  };
}

// Keeps every thread of libuv's pool, which runs the file writer's writes,
// busy until Release (or destruction): a disk that has stopped.
class StalledDisk {
 public:
  StalledDisk() {
    // libuv starts four pool threads unless this variable says otherwise. The number has to match,
    // because one free thread would be enough to keep the writes going.
    const char* size = std::getenv("UV_THREADPOOL_SIZE");
    const int threads = size ? std::max(1, std::atoi(size)) : 4;
    started_ = std::make_unique<xqt::testing::Latch>(threads);
    // The loop is private to this object, but libuv shares one thread pool among the loops of a
    // process, so work queued here holds up the file writer as well.
    uv_loop_init(&loop_);
    // Sized once before queueing: libuv keeps the address of each request, and a later resize
    // would move them.
    works_.resize(static_cast<size_t>(threads));
    for (uv_work_t& work : works_) {
      work.data = this;
      uv_queue_work(&loop_, &work, &Block, nullptr);
    }
  }
  // The blocked work has to end before the loop can be cleaned up. Running the loop collects the
  // finished requests; uv_loop_close reports busy while some are still open.
  ~StalledDisk() {
    Release();
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
  }
  // Counts to zero once a blocking job runs on each pool thread, which is the moment from which no
  // other pool work can start.
  bool WaitStalled() { return started_->Wait(); }
  void Release() { release_.CountDown(); }

 private:
  static void Block(uv_work_t* work) {
    auto* self = static_cast<StalledDisk*>(work->data);
    self->started_->CountDown();
    // The time limit lets the pool threads go even if the test hangs before Release.
    self->release_.Wait(std::chrono::seconds(120));
  }
  uv_loop_t loop_;
  std::vector<uv_work_t> works_;
  // Made in the constructor, because its count is the number of threads, and before the first job
  // is queued, because the jobs use it.
  std::unique_ptr<xqt::testing::Latch> started_;
  xqt::testing::Latch release_{1};
};

class HttpDownloaderTest : public xqt::testing::LooperFixture {
 protected:
  HttpDownloaderTest() : LooperFixture("hd") {}
  void SetUp() override {
    LooperFixture::SetUp();
    analyser_ = std::make_shared<RecordingAnalyser>();
    base::analytics::Initialize(analyser_);
    base::analytics::SetOrvikLogEventReportEnable(true);
    // The directory is not created here. A plain download has to make it itself; tests that plant
    // files beside the target call mkdir first.
    target_dir_ = dir_.path() + "/out/";
    // Numbers in a scattered order, for example i = 13 gives 102947 % 100003 = 2944. Bytes joined
    // at a wrong offset therefore do not line up with the original, and the comparisons notice it.
    for (int i = 0; i < 150000; ++i)
      content_ += std::to_string(i * 7919 % 100003) + ",";
  }
  void TearDown() override {
    // The next test installs its own recorder, which an installed one refuses.
    base::analytics::Uninitialize();
    // Lets file work that is already queued finish before the loopers and the temporary directory
    // go away.
    xqt::testing::DrainLooper(base::threading::LooperThread::FileLooper());
    LooperFixture::TearDown();
  }

  std::unique_ptr<HttpDownloader::Request> Request(const std::string& url,
                                                   const std::string& name = "data.bin") {
    auto request = std::make_unique<HttpDownloader::Request>();
    request->url = url;
    request->file_path = target_dir_ + name;
    return request;
  }
  // Mirrors the downloader's own naming. The name depends on the full URL, query included, and not
  // on the target file, so a test can find or plant the file knowing only the URL.
  std::string TmpPath(const std::string& url) { return target_dir_ + Md5(url) + ".tmp"; }
  // Runs a download to its end.
  void Run(std::unique_ptr<HttpDownloader::Request> request) {
    // Uses the fixture's delegate_, whose completes is never reset, so a second Run in one test
    // would return from Wait at once. The failed assertion of a helper ends the helper, not the
    // test.
    auto downloader = base::net::CreateHttpDownloader(std::move(request), io_, &delegate_);
    downloader->Start();
    ASSERT_TRUE(delegate_.Wait());
  }
  void StartNginx() {
    XQT_REQUIRE_PROGRAM(nginx, "nginx");
    root_ = dir_.path() + "/www";
    mkdir(root_.c_str(), 0700);
    xqt::testing::WriteText(root_ + "/data.bin", content_);
    port_ = xqt::testing::FreePort();
    ASSERT_TRUE(xqt::testing::StartHttpNginx(nginx_, dir_, port_, root_)) << nginx_.Log();
  }
  std::string NginxUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // nginx's ETag of a static file: modification time and size in hex.
  std::string NginxEtag(const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    char text[64];
    // The quotes belong to the ETag and are stored with it. Both numbers are hexadecimal without
    // padding, so a size of 1000 becomes 3e8.
    std::snprintf(text, sizeof(text), "\"%lx-%lx\"", static_cast<unsigned long>(st.st_mtime),
                  static_cast<unsigned long>(st.st_size));
    return text;
  }
  // Leaves the state of an interrupted download: the first bytes of the content in the temporary
  // file and the ETag in the .validator file. An empty validator stands for a server that gave
  // none. The directory may already exist, so the result of mkdir is not looked at.
  void PlantPartial(const std::string& url, size_t bytes, const std::string& validator) {
    mkdir(target_dir_.c_str(), 0700);
    xqt::testing::WriteText(TmpPath(url), content_.substr(0, bytes));
    xqt::testing::WriteText(TmpPath(url) + ".validator", validator);
  }

  xqt::testing::TempDir dir_;
  std::shared_ptr<RecordingAnalyser> analyser_;
  RecordingDownloadDelegate delegate_;
  xqt::testing::PeerProcess nginx_;
  std::string root_;
  std::string target_dir_;
  std::string content_;
  int port_ = 0;
};

TEST_F(HttpDownloaderTest, FreshDownloadIsVerifiedByMd5AndMovedIntoPlace) {
  StartNginx();
  auto request = Request(NginxUrl("/data.bin"));
  // With both the hash and the size given, the download has to pass both checks before the file
  // gets its final name.
  request->md5 = Md5(content_);
  request->file_size = static_cast<int64_t>(content_.size());
  Run(std::move(request));
  EXPECT_EQ(delegate_.result, 0);
  EXPECT_EQ(delegate_.path, target_dir_ + "data.bin");
  EXPECT_EQ(ReadFile(target_dir_ + "data.bin"), content_);
  EXPECT_FALSE(Exists(TmpPath(NginxUrl("/data.bin"))));
  EXPECT_EQ(delegate_.starts.load(), 1);
  EXPECT_GT(delegate_.progress, 0);
  EXPECT_EQ(delegate_.last_total, static_cast<int64_t>(content_.size()));
  EXPECT_EQ(delegate_.last_downloaded, static_cast<int64_t>(content_.size()));
}

TEST_F(HttpDownloaderTest, InterruptedDownloadResumesWithRangeFromNginx) {
  StartNginx();
  const std::string url = NginxUrl("/data.bin");
  // The planted ETag equals the one nginx computes from the same file, so its If-Range check
  // succeeds and it answers with the rest only.
  PlantPartial(url, 1000, NginxEtag(root_ + "/data.bin"));
  auto request = Request(url);
  // The hash covers the planted bytes and the fetched ones together, so a gap or a doubled byte at
  // the seam would fail the download.
  request->md5 = Md5(content_);
  Run(std::move(request));
  EXPECT_EQ(delegate_.result, 0);
  EXPECT_EQ(ReadFile(target_dir_ + "data.bin"), content_);
  // Only the rest came over the wire: the total counts the 999 kept bytes.
  EXPECT_EQ(delegate_.last_total, static_cast<int64_t>(content_.size()));
}

TEST_F(HttpDownloaderTest, ChangedFileStartsOverInsteadOfSplicing) {
  StartNginx();
  const std::string url = NginxUrl("/data.bin");
  // Bytes of another version of the file: If-Range makes nginx send it all.
  mkdir(target_dir_.c_str(), 0700);
  xqt::testing::WriteText(TmpPath(url), std::string(5000, 'x'));
  xqt::testing::WriteText(TmpPath(url) + ".validator", "\"stale-1\"");
  auto request = Request(url);
  // Had the 5000 planted bytes been kept in front of the new ones, this hash would not match and
  // the result would be 9 instead of 0.
  request->md5 = Md5(content_);
  Run(std::move(request));
  EXPECT_EQ(delegate_.result, 0);
  EXPECT_EQ(ReadFile(target_dir_ + "data.bin"), content_);
}

TEST_F(HttpDownloaderTest, ResumeSendsRangeAndIfRangeAndRestartsWhenIgnored) {
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "server ignores ranges" : "server honours ranges");
    ScriptedServer server(RangeServer(content_, ignore));
    const std::string url = server.url("/file");
    PlantPartial(url, 1000, "\"v1\"");
    RecordingDownloadDelegate delegate;
    // A new delegate and target name per round, because the first round's completion and file
    // would otherwise decide the second.
    auto downloader =
        base::net::CreateHttpDownloader(Request(url, ignore ? "b.bin" : "a.bin"), io_, &delegate);
    downloader->Start();
    ASSERT_TRUE(delegate.Wait());
    EXPECT_EQ(delegate.result, 0);
    EXPECT_EQ(ReadFile(delegate.path), content_);
    // One request is enough in both rounds: when the range is ignored, the 200 answer already
    // carries the whole file and replaces the planted bytes.
    ASSERT_EQ(server.requests().size(), 1u);
    // The request begins at the last planted byte, 1000 - 1 = 999, so one byte that is already on
    // disk is fetched again.
    EXPECT_NE(server.requests()[0].find("Range: bytes=999-\r\n"), std::string::npos);
    EXPECT_NE(server.requests()[0].find("If-Range: \"v1\"\r\n"), std::string::npos);
  }
}

TEST_F(HttpDownloaderTest, PartialAnswerThatDoesNotContinueTheFileStartsOver) {
  // The server now has another version of the file, with ETag "v2". Its
  // answer to the range request is a 206 that must not be spliced in; a
  // request without a range gets the whole new version.
  std::string other = content_;
  // Reversing keeps the length and changes the content, so the total size in Content-Range cannot
  // tell the versions apart.
  std::reverse(other.begin(), other.end());
  const std::string length = std::to_string(other.size());
  const std::string last = std::to_string(other.size() - 1);
  struct Case {
    const char* name;
    std::string partial;  // the answer to a request carrying Range
    int result;
    size_t requests;
  };
  // The first three answers each break one condition for continuing: the right ETag with offset 0
  // instead of 999, the right offset with another ETag, and the right offset with no ETag. Each
  // must lead to a second request without a range. In the last case that request gets a part as
  // well, and the download gives up with 8.
  const Case cases[] = {
      {"a slice at another offset",
       ScriptedServer::Response(206, other.substr(0, 500),
                                "ETag: \"v1\"\r\nContent-Range: bytes 0-499/" + length + "\r\n",
                                "Partial Content"),
       0, 2},
      {"the rest of another version",
       ScriptedServer::Response(
           206, other.substr(999),
           "ETag: \"v2\"\r\nContent-Range: bytes 999-" + last + "/" + length + "\r\n",
           "Partial Content"),
       0, 2},
      {"the rest without a validator",
       ScriptedServer::Response(206, other.substr(999),
                                "Content-Range: bytes 999-" + last + "/" + length + "\r\n",
                                "Partial Content"),
       0, 2},
      // Even the request without a range gets a part: nothing is whole.
      {"parts only",
       ScriptedServer::Response(206, other.substr(0, 500),
                                "ETag: \"v2\"\r\nContent-Range: bytes 0-499/" + length + "\r\n",
                                "Partial Content"),
       8, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string partial = c.partial;
    const bool parts_only = c.result == 8;
    // Copies the answer and the flag into the handler, which runs on the server's side; other is
    // captured by reference and is declared before the server, so it outlives it.
    ScriptedServer server([&, partial, parts_only](ScriptedServer::Peer& peer) {
      for (std::string request = peer.ReadRequest(); !request.empty();
           request = peer.ReadRequest()) {
        if (parts_only || request.find("Range: bytes=") != std::string::npos)
          peer.Write(partial);
        else
          peer.Write(ScriptedServer::Response(200, other, "ETag: \"v2\"\r\n"));
      }
    });
    // A new path per case gives a new URL, and with it a temporary file that earlier cases have
    // not touched.
    const std::string url = server.url("/file" + std::to_string(n));
    const std::string name = "file" + std::to_string(n++) + ".bin";
    PlantPartial(url, 1000, "\"v1\"");
    RecordingDownloadDelegate delegate;
    auto downloader = base::net::CreateHttpDownloader(Request(url, name), io_, &delegate);
    downloader->Start();
    ASSERT_TRUE(delegate.Wait());
    EXPECT_EQ(delegate.result, c.result);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_NE(requests[0].find("Range: bytes=999-\r\n"), std::string::npos);
    // "Range:" is also the end of "If-Range:", so this one search rules out both headers.
    EXPECT_EQ(requests[1].find("Range:"), std::string::npos);
    if (c.result == 0) {
      EXPECT_TRUE(ReadFile(target_dir_ + name) == other);
    } else {
      // A file that could not be completed leaves nothing behind, neither under the target name
      // nor as a temporary file.
      EXPECT_FALSE(Exists(target_dir_ + name));
      EXPECT_FALSE(Exists(TmpPath(url)));
    }
  }
}

TEST_F(HttpDownloaderTest, PartialWithoutValidatorIsNotResumed) {
  ScriptedServer server(RangeServer(content_, false));
  const std::string url = server.url("/file");
  // Without a validator nothing can show that the planted bytes still belong to the server's file,
  // so they are dropped and the download starts from zero.
  PlantPartial(url, 1000, "");
  Run(Request(url));
  EXPECT_EQ(delegate_.result, 0);
  EXPECT_EQ(ReadFile(delegate_.path), content_);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].find("Range:"), std::string::npos);
}

TEST_F(HttpDownloaderTest, MoreBytesThanExpectedFailWith6AndRemoveTheTemporaryFile) {
  ScriptedServer server(RangeServer(content_, false));
  auto request = Request(server.url("/file"));
  // The content is far longer than 1000 bytes, so the limit is passed while the body is arriving.
  // The failure reports an empty path.
  request->file_size = 1000;
  Run(std::move(request));
  EXPECT_EQ(delegate_.result, 6);
  EXPECT_EQ(delegate_.path, "");
  EXPECT_FALSE(Exists(TmpPath(server.url("/file"))));
  EXPECT_FALSE(Exists(target_dir_ + "data.bin"));
}

TEST_F(HttpDownloaderTest, NotFoundFailsWith8AndReportsAnalytics) {
  StartNginx();
  const std::string url = NginxUrl("/missing.bin?token=secret");
  Run(Request(url));
  EXPECT_EQ(delegate_.result, 8);
  // A refusal by the server removes the temporary file, unlike the broken transfer in
  // ClientErrorFailsWith8AndKeepsTheTemporaryFile.
  EXPECT_FALSE(Exists(TmpPath(url)));
  // The failure is reported as two separate events, and each is waited for on its own because they
  // may arrive after the delegate's completion.
  ASSERT_TRUE(analyser_->WaitFor("base_net_download_error_event"));
  ASSERT_TRUE(analyser_->WaitFor("download_error_status_code"));
  EXPECT_EQ(analyser_->Find("download_error_status_code")["download_error_status_code"], "404");
  auto properties = analyser_->Find("base_net_download_error_event");
  EXPECT_EQ(properties["base_net_download_error_category"], "8");
  EXPECT_EQ(properties["base_net_download_status_code"], "404");
  EXPECT_EQ(properties["base_net_download_host"], "127.0.0.1");
  // The query string may carry credentials, so its value must not reach the reported URL, although
  // the host and the status do.
  EXPECT_EQ(properties["base_net_download_url"].find("secret"), std::string::npos);
}

TEST_F(HttpDownloaderTest, TlsBodyCutWithoutCloseNotifyNeverTakesTheTargetName) {
  XQT_REQUIRE_PROGRAM(openssl, "openssl");
  xqt::testing::TestCa ca(dir_);
  ASSERT_TRUE(ca.ok());
  // The leaf is issued by the test's own authority, so the client accepts it only once that root
  // is added. The URL names localhost because the certificate does.
  ASSERT_GT(base::net::AddSSLRootCertificates(ca.ca_pem()), 0);
  const auto leaf = ca.Issue("web", "localhost", "DNS:localhost");
  // The body runs to the close; an attacker's FIN cuts it anywhere.
  const std::string cut = content_.substr(0, content_.size() / 3);
  struct Case {
    const char* name;
    xqt::testing::TlsTestServer::Ending ending;
    std::string body;
    int result;
  };
  const Case cases[] = {
      {"close_notify after the whole body", xqt::testing::TlsTestServer::kCloseNotify, content_, 0},
      {"a bare end of stream inside it", xqt::testing::TlsTestServer::kDrop, cut, 8},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer has no Content-Length, so the end of the connection is the sole mark of the end
    // of the body. TLS tells a finished stream from a cut one by close_notify; without it the
    // received third must count as a failure.
    xqt::testing::TlsTestServer server(leaf.cert, leaf.key, c.ending,
                                       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + c.body,
                                       /*read_request=*/true);
    ASSERT_TRUE(server.ok());
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/file";
    const std::string name = "tls" + std::to_string(n++) + ".bin";
    RecordingDownloadDelegate delegate;
    auto downloader = base::net::CreateHttpDownloader(Request(url, name), io_, &delegate);
    downloader->Start();
    ASSERT_TRUE(delegate.Wait());
    EXPECT_EQ(delegate.result, c.result);
    if (c.result == 0) {
      EXPECT_TRUE(ReadFile(target_dir_ + name) == content_);
    } else {
      EXPECT_FALSE(Exists(target_dir_ + name));
    }
  }
}

TEST_F(HttpDownloaderTest, ClientErrorFailsWith8AndKeepsTheTemporaryFile) {
  // Announces 100 bytes of gzip and delivers six bytes that are not gzip. The status is 200, so
  // the failure arises on the client's side, and the temporary file stays.
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    if (!peer.ReadRequest().empty())
      peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Encoding: gzip\r\n\r\nnot gz");
  });
  const std::string url = server.url("/file");
  Run(Request(url));
  EXPECT_EQ(delegate_.result, 8);
  EXPECT_TRUE(Exists(TmpPath(url)));
}

TEST_F(HttpDownloaderTest, EmptyBodyFailsWith7) {
  ScriptedServer server([](ScriptedServer::Peer& peer) {
    // The status is a success and the transfer complete; the empty body alone makes the download
    // fail.
    if (!peer.ReadRequest().empty())
      peer.Write(ScriptedServer::Response(200, ""));
  });
  Run(Request(server.url("/empty")));
  EXPECT_EQ(delegate_.result, 7);
}

TEST_F(HttpDownloaderTest, ExistingTargetIsCheckedFirst) {
  ScriptedServer server(RangeServer(content_, false));
  mkdir(target_dir_.c_str(), 0700);
  struct Case {
    const char* name;
    std::string on_disk;
    std::string md5;
    int result;
    int requests;
  };
  // Result 1 means that the file on disk was accepted without a request. With no hash to compare,
  // any content passes; with one, a mismatch leads to a fresh download that replaces the old file.
  const Case cases[] = {
      {"no checks: kept whatever it holds", "anything", "", 1, 0},
      {"md5 matches", content_, Md5(content_), 1, 0},
      {"md5 differs: downloaded again", "old bytes", Md5(content_), 0, 1},
  };
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xqt::testing::WriteText(target_dir_ + "data.bin", c.on_disk);
    RecordingDownloadDelegate delegate;
    auto request = Request(server.url("/file"));
    request->md5 = c.md5;
    auto downloader = base::net::CreateHttpDownloader(std::move(request), io_, &delegate);
    downloader->Start();
    ASSERT_TRUE(delegate.Wait());
    // The server is shared by the cases, so its request count is a running total: 0, 0 and then 1.
    requests += c.requests;
    EXPECT_EQ(delegate.result, c.result);
    EXPECT_EQ(delegate.path, target_dir_ + "data.bin");
    // The start is reported even when the existing file is accepted and nothing is fetched.
    EXPECT_EQ(delegate.starts.load(), 1);
    EXPECT_EQ(static_cast<int>(server.requests().size()), requests);
    EXPECT_EQ(ReadFile(target_dir_ + "data.bin"), c.result == 0 ? content_ : c.on_disk);
  }
}

TEST_F(HttpDownloaderTest, FailedChecksNeverReachTheTargetName) {
  ScriptedServer server(RangeServer(content_, false));
  auto request = Request(server.url("/file"));
  request->md5 = Md5("something else");
  Run(std::move(request));
  EXPECT_EQ(delegate_.result, 9);
  EXPECT_EQ(delegate_.path, "");
  EXPECT_FALSE(Exists(target_dir_ + "data.bin"));
  EXPECT_FALSE(Exists(TmpPath(server.url("/file"))));

  RecordingDownloadDelegate checked;
  auto rejected = Request(server.url("/file"));
  // Atomic because the check is called from another thread than the test's.
  std::atomic<int> calls{0};
  // The flag is true for a look at an existing target and false for the file just downloaded. No
  // target exists here, so the single call is the second kind, and its false answer refuses the
  // download with 9.
  rejected->verify = [&calls](const std::string&, bool before) {
    ++calls;
    return before;  // the downloaded file is refused
  };
  auto downloader = base::net::CreateHttpDownloader(std::move(rejected), io_, &checked);
  downloader->Start();
  ASSERT_TRUE(checked.Wait());
  EXPECT_EQ(checked.result, 9);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(Exists(target_dir_ + "data.bin"));
}

TEST_F(HttpDownloaderTest, TargetThatAppearsMeanwhileGetsANumberedName) {
  ScriptedServer server(RangeServer(content_, false));
  auto request = Request(server.url("/file"), "data.bin");
  const std::string target = target_dir_ + "data.bin";
  // The check runs after the download and before the move, which makes it the place to let another
  // file take the target name in between.
  request->verify = [target](const std::string&, bool before) {
    if (!before)
      xqt::testing::WriteText(target, "someone else's");
    return true;
  };
  Run(std::move(request));
  EXPECT_EQ(delegate_.result, 0);
  // The foreign file is not overwritten. The number goes before the extension, and the delegate is
  // told the name really used.
  EXPECT_EQ(delegate_.path, target_dir_ + "data(1).bin");
  EXPECT_EQ(ReadFile(target), "someone else's");
  EXPECT_EQ(ReadFile(target_dir_ + "data(1).bin"), content_);
}

TEST_F(HttpDownloaderTest, FileAndDirectoriesMadeFollowTheUmask) {
  ScriptedServer server(RangeServer(content_, false));
  for (mode_t mask : {022, 077}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // The mask is printed in decimal, so 022 and 077 give the directories u18 and u63. Neither
    // exists beforehand, so the downloader has to create two levels.
    const std::string top = dir_.path() + "/u" + std::to_string(mask);
    const mode_t old_mask = umask(mask);
    RecordingDownloadDelegate delegate;
    auto request = Request(server.url("/file" + std::to_string(mask)));
    request->file_path = top + "/nested/data.bin";
    auto downloader = base::net::CreateHttpDownloader(std::move(request), io_, &delegate);
    downloader->Start();
    // The result is kept and asserted after the old mask is back: the umask belongs to the whole
    // process, and an assertion that returned early would leave it changed for later tests.
    const bool done = delegate.Wait();
    umask(old_mask);
    ASSERT_TRUE(done);
    ASSERT_EQ(delegate.result, 0);
    for (const std::string& made : {top, top + "/nested"}) {
      struct stat st;
      ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
      // Directories start from 0777 and files from 0666 before the mask applies: 022 gives 0755
      // and 0644, 077 gives 0700 and 0600. The & 07777 removes the file type bits.
      EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask) << made;
    }
    struct stat st;
    ASSERT_EQ(stat(delegate.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  }
}

TEST_F(HttpDownloaderTest, ReadingStopsWhileTheDiskLagsAndGoesOnOnceItCatchesUp) {
  xqt::testing::LogCapture log;
  // At 64 MiB the body is much larger than the read-ahead limit and the socket buffers together,
  // so a downloader that stops reading leaves a good part of it unsent.
  std::string body(64u << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::atomic<size_t> sent{0};
  std::atomic<bool> stalled{false};
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    if (peer.ReadRequest().empty())
      return;
    peer.Write("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += 65536) {
      const std::string chunk = body.substr(at, 65536);
      // Before the first stall, a short write after two seconds without progress marks the client
      // as no longer reading. From then on the timed write is skipped and the blocking one below
      // carries the rest until the disk is free again.
      size_t written = stalled ? 0 : peer.WriteUnlessStalled(chunk, 2000);
      sent += written;
      if (written < chunk.size()) {
        // Two seconds without a byte taken: the downloader stopped reading.
        stalled = true;
        // Blocks until the client reads again. sent grows only after this returns, so during the
        // stall it does not count bytes still waiting here.
        peer.Write(chunk.substr(written));
        sent += chunk.size() - written;
      }
    }
  });
  auto downloader = base::net::CreateHttpDownloader(Request(server.url("/big")), io_, &delegate_);
  downloader->Start();
  // The first progress shows that the file is open and being written, so the stall below hits a
  // download that is already running.
  ASSERT_TRUE(delegate_.waiter.WaitUntil([&] { return delegate_.progress > 0; }));

  auto paused = [&] { return log.Count(6, "read paused") > 0; };
  {
    // The inner scope is the length of the stall: its end destroys the object, which frees the
    // pool threads and lets the queued writes finish.
    StalledDisk disk;
    ASSERT_TRUE(disk.WaitStalled());
    // Either the download stops reading, or it takes the whole body into
    // memory while nothing reaches the disk.
    ASSERT_TRUE(xqt::testing::Eventually([&] { return stalled || sent == body.size(); }));
    ASSERT_TRUE(paused());
    EXPECT_TRUE(stalled);
    int64_t written = 0;
    {
      // The download is still alive here, so the count is read under the lock its callback takes.
      std::lock_guard<std::mutex> guard(delegate_.waiter.mutex());
      written = delegate_.last_downloaded;
    }
    // What was sent and is not on disk: the bytes queued for the writer (at
    // most the limit plus one pick of body) and what the sockets hold.
    const int64_t socket_buffers = 8 << 20;
    EXPECT_LE(static_cast<int64_t>(sent.load()) - written,
              base::net::HttpDownloaderImpl::kReadAheadLimit +
                  static_cast<int64_t>(base::net::HttpDownloaderImpl::kPickBodyLength) +
                  socket_buffers);
    for (const std::string& message : log.Messages()) {
      // The log line carries the queue's size at the moment of the pause; the digits after the
      // equals sign are compared with the limit, plus one pick of body and 64 KiB of slack.
      size_t at = message.find("read paused, bytes waiting for the disk=");
      if (at != std::string::npos) {
        EXPECT_LE(std::stoll(message.substr(message.find('=', at) + 1)),
                  base::net::HttpDownloaderImpl::kReadAheadLimit +
                      static_cast<int64_t>(base::net::HttpDownloaderImpl::kPickBodyLength) + 65536);
      }
    }
    // Has to stand inside the scope: once the disk runs again, the rest of the body is sent.
    EXPECT_LT(sent.load(), body.size());
  }
  ASSERT_TRUE(delegate_.Wait());
  EXPECT_EQ(delegate_.result, 0);
  EXPECT_GT(log.Count(6, "read resumed"), 0);
  EXPECT_TRUE(ReadFile(delegate_.path) == body);
}

TEST_F(HttpDownloaderTest, TemporaryFileIsNeverOpenedThroughALink) {
  ScriptedServer server(RangeServer(content_, false));
  const std::string url = server.url("/file");
  mkdir(target_dir_.c_str(), 0700);
  const std::string victim = dir_.path() + "/victim";
  xqt::testing::WriteText(victim, "precious");
  // Opening the temporary file by name would follow this link and write the download into victim.
  // The download has to succeed all the same, so the link is replaced and not merely refused.
  ASSERT_EQ(symlink(victim.c_str(), TmpPath(url).c_str()), 0);
  Run(Request(url));
  EXPECT_EQ(delegate_.result, 0);
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(target_dir_ + "data.bin"), content_);
}

TEST_F(HttpDownloaderTest, FilesBesideTheDownloadAreUsedOnlyWhenTheyAreOurOwn) {
  ScriptedServer server(RangeServer(content_, false));
  mkdir(target_dir_.c_str(), 0700);
  struct Case {
    const char* name;
    bool validator;  // planted at the validator's name, else the temporary file's
    bool hard;       // a hard link, else a symbolic one
  };
  const Case cases[] = {
      {"symbolic link at the validator", true, false},
      {"hard link at the validator", true, true},
      {"hard link at the temporary file", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server.url("/linked" + std::to_string(n));
    const std::string name = "linked" + std::to_string(n) + ".bin";
    const std::string victim = dir_.path() + "/victim" + std::to_string(n++);
    // Quoted like an ETag, so that if the file were read as a validator its text would show up in
    // the If-Range header.
    xqt::testing::WriteText(victim, "\"secret\"");
    const size_t requests_before = server.requests().size();
    std::string planted = TmpPath(url);
    if (c.validator) {
      // With 1000 bytes in the temporary file, an accepted validator would cause a range request.
      // The empty validator file is removed to make room for the link, since link and symlink fail
      // when the name exists.
      PlantPartial(url, 1000, "");
      planted += ".validator";
      ASSERT_EQ(unlink(planted.c_str()), 0);
    }
    // A hard link looks like a regular file to checks that merely look for symbolic links, so both
    // kinds are tried. victim and the planted name lie under the same temporary directory, which a
    // hard link needs.
    ASSERT_EQ(
        c.hard ? link(victim.c_str(), planted.c_str()) : symlink(victim.c_str(), planted.c_str()),
        0);
    RecordingDownloadDelegate delegate;
    auto downloader = base::net::CreateHttpDownloader(Request(url, name), io_, &delegate);
    downloader->Start();
    ASSERT_TRUE(delegate.Wait());
    EXPECT_EQ(delegate.result, 0);
    EXPECT_TRUE(ReadFile(target_dir_ + name) == content_);
    EXPECT_TRUE(ReadFile(victim) == "\"secret\"") << "the planted link was written through";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), requests_before + 1);
    // Neither the linked file's text nor a range may appear: the download ignores what was planted
    // and fetches the whole file with one request.
    EXPECT_EQ(requests.back().find("secret"), std::string::npos);
    EXPECT_EQ(requests.back().find("Range:"), std::string::npos);
  }
}

TEST_F(HttpDownloaderTest, CancelStopsEveryReportAndKeepsTheTemporaryFile) {
  xqt::testing::Latch requested(1);
  xqt::testing::Latch release(1);
  // Half of the announced length, so the download cannot complete by itself and is still open when
  // it is cancelled.
  const std::string body(2 * 1024 * 1024, 'z');
  ScriptedServer server([&](ScriptedServer::Peer& peer) {
    if (peer.ReadRequest().empty())
      return;
    // More than one pick of body, then silence.
    peer.Write("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " +
               std::to_string(body.size() * 2) + "\r\n\r\n" + body);
    requested.CountDown();
    release.Wait();
  });
  const std::string url = server.url("/file");
  auto downloader = base::net::CreateHttpDownloader(Request(url), io_, &delegate_);
  downloader->Start();
  ASSERT_TRUE(requested.Wait());
  ASSERT_TRUE(delegate_.waiter.WaitUntil([&] { return delegate_.progress > 0; }));
  downloader->Cancel();
  // Destroyed right after Cancel while the server still holds the connection, so callbacks in
  // flight must cope with the downloader being gone.
  downloader.reset();
  release.CountDown();
  xqt::testing::Latch drained(1);
  // Runs behind the work already queued on the io looper, so a completion that was on its way
  // would have been recorded before the check.
  io_->PostRunnable([&] { drained.CountDown(); }, 0);
  ASSERT_TRUE(drained.Wait());
  EXPECT_EQ(delegate_.completes, 0);
  EXPECT_TRUE(Exists(TmpPath(url)));
}

TEST_F(HttpDownloaderTest, CancelledDownloaderCannotBeStarted) {
  ScriptedServer server([](ScriptedServer::Peer& peer) { peer.ReadRequest(); });
  auto downloader = base::net::CreateHttpDownloader(Request(server.url("/file")), io_, &delegate_);
  downloader->Cancel();
  // Cancel is final: a Start after it reports neither a start nor a completion. The latch below
  // waits for the looper so that the zeros are not read too early.
  downloader->Start();
  xqt::testing::Latch drained(1);
  io_->PostRunnable([&] { drained.CountDown(); }, 0);
  ASSERT_TRUE(drained.Wait());
  EXPECT_EQ(delegate_.starts.load(), 0);
  EXPECT_EQ(delegate_.completes, 0);
}

}  // namespace
