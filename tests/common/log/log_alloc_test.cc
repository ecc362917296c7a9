// The log call in the steady state allocates nothing on the calling thread.
// This binary links the counting operator new (tests/support/counting_new.h),
// so it holds only these cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "common/log/process_logger.h"
#include "tests/support/counting_new.h"
#include "tests/support/latch.h"
#include "tests/support/temp_dir.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"

namespace {

constexpr int kCalls = 200;

struct Counts {
  long cold;
  long steady;
};

// Holds `logger`'s worker on a record "hold" while a new thread logs kCalls
// records through `log` (each then takes a new record), lets the worker hand
// them all back, then counts the allocations of kCalls more: never more in
// flight than the thread's cache holds. `hold` logs the record "hold".
template <typename Log, typename Hold, typename Sync>
Counts CountOnANewThread(base::log::Logger& logger, Log log, Hold hold, Sync sync) {
  xqt::testing::Latch held(1);
  xqt::testing::Latch release(1);
  logger.AddLogProcessInterceptorFunction([&](const base::log::LogInfo& info, std::string&) {
    if (info.message == "hold" && !release.Done()) {
      held.CountDown();
      release.Wait();
    }
    return false;
  });
  Counts counts{};
  std::thread([&] {
    hold();
    EXPECT_TRUE(held.Wait());
    long start = xqt::testing::ThreadAllocations();
    for (int i = 0; i < kCalls; ++i)
      log(i);
    counts.cold = xqt::testing::ThreadAllocations() - start;
    release.CountDown();
    sync();
    start = xqt::testing::ThreadAllocations();
    for (int i = 0; i < kCalls; ++i)
      log(i);
    counts.steady = xqt::testing::ThreadAllocations() - start;
    sync();
  }).join();
  return counts;
}

TEST(LogAllocTest, LogCallAllocatesNothingOnceItsRecordsHaveComeBack) {
  xqt::testing::TempDir dir;
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(dir.path().c_str());
  const std::string name = "a name longer than the short-string room";
  Counts counts = CountOnANewThread(
      base::log::ProcessLogger(),
      [&](int i) {
        XQT_LOG(6) << "record " << i << " of " << name << ' ' << static_cast<const char*>("text")
                   << ' ' << -42L << ' ' << 7u;
      },
      [] { XQT_LOG(6) << "hold"; }, [] { base::log::Flush(); });
  // The first calls take new records: the count does see them.
  EXPECT_GT(counts.cold, 0);
  EXPECT_EQ(counts.steady, 0);
  base::log::UnitializeLogger();
}

TEST(LogAllocTest, LoggerPrintLogAllocatesNothingOnceItsRecordsHaveComeBack) {
  xqt::testing::TempDir dir;
  auto request = std::make_unique<base::log::Logger::Request>();
  request->log_dir = dir.path();
  request->printf = false;
  auto logger = base::log::CreateLogger(std::move(request));
  // A pre-interceptor sees every record on the calling thread.
  int seen = 0;
  logger->AddLogPreInterceptorFunction([&](const base::log::LogInfo&) {
    ++seen;
    return false;
  });
  const std::string message(300, 'm');
  const char* const kFile = "/some/long/path/of/a/source/file.cc";
  Counts counts = CountOnANewThread(
      *logger, [&](int) { logger->PrintLog(kFile, 12, "Function", 6, message); },
      [&] { logger->PrintLog(kFile, 1, "F", 6, "hold"); }, [&] { logger->Flush(); });
  EXPECT_GT(counts.cold, 0);
  EXPECT_EQ(counts.steady, 0);
  EXPECT_EQ(seen, 2 * kCalls + 1);
  logger->UnitializeLogger();
}

}  // namespace
