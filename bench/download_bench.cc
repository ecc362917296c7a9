// Peak resident memory and time of a 200 MB download from a local nginx:
// the library's downloader beside Debian's curl writing the same file, each
// run as a child process of its own so that its peak (getrusage of the
// child) counts nothing but the download. Three runs each; the median and
// the range are printed.
//
// The downloader's child is this program started again with "--child URL
// PATH"; it exits 0 when the download ends with result 0.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/support/net/http_peers.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "xqt/net/http_downloader.h"
#include "xqt/threading/looper_thread.h"

namespace {

// 200 * 1024 * 1024 = 209,715,200 bytes. The served file is written to this length and each
// downloaded copy is checked against it.
constexpr size_t kBodyBytes = 200u * 1024 * 1024;
// An odd count, so the median is the figure of a real run: index 3 / 2 = 1 of the sorted three.
constexpr int kRuns = 3;

// Turns the completion callback into a blocking call: OnDownloadComplete stores the result under
// the mutex and Wait sleeps until it is there. It serves one download, since done_ is never
// cleared.
class Waiter : public base::net::HttpDownloader::Delegate {
 public:
  void OnDownloadStart(base::net::HttpDownloader*) override {}
  void OnDownloadProgress(base::net::HttpDownloader*, int64_t, int64_t) override {}
  void OnDownloadComplete(base::net::HttpDownloader*, int result, const std::string&) override {
    std::lock_guard<std::mutex> guard(mutex_);
    result_ = result;
    done_ = true;
    // Notified with the mutex still held, so Wait cannot return, and its caller cannot destroy
    // this object, before the condition variable has been used for the last time.
    changed_.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    // Testing done_ covers a completion that comes before Wait is called as well as spurious
    // wake-ups.
    changed_.wait(guard, [this] { return done_; });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  int result_ = -1;
};

// The order matters: the loopers exist before IOLooper() is asked for, and the downloader goes
// before they are shut down. The downloader is given a bare pointer to waiter, which is declared
// first and so outlives it.
int RunChild(const std::string& url, const std::string& path) {
  base::threading::LooperThread::InitializeLoopers("dlbench");
  Waiter waiter;
  auto request = std::make_unique<base::net::HttpDownloader::Request>();
  request->url = url;
  request->file_path = path;
  request->overwrite = true;
  auto downloader = base::net::CreateHttpDownloader(
      std::move(request), base::threading::LooperThread::IOLooper(), &waiter);
  downloader->Start();
  int result = waiter.Wait();
  downloader.reset();
  base::threading::LooperThread::UnInitializeLoopers();
  // Folded to 0 or 1 because an exit status keeps only the low 8 bits: a result of 256 would
  // otherwise reach the parent as 0.
  return result == 0 ? 0 : 1;
}

struct Sample {
  double peak_mib = 0;
  double seconds = 0;
  // Stays false on the early returns of Measure, so a failed fork or wait counts as a failed run.
  bool ok = false;
};

// Runs argv as a child and reads its peak resident size when it ends.
Sample Measure(const std::vector<std::string>& argv) {
  Sample sample;
  // The pointers borrow the strings of argv, which outlive the call. execv needs the closing null,
  // and as it does not search PATH, the first entry has to be a path.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // execv returns only on failure. _exit then leaves without running the parent's exit handlers
    // or flushing its copied stdio buffers, and 127 makes the sample fail.
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid < 0)
    return sample;
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would give the largest peak of
  // all children waited for so far.
  if (wait4(pid, &status, 0, &usage) != pid)
    return sample;
  // Covers the whole life of the process, start-up and exit included, for both contenders.
  sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sample.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  sample.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return sample;
}

bool SameSize(const std::string& path, size_t size) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == size;
}

// Peak and time are sorted separately, so the two medians may come from different runs. The
// samples must not be empty.
void Report(const char* name, std::vector<Sample> samples) {
  auto by_peak = samples;
  std::sort(by_peak.begin(), by_peak.end(),
            [](const Sample& a, const Sample& b) { return a.peak_mib < b.peak_mib; });
  auto by_time = samples;
  std::sort(by_time.begin(), by_time.end(),
            [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
  const size_t mid = samples.size() / 2;
  std::printf(
      "%-22s peak RSS median %6.1f MiB (range %.1f-%.1f)   time median %.2f s (%.2f-%.2f)\n", name,
      by_peak[mid].peak_mib, by_peak.front().peak_mib, by_peak.back().peak_mib,
      by_time[mid].seconds, by_time.front().seconds, by_time.back().seconds);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any set-up, so a child process only downloads and starts no server of its own.
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
    return RunChild(argv[2], argv[3]);
  signal(SIGPIPE, SIG_IGN);
  const std::string nginx_path = xqt::testing::FindProgram("nginx");
  const std::string curl_path = xqt::testing::FindProgram("curl");
  if (nginx_path.empty() || curl_path.empty()) {
    std::fprintf(stderr, "nginx or curl is not installed: run scripts/install-deps.sh\n");
    return 1;
  }
  xqt::testing::TempDir dir;
  const std::string root = dir.path() + "/www";
  mkdir(root.c_str(), 0700);
  {
    // The inner scope closes the stream, so the whole file is flushed before nginx starts.
    std::ofstream big(root + "/big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 131 % 251);
    // 200 blocks of 1 MiB. The body size must stay a multiple of the block, or the file comes out
    // short and the size checks fail.
    for (size_t i = 0; i < kBodyBytes / block.size(); ++i)
      big << block;
  }
  xqt::testing::PeerProcess nginx;
  const int port = xqt::testing::FreePort();
  if (!xqt::testing::StartHttpNginx(nginx, dir, port, root)) {
    std::fprintf(stderr, "nginx did not start: %s\n", nginx.Log().c_str());
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  const std::string self = "/proc/self/exe";
  char exe[4096];
  // readlink writes no terminating zero, hence the byte kept free for it.
  ssize_t length = readlink(self.c_str(), exe, sizeof(exe) - 1);
  if (length <= 0)
    return 1;
  exe[length] = '\0';

  std::vector<Sample> ours;
  std::vector<Sample> curl;
  for (int run = 0; run < kRuns; ++run) {
    const std::string ours_path = dir.path() + "/ours" + std::to_string(run) + ".bin";
    Sample a = Measure({exe, "--child", url, ours_path});
    a.ok = a.ok && SameSize(ours_path, kBodyBytes);
    // Removed after each run, so the copies do not pile up on the disk.
    unlink(ours_path.c_str());
    const std::string curl_path_out = dir.path() + "/curl" + std::to_string(run) + ".bin";
    // -f makes curl exit non-zero on an HTTP error instead of saving the error page as if it were
    // the file.
    Sample b = Measure({curl_path, "-s", "-f", "-o", curl_path_out, url});
    b.ok = b.ok && SameSize(curl_path_out, kBodyBytes);
    unlink(curl_path_out.c_str());
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "run %d failed: downloader %s, curl %s\n", run, a.ok ? "ok" : "failed",
                   b.ok ? "ok" : "failed");
      return 1;
    }
    ours.push_back(a);
    curl.push_back(b);
  }
  std::printf("200 MB download from a local nginx, %d runs each, one child process per run\n",
              kRuns);
  Report("xqt HttpDownloader", ours);
  Report("curl (Debian)", curl);
  return 0;
}
