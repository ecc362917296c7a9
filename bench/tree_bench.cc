// Zips, unzips, copies and cleans a tree of 10,000 small files through the
// file jobs, beside Info-ZIP zip and unzip (deflate at zlib's default level
// 6 both), cp -r and find -delete, in the same run. Each contender runs
// three times, in turn with the others; the median and the range are
// printed in seconds.
//
//   xqt_bench_tree [directory]   (default /tmp; everything made is removed)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "xqt/file/dir_cleaner.h"
#include "xqt/file/dir_copyer.h"
#include "xqt/file/file_unzipper.h"
#include "xqt/file/file_zipper.h"
#include "xqt/threading/looper_thread.h"

namespace {

namespace fs = std::filesystem;
using base::threading::LooperThread;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10000;
constexpr int kDirectories = 100;
// With three rounds the sorted times have a true middle, index 3 / 2 = 1; an even count would make
// Race report the upper of the two middle values.
constexpr int kRounds = 3;

// Carries one job's result from the looper's callback to the thread blocked in Wait. It serves one
// job only, since nothing puts done_ back to false.
class Done {
 public:
  void Set(bool ok) {
    std::lock_guard<std::mutex> guard(mutex_);
    ok_ = ok;
    done_ = true;
    // Notified with the mutex still held: the Done sits on the waiter's stack, and the waiter
    // cannot return from Wait and destroy it before this guard lets go.
    cond_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a job that ends before Wait is reached, when the notification has
    // already passed, as well as spurious wakeups.
    cond_.wait(lock, [this] { return done_; });
    return ok_;
  }

 private:
  // Guards done_ and ok_, which are set on one thread and read on another.
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  bool ok_ = false;
};

// Text-like content of 1 to 8 KiB: words from a small vocabulary.
void MakeTree(const std::string& root, bool flat) {
  // The fixed seed gives the same sizes and contents on each call, so trees rebuilt between runs
  // are equal. The flat flag changes only the directories, not what the engine yields.
  std::mt19937 engine(11);
  const char* words[] = {"looper ", "timer ",  "future ", "socket ", "zip ",
                         "file ",   "record ", "queue ",  "stanza ", "cookie\n"};
  for (int i = 0; i < kFiles; ++i) {
    // Nested trees spread the files evenly: file 205 goes to d5, and each of the 100 directories
    // gets 100 files. File names carry the full index, so the flat layout has no clashes either.
    std::string dir = flat ? root : root + "/d" + std::to_string(i % kDirectories);
    fs::create_directories(dir);
    std::string content;
    // The target is 1024 to 8191 bytes. Whole words are appended until it is reached, so a file
    // can run up to 6 bytes past it: at 1023 of 1024 a seven-letter word, its blank included,
    // makes 1030.
    size_t size = 1024 + engine() % 7168;
    while (content.size() < size)
      content += words[engine() % 10];
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next one starts.
    std::ofstream(dir + "/f" + std::to_string(i) + ".txt", std::ios::binary) << content;
  }
}

// Seconds taken by one run, or -1 when it reports failure. No real duration is negative, so Race
// can tell the two apart after sorting.
double Time(const std::function<bool()>& run) {
  auto start = Clock::now();
  if (!run())
    return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Peer(const std::vector<std::string>& argv) {
  return xqt::testing::RunProgram(argv) == 0;
}

struct Contender {
  std::string name;
  std::function<void()> prepare;  // not timed
  std::function<bool()> run;
  std::vector<double> times;
};

// Takes the contenders by value, as it fills in and sorts their times. A failed run does not stop
// the race; the remaining rounds still go ahead.
void Race(const std::string& title, std::vector<Contender> contenders) {
  for (int round = 0; round < kRounds; ++round) {
    for (Contender& c : contenders) {
      // Preparation stays outside Time, so removing old output or rebuilding a tree does not count
      // against a contender.
      if (c.prepare)
        c.prepare();
      c.times.push_back(Time(c.run));
    }
  }
  std::printf("%s\n", title.c_str());
  for (Contender& c : contenders) {
    std::sort(c.times.begin(), c.times.end());
    // After sorting, a failure is at the front: 2.1, -1, 2.0 becomes -1, 2.0, 2.1. One failed
    // round therefore marks the whole contender as failed.
    if (c.times.front() < 0) {
      std::printf("  %-28s failed\n", c.name.c_str());
      continue;
    }
    std::printf("  %-28s median %7.3f s  range %7.3f .. %7.3f s\n", c.name.c_str(),
                c.times[kRounds / 2], c.times.front(), c.times.back());
  }
}

bool OurZip(const std::string& tree, const std::string& zip) {
  auto request = std::make_unique<base::file::FileZipper::Request>();
  request->zip_path = zip;
  request->inputs = {tree};
  request->exclusive = false;
  // Declared before the zipper, so it is destroyed after it. The callback holds it by reference,
  // and Wait keeps this frame alive until the response has come.
  Done done;
  auto zipper = base::file::CreateFileZipper(
      std::move(request), LooperThread::IOLooper(),
      [&](base::file::FileZipper*, base::file::FileZipper::Response* r) {
        done.Set(r->error == 0);
      });
  zipper->Start();
  return done.Wait();
}

bool OurUnzip(const std::string& zip, const std::string& dest) {
  auto request = std::make_unique<base::file::FileUnzipper::Request>();
  request->zip_path = zip;
  request->dest_dir = dest;
  Done done;
  auto unzipper = base::file::CreateFileUnzipper(
      std::move(request), LooperThread::IOLooper(),
      [&](base::file::FileUnzipper*, base::file::FileUnzipper::Response* r) {
        done.Set(r->error == 0);
      });
  unzipper->Start();
  return done.Wait();
}

class CopyDone : public base::file::DirCopyer::Delegate {
 public:
  void OnDirCopyEnd(const base::file::DirCopyer::Response& r) override {
    // An error-free response is not enough: the count must also match the whole tree, so a partial
    // copy is not timed as a success.
    done.Set(r.error == 0 && r.done == kFiles);
  }
  Done done;
};

bool OurCopy(const std::string& from, const std::string& to) {
  auto request = std::make_unique<base::file::DirCopyer::Request>();
  request->src_dir = from;
  request->dst_dir = to;
  // The copyer gets a bare pointer to this delegate, so it is declared first and outlives the
  // copyer.
  CopyDone delegate;
  auto copyer =
      base::file::CreateDirCopyer(std::move(request), &delegate, LooperThread::IOLooper(), nullptr);
  copyer->Start();
  return delegate.done.Wait();
}

class CleanDone : public base::file::DirCleaner::Delegate {
 public:
  void OnFileFound(base::file::DirCleaner*, const char*, int, int*) override {}
  void OnCleanDone(base::file::DirCleaner*,
                   std::vector<std::string> removed,
                   std::vector<std::string> failed) override {
    // Succeeds only when all 10,000 files were removed and none failed, which ties this class to
    // the flat tree made by MakeTree.
    done.Set(removed.size() == static_cast<size_t>(kFiles) && failed.empty());
  }
  Done done;
};

bool OurClean(const std::string& dir) {
  auto request = std::make_unique<base::file::DirCleaner::Request>();
  request->directory = dir;
  // A total of zero leaves no file room to stay, which is what CleanDone checks for.
  request->max_total_size = 0;
  CleanDone delegate;
  auto cleaner =
      base::file::CreateDirCleaner(std::move(request), &delegate, LooperThread::IOLooper());
  cleaner->Start();
  return delegate.done.Wait();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = (argc > 1 ? argv[1] : "/tmp") + std::string("/xqt-tree-bench");
  const std::string zip = xqt::testing::FindProgram("zip");
  const std::string unzip = xqt::testing::FindProgram("unzip");
  const std::string cp = xqt::testing::FindProgram("cp");
  const std::string find = xqt::testing::FindProgram("find");
  if (zip.empty() || unzip.empty() || cp.empty() || find.empty()) {
    std::fprintf(stderr, "needs zip, unzip, cp and find (scripts/install-deps.sh)\n");
    return 1;
  }
  // Clears what an interrupted run left behind. Whatever lies under this path is lost, here and
  // again at the end.
  fs::remove_all(base);
  const std::string tree = base + "/tree";
  MakeTree(tree, false);
  // The file jobs run on the IO looper, so the loopers must be up before the first race and stay
  // up until the last one is over.
  LooperThread::InitializeLoopers("bench");
  std::printf("%d files of 1 to 8 KiB in %d directories\n", kFiles, kDirectories);

  const std::string ours_zip = base + "/ours.zip";
  const std::string peer_zip = base + "/peer.zip";
  // Each old archive is removed first because zip updates an existing archive instead of starting
  // a new one.
  Race("zip (deflate level 6)",
       {{"FileZipper", [&] { fs::remove(ours_zip); }, [&] { return OurZip(tree, ours_zip); }, {}},
        {"zip -qr -6",
         [&] { fs::remove(peer_zip); },
         [&] {
           // Relative names, as ours: run in the tree's parent.
           return Peer({"/bin/sh", "-c",
                        "cd '" + base + "' && '" + zip + "' -qr -6 -X '" + peer_zip + "' tree"});
         },
         {}}});
  std::printf("  archives: ours %ju bytes, zip %ju bytes\n",
              static_cast<uintmax_t>(fs::file_size(ours_zip)),
              static_cast<uintmax_t>(fs::file_size(peer_zip)));

  const std::string out = base + "/out";
  // Both contenders read peer_zip, left by the last round of the zip race, so that race must come
  // first. The output is removed before each run, or unzip would meet existing files and ask about
  // overwriting.
  Race("unzip (the same archive, written by zip)",
       {{"FileUnzipper", [&] { fs::remove_all(out); }, [&] { return OurUnzip(peer_zip, out); }, {}},
        {"unzip -q",
         [&] { fs::remove_all(out); },
         [&] {
           return Peer({unzip, "-q", peer_zip, "-d", out});
         },
         {}}});

  // The target must be absent: cp -r into an existing directory would create out/tree instead of
  // making out itself the copy.
  Race("copy the tree",
       {{"DirCopyer", [&] { fs::remove_all(out); }, [&] { return OurCopy(tree, out); }, {}},
        {"cp -r",
         [&] { fs::remove_all(out); },
         [&] {
           return Peer({cp, "-r", tree, out});
         },
         {}}});

  const std::string flat = base + "/flat";
  // Each run uses up its input, so the flat tree is rebuilt before all six runs, three rounds for
  // two contenders.
  Race("clean one directory of 10,000 files down to nothing",
       {{"DirCleaner",
         [&] {
           fs::remove_all(flat);
           MakeTree(flat, true);
         },
         [&] { return OurClean(flat); },
         {}},
        {"find -type f -delete",
         [&] {
           fs::remove_all(flat);
           MakeTree(flat, true);
         },
         [&] {
           return Peer({find, flat, "-type", "f", "-delete"});
         },
         {}}});

  LooperThread::UnInitializeLoopers();
  fs::remove_all(base);
  return 0;
}
