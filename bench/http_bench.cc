// Keep-alive GET requests per second, p50 and p99 latency of the library's
// HTTP client against a local nginx, with 1, 8 and 32 clients, beside
// libcurl reusing one easy handle per thread against the same server in the
// same run, and wrk's figure as the server's ceiling. Ours runs twice: each
// request issued from an application thread that waits for the previous
// one (as libcurl's easy interface is used), and each issued from inside
// the delegate's completion callback on the client's looper. The three
// measures take turns in rounds, so that the machine's load falls on all of
// them alike. Then the throughput of a 100 MB body and the rate of gzip
// inflation, both beside libcurl. A second argument "ours" runs only our
// keep-alive rows (for a profiler).
#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/net/http_peers.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "xqt/net/http_client.h"
#include "xqt/net/http_request.h"
#include "xqt/threading/looper_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

int kRequests = 20000;  // per run, split among the clients; the first argument sets it
constexpr size_t kBigBytes = 100u * 1024 * 1024;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

// The latencies of one measure and the time they took, gathered over the
// rounds of a run.
struct Sample {
  std::vector<double> latencies;
  double seconds = 0;

  void Add(const std::vector<double>& more, double more_seconds) {
    latencies.insert(latencies.end(), more.begin(), more.end());
    seconds += more_seconds;
  }
  Figures Summarize() const {
    Figures f;
    if (latencies.empty())
      return f;
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    f.per_second = static_cast<double>(sorted.size()) / seconds;
    f.p50_ms = sorted[sorted.size() / 2];
    f.p99_ms = sorted[sorted.size() * 99 / 100];
    return f;
  }
};

// Each measure runs in this many rounds taking turns with the others, so
// that a change in the machine's load during a run falls on all of them.
constexpr int kRounds = 4;

// The files the runs fetch, under `root`: 128 bytes, 100 MB of binary and
// 25 MB of text for the gzip run.
void MakeRoot(const std::string& root) {
  mkdir(root.c_str(), 0700);
  std::ofstream small(root + "/small.bin", std::ios::binary);
  small << std::string(128, 'x');
  std::ofstream big(root + "/big.bin", std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 131 % 251);
  for (size_t i = 0; i < kBigBytes / block.size(); ++i)
    big << block;
  std::ofstream text(root + "/text.txt", std::ios::binary);
  for (int i = 0; text.tellp() < static_cast<std::streamoff>(kBigBytes / 4); ++i)
    text << "line " << i << ": the quick brown fox jumps over the lazy dog " << i * 7919 % 1000
         << "\n";
}

// How one of our clients issues its next request.
enum class Issue {
  // From the runner's own thread once the last one completed, as an
  // application thread would.
  kFromThread,
  // From inside the delegate's completion callback, on the looper.
  kChained,
};

// One of our clients issuing `count` GETs back to back.
class Runner : public base::net::HttpClient::Delegate {
 public:
  Runner(std::shared_ptr<base::threading::Looper> looper, std::string url, int count, Issue issue)
      : url_(std::move(url)),
        count_(count),
        issue_(issue),
        client_(base::net::CreateHttpClient(looper, this)) {
    latencies_.reserve(static_cast<size_t>(count));
  }
  ~Runner() override {
    if (thread_.joinable())
      thread_.join();
  }
  void Go() {
    if (issue_ == Issue::kChained) {
      Send();
      return;
    }
    thread_ = std::thread([this] {
      for (int i = 0; i < count_; ++i) {
        Send();
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [&] { return completed_; });
        completed_ = false;
      }
    });
  }
  void OnResponse(base::net::HttpClient*, base::net::HttpResponse* response) override {
    bytes_ += response->TakeBody()->size();
  }
  void OnComplete(base::net::HttpClient*, base::net::HttpResponse* response) override {
    latencies_.push_back(Ms(Clock::now() - sent_));
    if (response->GetCode() != 200)
      ++failures_;
    if (issue_ == Issue::kChained) {
      if (static_cast<int>(latencies_.size()) < count_) {
        Send();
        return;
      }
      std::lock_guard<std::mutex> guard(mutex_);
      all_done_ = true;
      cond_.notify_one();
      return;
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      completed_ = true;
    }
    // Woken after the lock is free, so the runner does not wake only to
    // wait for it: the hand-off is the benchmark's, not the client's.
    cond_.notify_one();
  }
  void Wait() {
    if (issue_ == Issue::kFromThread) {
      thread_.join();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return all_done_; });
  }
  void SetPick(uint64_t bytes) { pick_ = bytes; }
  const std::vector<double>& latencies() const { return latencies_; }
  uint64_t bytes() const { return bytes_; }
  int failures() const { return failures_; }

 private:
  void Send() {
    auto request = base::net::CreateHttpRequest(url_, base::net::kHttpGet);
    request->SetHttpsOnly(false);
    request->SetMinPickBodyLen(pick_);
    sent_ = Clock::now();
    if (!client_->Execute(std::move(request))) {
      std::fprintf(stderr, "ours: a request was refused\n");
      std::abort();
    }
  }

  std::string url_;
  int count_;
  Issue issue_;
  uint64_t pick_ = 0;
  Clock::time_point sent_;
  std::vector<double> latencies_;
  uint64_t bytes_ = 0;
  int failures_ = 0;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool completed_ = false;
  bool all_done_ = false;
  std::thread thread_;
  std::unique_ptr<base::net::HttpClient> client_;
};

// Our clients spread over the four io loopers, as an application's would be.
void RunOurs(const std::string& url, int clients, int requests, Issue issue, Sample* sample) {
  std::vector<std::unique_ptr<Runner>> runners;
  for (int i = 0; i < clients; ++i)
    runners.push_back(std::make_unique<Runner>(base::threading::LooperThread::LooperById(2 + i % 4),
                                               url, requests / clients, issue));
  const auto start = Clock::now();
  for (auto& runner : runners)
    runner->Go();
  std::vector<double> all;
  int failures = 0;
  for (auto& runner : runners) {
    runner->Wait();
    all.insert(all.end(), runner->latencies().begin(), runner->latencies().end());
    failures += runner->failures();
  }
  const double seconds = Ms(Clock::now() - start) / 1000;
  if (failures)
    std::fprintf(stderr, "ours: %d failed requests\n", failures);
  sample->Add(all, seconds);
}

size_t Discard(char*, size_t size, size_t count, void* counter) {
  *static_cast<uint64_t*>(counter) += size * count;
  return size * count;
}

void RunCurl(const std::string& url, int threads, int requests, Sample* sample) {
  std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      CURL* curl = curl_easy_init();
      uint64_t bytes = 0;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
      curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
      for (int i = 0; i < requests / threads; ++i) {
        const auto sent = Clock::now();
        curl_easy_perform(curl);
        latencies[static_cast<size_t>(t)].push_back(Ms(Clock::now() - sent));
      }
      curl_easy_cleanup(curl);
    });
  }
  for (auto& worker : workers)
    worker.join();
  const double seconds = Ms(Clock::now() - start) / 1000;
  std::vector<double> all;
  for (auto& l : latencies)
    all.insert(all.end(), l.begin(), l.end());
  sample->Add(all, seconds);
}

// Bytes per second of one body, over `runs` requests on one connection.
double OursBody(const std::string& url, int runs, uint64_t* bytes) {
  Runner runner(base::threading::LooperThread::IOLooper(), url, runs, Issue::kFromThread);
  runner.SetPick(1 << 20);
  const auto start = Clock::now();
  runner.Go();
  runner.Wait();
  *bytes = runner.bytes();
  return static_cast<double>(runner.bytes()) / (Ms(Clock::now() - start) / 1000);
}

double CurlBody(const std::string& url, int runs, bool gzip, uint64_t* bytes) {
  CURL* curl = curl_easy_init();
  *bytes = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, bytes);
  if (gzip)
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i)
    curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return static_cast<double>(*bytes) / (Ms(Clock::now() - start) / 1000);
}

double Wrk(const std::string& url, int connections) {
  const std::string command = "wrk -t" + std::to_string(connections) + " -c" +
                              std::to_string(connections) + " -d5s " + url + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return 0;
  char line[512];
  double rate = 0;
  while (std::fgets(line, sizeof(line), pipe))
    std::sscanf(line, "Requests/sec: %lf", &rate);
  pclose(pipe);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1)
    kRequests = std::max(8, std::atoi(argv[1]));
  if (xqt::testing::FindProgram("nginx").empty()) {
    std::fprintf(stderr, "nginx is not installed: run scripts/install-deps.sh\n");
    return 1;
  }
  xqt::testing::TempDir dir;
  const std::string root = dir.path() + "/www";
  MakeRoot(root);
  const int port = xqt::testing::FreePort();
  xqt::testing::PeerProcess nginx;
  // Cheap gzip, so the inflation run measures the client, and no keep-alive
  // limit within a run.
  if (!xqt::testing::StartHttpNginx(nginx, dir, port, root,
                                    "    gzip_comp_level 1;\n    keepalive_requests 1000000;\n")) {
    std::fprintf(stderr, "nginx did not start: %s\n", nginx.Log().c_str());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  base::threading::LooperThread::InitializeLoopers("bench");
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
  const std::string small = base_url + "/small.bin";

  const bool ours_only = argc > 2 && std::string(argv[2]) == "ours";
  Sample warm;
  RunOurs(small, 1, kRequests / kRounds, Issue::kFromThread, &warm);
  std::fprintf(stderr, "warm-up: %.0f requests/s, p99 %.3f ms\n", warm.Summarize().per_second,
               warm.Summarize().p99_ms);
  std::printf("keep-alive GET of 128 bytes, %d requests per measure in %d rounds\n", kRequests,
              kRounds);
  std::printf("%-36s %12s %9s %9s\n", "", "requests/s", "p50 ms", "p99 ms");
  auto row = [](int clients, const char* who, const Sample& sample) {
    const Figures f = sample.Summarize();
    std::printf("%-36s %12.0f %9.3f %9.3f\n", (std::to_string(clients) + " " + who).c_str(),
                f.per_second, f.p50_ms, f.p99_ms);
  };
  for (int clients : {1, 8, 32}) {
    Sample from_thread, chained, curl;
    for (int round = 0; round < kRounds; ++round) {
      RunOurs(small, clients, kRequests / kRounds, Issue::kFromThread, &from_thread);
      RunOurs(small, clients, kRequests / kRounds, Issue::kChained, &chained);
      if (!ours_only)
        RunCurl(small, clients, kRequests / kRounds, &curl);
    }
    row(clients, "xqt HttpClient, from a thread", from_thread);
    row(clients, "xqt HttpClient, chained", chained);
    if (ours_only)
      continue;
    row(clients, "libcurl easy, one per thread", curl);
    std::printf("%-36s %12.0f %9s %9s\n", (std::to_string(clients) + " wrk (ceiling)").c_str(),
                Wrk(small, clients), "-", "-");
  }
  if (ours_only) {
    base::threading::LooperThread::UnInitializeLoopers();
    curl_global_cleanup();
    return 0;
  }

  uint64_t ours_bytes = 0, curl_bytes = 0;
  double ours_rate = OursBody(base_url + "/big.bin", 3, &ours_bytes);
  double curl_rate = CurlBody(base_url + "/big.bin", 3, false, &curl_bytes);
  std::printf("100 MB body: xqt %.0f MB/s, libcurl %.0f MB/s\n", ours_rate / 1e6, curl_rate / 1e6);
  ours_rate = OursBody(base_url + "/text.txt", 3, &ours_bytes);
  curl_rate = CurlBody(base_url + "/text.txt", 3, true, &curl_bytes);
  std::printf("gzip body (25 MB inflated, level 1): xqt %.0f MB/s, libcurl %.0f MB/s inflated\n",
              ours_rate / 1e6, curl_rate / 1e6);
  if (ours_bytes != curl_bytes)
    std::fprintf(stderr, "inflated sizes differ: %llu vs %llu\n",
                 static_cast<unsigned long long>(ours_bytes),
                 static_cast<unsigned long long>(curl_bytes));

  base::threading::LooperThread::UnInitializeLoopers();
  curl_global_cleanup();
  return 0;
}
