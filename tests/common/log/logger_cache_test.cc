// The logger in cache mode: lines collect in a mapped file that survives a
// crash and reach the hour's file in bursts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log/mmap_cache.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/logger_sync.h"
#include "tests/support/temp_dir.h"
#include "xqt/log/logger.h"
#include "xqt/mmap/memory_mapping.h"

namespace {

using base::log::Logger;
using xqt::testing::ReadFile;
using xqt::testing::TempDir;

// 2026/12/26 09:30:00 in UTC+8, and the hour before.
constexpr int64_t kNineThirty = 1798248600000;
constexpr int64_t kEightThirty = kNineThirty - 3600 * 1000;
constexpr char kNineFile[] = "xqt_2026122609.log";
constexpr char kEightFile[] = "xqt_2026122608.log";
constexpr char kCacheFile[] = "xqt.log.mmap3";

std::atomic<int64_t> g_now{kNineThirty};
int64_t FakeClock() {
  return g_now.load();
}

using xqt::testing::WorkerSync;

// Makes every line exactly its message, so sizes can be counted.
void UseBareLines(Logger& logger) {
  logger.AddLogProcessInterceptorFunction([](const base::log::LogInfo& info, std::string& out) {
    out = info.message;
    return false;
  });
}

std::string Numbered(int i) {
  char text[32];
  std::snprintf(text, sizeof(text), "line %04d\n", i);
  return text;
}

std::string NumberedRange(int from, int to) {
  std::string all;
  for (int i = from; i < to; ++i)
    all += Numbered(i);
  return all;
}

void SetModifyTime(const std::string& path, int64_t ms) {
  struct timespec times[2] = {{ms / 1000, 0}, {ms / 1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

uint64_t FileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

class LoggerCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = kNineThirty;
    xqt::platform::SetWallClockForTesting(&FakeClock);
  }
  void TearDown() override { xqt::platform::SetWallClockForTesting(nullptr); }

  std::unique_ptr<Logger> Make() {
    auto request = std::make_unique<Logger::Request>();
    request->log_dir = dir_.path();
    request->prefix = "xqt";
    request->printf = false;
    request->use_mmap_cache = true;
    return base::log::CreateLogger(std::move(request));
  }

  // A child process logs lines [0, count) and is killed before any
  // write-out; the cache file is then dated `written_at`, the hour the
  // crashed run last wrote it.
  void CrashAfterLogging(int count, int64_t written_at) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_now = written_at;
      auto logger = Make();
      UseBareLines(*logger);
      WorkerSync sync(*logger);
      for (int i = 0; i < count; ++i)
        logger->PrintLog("crash.cc", i, "Run", 6, Numbered(i));
      if (!sync.Wait())
        _exit(3);
      ::raise(SIGKILL);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    SetModifyTime(dir_.File(kCacheFile), written_at);
  }

  TempDir dir_;
};

TEST_F(LoggerCacheTest, CrashedLinesOfThisHourReachItsFileOnceInOrder) {
  CrashAfterLogging(300, kNineThirty);
  // Nothing was written out before the kill: every line is in the cache.
  EXPECT_EQ(ReadFile(dir_.File(kNineFile)), "");
  EXPECT_NE(ReadFile(dir_.File(kCacheFile)).find(NumberedRange(0, 300)), std::string::npos);

  auto logger = Make();
  UseBareLines(*logger);
  logger->PrintLog("next.cc", 1, "Run", 6, "after restart\n");
  logger->Flush();
  logger->UnitializeLogger();
  EXPECT_EQ(ReadFile(dir_.File(kNineFile)), NumberedRange(0, 300) + "after restart\n");
  EXPECT_EQ(ReadFile(dir_.File(kCacheFile)).substr(0, 6), std::string("\x01\0\0\0\0\0", 6));
}

TEST_F(LoggerCacheTest, CrashedLinesOfAnEarlierHourGoToThatHoursFile) {
  std::ofstream(dir_.File(kEightFile)) << "earlier\n";
  CrashAfterLogging(50, kEightThirty);

  auto logger = Make();
  UseBareLines(*logger);
  logger->PrintLog("next.cc", 1, "Run", 6, "now\n");
  logger->UnitializeLogger();
  EXPECT_EQ(ReadFile(dir_.File(kEightFile)), "earlier\n" + NumberedRange(0, 50));
  EXPECT_EQ(ReadFile(dir_.File(kNineFile)), "now\n");
}

TEST_F(LoggerCacheTest, EarlierHourWithoutItsFileGoesToTheCurrentFile) {
  CrashAfterLogging(50, kEightThirty);
  // The crashed run's (empty) hour file has been cleaned away since.
  ASSERT_EQ(std::remove(dir_.File(kEightFile).c_str()), 0);
  auto logger = Make();
  UseBareLines(*logger);
  logger->PrintLog("next.cc", 1, "Run", 6, "now\n");
  logger->UnitializeLogger();
  EXPECT_FALSE(std::ifstream(dir_.File(kEightFile)).good());
  EXPECT_EQ(ReadFile(dir_.File(kNineFile)), NumberedRange(0, 50) + "now\n");
}

TEST_F(LoggerCacheTest, DamagedCachesAreResetWithoutACrash) {
  auto used = [](uint32_t n) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
      b[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return b;
  };
  const std::string headers[] = {
      std::string("\x02\0", 2) + used(5),            // another version
      std::string("\x01\0", 2) + used(153595),       // longer than the file
      std::string("\x01\0", 2) + used(0x80000000u),  // negative
  };
  for (const std::string& header : headers) {
    std::string bytes = header + "junk!";
    bytes.resize(153600, 'j');
    std::ofstream(dir_.File(kCacheFile), std::ios::binary | std::ios::trunc) << bytes;
    SetModifyTime(dir_.File(kCacheFile), kNineThirty);
    std::remove(dir_.File(kNineFile).c_str());

    auto logger = Make();
    UseBareLines(*logger);
    logger->PrintLog("next.cc", 1, "Run", 6, "fresh\n");
    logger->UnitializeLogger();
    EXPECT_EQ(ReadFile(dir_.File(kNineFile)), "fresh\n");
  }
}

TEST_F(LoggerCacheTest, WritesOutOnceMoreThanAThirdIsUsed) {
  auto logger = Make();
  UseBareLines(*logger);
  WorkerSync sync(*logger);
  // 6 + 51,194 = 51,200 bytes occupied: exactly a third, kept.
  logger->PrintLog("t.cc", 1, "Run", 6, std::string(51194, 'a'));
  ASSERT_TRUE(sync.Wait());
  EXPECT_EQ(FileSize(dir_.File(kNineFile)), 0u);
  // One byte more is past the third: written out, the cache emptied.
  logger->PrintLog("t.cc", 2, "Run", 6, "b");
  ASSERT_TRUE(sync.Wait());
  EXPECT_EQ(FileSize(dir_.File(kNineFile)), 51195u);
  EXPECT_EQ(ReadFile(dir_.File(kCacheFile)).substr(0, 6), std::string("\x01\0\0\0\0\0", 6));

  // A fault is written out at once.
  logger->PrintLog("t.cc", 3, "Run", 1, "fault\n");
  ASSERT_TRUE(sync.Wait());
  EXPECT_EQ(FileSize(dir_.File(kNineFile)), 51201u);
  logger->UnitializeLogger();
}

// While alive, no file of the process may grow: every write to the hour's
// file fails as on a full disk (a link to /dev/full is refused at the name).
class FileSizeLimit {
 public:
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
    struct rlimit none = {0, old_.rlim_max};
    ok_ = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit old_;
  void (*old_handler_)(int);
  bool ok_ = false;
};

TEST_F(LoggerCacheTest, AFailingWriteKeepsEverythingInTheCache) {
  // The cache file at its full size and an empty hour's file, made before
  // files may no longer grow; writes through the mapping still land.
  ASSERT_NE(base::mmap_file::Mmap(dir_.File(kCacheFile), 153600, nullptr), nullptr);
  std::ofstream(dir_.File(kNineFile)).close();
  {
    FileSizeLimit full;
    ASSERT_TRUE(full.ok());
    auto logger = Make();
    UseBareLines(*logger);
    for (int i = 0; i < 20; ++i)
      logger->PrintLog("t.cc", i, "Run", 1, Numbered(i));  // each a write-out
    logger->Flush();
    logger->UnitializeLogger();
  }
  ASSERT_EQ(FileSize(dir_.File(kNineFile)), 0u);
  std::string cache = ReadFile(dir_.File(kCacheFile));
  std::string expected = NumberedRange(0, 20);
  ASSERT_GE(cache.size(), 6 + expected.size());
  EXPECT_EQ(cache.substr(2, 4),
            std::string(1, static_cast<char>(expected.size())) + std::string(3, '\0'));
  EXPECT_EQ(cache.substr(6, expected.size()), expected);

  // Once the disk has room again, the next start writes it all.
  ASSERT_EQ(::unlink(dir_.File(kNineFile).c_str()), 0);
  SetModifyTime(dir_.File(kCacheFile), kNineThirty);
  auto logger = Make();
  UseBareLines(*logger);
  logger->PrintLog("t.cc", 99, "Run", 6, "later\n");
  logger->UnitializeLogger();
  EXPECT_EQ(ReadFile(dir_.File(kNineFile)), expected + "later\n");
}

// Plants at `name` in `dir` a symbolic link to a file in `elsewhere` that
// holds kPlantedSecret; gives the target's path.
const char kPlantedSecret[] = "SECRET\n";
const char kLinkRefusal[] = "symbolic link or not a regular file";
std::string PlantLink(const TempDir& dir, const TempDir& elsewhere, const std::string& name) {
  std::string target = elsewhere.File(name + ".secret");
  std::ofstream(target) << kPlantedSecret;
  EXPECT_EQ(::symlink(target.c_str(), dir.File(name).c_str()), 0);
  return target;
}

// Links planted at the cache's name, the hour's file name or the name of
// the hour a crashed run's text belongs to: never followed, their targets
// untouched, each reported once at level 3; the lines still reach a file.
TEST_F(LoggerCacheTest, LinksAtPredictableNamesAreRefused) {
  TempDir elsewhere;
  const std::string secret = kPlantedSecret;
  auto plant = [&](const std::string& name) { return PlantLink(dir_, elsewhere, name); };
  const std::string refusal = kLinkRefusal;

  {  // the cache's name: collected in memory instead
    xqt::testing::LogCapture log;
    std::string target = plant(kCacheFile);
    auto logger = Make();
    UseBareLines(*logger);
    logger->PrintLog("t.cc", 1, "Run", 6, "one\n");
    logger->Flush();
    logger->PrintLog("t.cc", 2, "Run", 6, "two\n");
    logger->UnitializeLogger();
    EXPECT_EQ(ReadFile(target), secret);
    EXPECT_EQ(ReadFile(dir_.File(kNineFile)).substr(0, 8), "one\ntwo\n");
    EXPECT_EQ(log.Count(3, refusal), 1);
    ASSERT_EQ(::unlink(dir_.File(kCacheFile).c_str()), 0);
    ASSERT_EQ(::unlink(dir_.File(kNineFile).c_str()), 0);
  }
  {  // the hour's file: nothing is written anywhere
    xqt::testing::LogCapture log;
    std::string target = plant(kNineFile);
    auto logger = Make();
    UseBareLines(*logger);
    for (int i = 0; i < 5; ++i)
      logger->PrintLog("t.cc", i, "Run", 1, Numbered(i));
    logger->Flush();
    logger->UnitializeLogger();
    EXPECT_EQ(ReadFile(target), secret);
    EXPECT_EQ(log.Count(3, refusal), 1);
    ASSERT_EQ(::unlink(dir_.File(kNineFile).c_str()), 0);
  }
}

// The crashed run's hour, in a test of its own: the crash is a fork, made
// before any thread of this process starts.
TEST_F(LoggerCacheTest, LinkAtTheCrashedRunsHourIsRefused) {
  TempDir elsewhere;
  const std::string secret = kPlantedSecret;
  auto plant = [&](const std::string& name) { return PlantLink(dir_, elsewhere, name); };
  const std::string refusal = kLinkRefusal;

  {  // the crashed run's hour: its text goes to the current file instead
    CrashAfterLogging(50, kEightThirty);
    ASSERT_EQ(std::remove(dir_.File(kEightFile).c_str()), 0);
    xqt::testing::LogCapture log;
    std::string target = plant(kEightFile);
    auto logger = Make();
    UseBareLines(*logger);
    logger->PrintLog("next.cc", 1, "Run", 6, "now\n");
    logger->UnitializeLogger();
    EXPECT_EQ(ReadFile(target), secret);
    EXPECT_EQ(ReadFile(dir_.File(kNineFile)), NumberedRange(0, 50) + "now\n");
    EXPECT_EQ(log.Count(3, refusal), 1);
  }
}

// Another process cuts the cache file while the logger has it mapped: the
// next line would touch a page past the file's end (a bus error); the
// logger gives the cache up and goes on in memory, losing only what was in
// the cut text. The next hour maps the cache again.
TEST_F(LoggerCacheTest, CacheCutUnderTheLoggerIsGivenUp) {
  xqt::testing::LogCapture log;
  auto logger = Make();
  UseBareLines(*logger);
  WorkerSync sync(*logger);
  logger->PrintLog("t.cc", 1, "Run", 6, "cut away\n");
  ASSERT_TRUE(sync.Wait());
  ASSERT_EQ(::truncate(dir_.File(kCacheFile).c_str(), 0), 0);

  for (int i = 0; i < 30; ++i)
    logger->PrintLog("t.cc", i, "Run", 6, Numbered(i));
  logger->Flush();
  EXPECT_EQ(ReadFile(dir_.File(kNineFile)), NumberedRange(0, 30));
  EXPECT_EQ(log.Count(3, "log cache file was cut"), 1);

  g_now = kNineThirty + 3600 * 1000;
  logger->PrintLog("t.cc", 2, "Run", 6, "ten\n");
  ASSERT_TRUE(sync.Wait());
  EXPECT_EQ(FileSize(dir_.File(kCacheFile)), 153600u);
  EXPECT_EQ(ReadFile(dir_.File(kCacheFile)).substr(6, 4), "ten\n");
  logger->UnitializeLogger();
  EXPECT_EQ(ReadFile(dir_.File("xqt_2026122610.log")), "ten\n");
}

TEST_F(LoggerCacheTest, ChangeOfHourWritesOutAndReopensTheCache) {
  auto logger = Make();
  UseBareLines(*logger);
  WorkerSync sync(*logger);
  logger->PrintLog("t.cc", 1, "Run", 6, "nine\n");
  ASSERT_TRUE(sync.Wait());
  g_now = kNineThirty + 3600 * 1000;
  logger->PrintLog("t.cc", 2, "Run", 6, "ten\n");
  logger->UnitializeLogger();
  EXPECT_EQ(ReadFile(dir_.File(kNineFile)), "nine\n");
  EXPECT_EQ(ReadFile(dir_.File("xqt_2026122610.log")), "ten\n");
}

TEST_F(LoggerCacheTest, WithoutTheCacheFileItCollectsInMemory) {
  // Another holder of the cache file: the logger falls back to its buffer.
  auto holder = base::mmap_file::Mmap(dir_.File(kCacheFile), 153600, nullptr);
  ASSERT_NE(holder, nullptr);
  auto logger = Make();
  UseBareLines(*logger);
  logger->PrintLog("t.cc", 1, "Run", 6, "buffered\n");
  logger->UnitializeLogger();
  EXPECT_EQ(ReadFile(dir_.File(kNineFile)), "buffered\n");
}

}  // namespace
