/*
 * Exercises a logger end to end: records go in through PrintLog, a worker thread writes them, and
 * the tests read the resulting hour files back from a temporary directory. The fixture replaces
 * the wall clock with a global value that starts half a second before ten, so file names and
 * timestamps are known in advance. Because writing happens on another thread, a test calls Flush,
 * waits on a WorkerSync or stops the logger with UnitializeLogger before it looks at a file.
 * Further tests cover level limits, interceptors, directory and prefix changes, and a queue that
 * holds its callers back.
 */
#include "xqt/log/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log/logger_impl.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/support/eventually.h"
#include "tests/support/latch.h"
#include "tests/support/log_lines.h"
#include "tests/support/logger_sync.h"
#include "tests/support/temp_dir.h"
#include "xqt/log/logging.h"
#include "xqt/threading/thread.h"

namespace {

using base::log::Logger;
using xqt::testing::ReadFile;
using xqt::testing::TempDir;

// 2026/12/26 09:59:59.500 in UTC+8; tests move the clock by hand.
constexpr int64_t kBeforeTen = 1798250399500;
// Global because the clock hook is a plain function pointer, which cannot carry state. Atomic
// because a test sets it while other threads may be calling FakeClock.
std::atomic<int64_t> g_now{kBeforeTen};
int64_t FakeClock() {
  return g_now.load();
}

using xqt::testing::WorkerSync;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value outlives a single test, and one test moves it past ten, so it is put back before
    // the hook is installed.
    g_now = kBeforeTen;
    xqt::platform::SetWallClockForTesting(&FakeClock);
  }
  // Runs after the test body, so loggers held in its local variables are already destroyed when
  // the hook is cleared.
  void TearDown() override { xqt::platform::SetWallClockForTesting(nullptr); }

  // The memory-mapped cache is off because it would keep a file of its own in the directory, and
  // some tests compare the whole directory listing. An empty dir gives a logger with nowhere to
  // write until SetLogDir is called.
  std::unique_ptr<Logger> Make(const std::string& dir, bool printf_on = false) {
    auto request = std::make_unique<Logger::Request>();
    request->log_dir = dir;
    request->prefix = "xqt";
    request->printf = printf_on;
    request->use_mmap_cache = false;
    return base::log::CreateLogger(std::move(request));
  }

  // The stamp is year, month, day and hour run together: 2026122609 gives xqt_2026122609.log. The
  // prefix is the one that Make sets.
  std::string HourFile(const std::string& stamp) { return dir_.File("xqt_" + stamp + ".log"); }

  TempDir dir_;
};

TEST_F(LoggerTest, WritesTheExactLineToTheHoursFile) {
  auto logger = Make(dir_.path());
  logger->PrintLog("/src/core/timer.cc", 88, "Start", 6, "started");
  std::string tid = base::threading::Thread::CurrentThreadId();
  logger->Flush();

  char expected[256];
  std::snprintf(expected, sizeof(expected), "%-23s|%-8s|%-8s|%-8s|%-30s|%-10s|%s\n",
                "2026/12/26 09:59:59.500", "info",
                std::to_string(xqt::platform::CurrentProcessId()).c_str(), tid.c_str(),
                "timer.cc:88", "Start", "started");
  EXPECT_EQ(ReadFile(HourFile("2026122609")), expected);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"xqt_2026122609.log"});
  logger->UnitializeLogger();
}

TEST_F(LoggerTest, NewHourClosesTheOldFileAndOpensTheNext) {
  auto logger = Make(dir_.path());
  WorkerSync sync(*logger);
  logger->PrintLog("a.cc", 1, "F", 6, "nine");
  // The worker must have caught up before the clock moves, so that the first record is dealt with
  // while the hour is still nine.
  ASSERT_TRUE(sync.Wait());
  g_now = kBeforeTen + 500;  // 10:00:00.000
  logger->PrintLog("a.cc", 2, "F", 6, "ten");
  logger->Flush();
  // The first line was only buffered when the clock moved, so finding it here also shows that
  // buffered text goes to the old file and not to the new one.
  std::string nine = ReadFile(HourFile("2026122609"));
  std::string ten = ReadFile(HourFile("2026122610"));
  EXPECT_NE(nine.find("|nine\n"), std::string::npos);
  EXPECT_EQ(nine.find("ten"), std::string::npos);
  EXPECT_NE(ten.find("|ten\n"), std::string::npos);
  // The first 23 characters are the timestamp column, so the new file must begin with the record
  // of the new hour.
  EXPECT_EQ(ten.compare(0, 23, "2026/12/26 10:00:00.000"), 0) << ten;
  logger->UnitializeLogger();
}

TEST_F(LoggerTest, NoDirectoryDropsEverythingAndEchoesNothing) {
  // Echoing is switched on, so an empty stdout shows that a record without a directory is dropped
  // before the echo, and not merely kept out of a file.
  auto logger = Make("", /*printf_on=*/true);
  ::testing::internal::CaptureStdout();
  for (int level = 1; level <= 7; ++level)
    logger->PrintLog("a.cc", 1, "F", level, "dropped");
  logger->Flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Setting a directory afterwards must not bring back the seven earlier records.
  logger->SetLogDir(dir_.path().c_str());
  logger->Flush();
  logger->UnitializeLogger();
  // The file of the hour exists once a directory is set, without the records.
  EXPECT_EQ(ReadFile(HourFile("2026122609")), "");
}

TEST_F(LoggerTest, RecordsRightAfterSetLogDirAreKeptInCallOrder) {
  // Several fresh loggers: the directory must be known at once every time,
  // not only when the worker happens to be quick.
  for (int round = 0; round < 5; ++round) {
    TempDir first;
    TempDir second;
    // Starts without a directory, so the first SetLogDir has to take effect before the very next
    // PrintLog.
    auto logger = Make("");
    logger->SetLogDir(first.path().c_str());
    logger->PrintLog("a.cc", 1, "F", 6, "started");
    logger->SetLogDir(second.path().c_str());
    logger->PrintLog("a.cc", 2, "F", 6, "moved");
    // An empty directory stops logging for the records that follow, but those already queued for
    // the second directory must still be written there.
    logger->SetLogDir("");
    logger->PrintLog("a.cc", 3, "F", 6, "stopped");
    logger->UnitializeLogger();  // no Flush: the records are already queued

    std::string in_first = ReadFile(first.File("xqt_2026122609.log"));
    std::string in_second = ReadFile(second.File("xqt_2026122609.log"));
    EXPECT_NE(in_first.find("|started\n"), std::string::npos) << "round " << round;
    EXPECT_EQ(in_first.find("moved"), std::string::npos) << "round " << round;
    EXPECT_NE(in_second.find("|moved\n"), std::string::npos) << "round " << round;
    EXPECT_EQ(in_second.find("started"), std::string::npos) << "round " << round;
    EXPECT_EQ((in_first + in_second).find("stopped"), std::string::npos) << "round " << round;
  }
}

TEST_F(LoggerTest, SetLogDirIsSeenByOtherThreadsBeforeItsFileOpens) {
  auto logger = Make("");
  logger->SetLogDir(dir_.path().c_str());
  EXPECT_STREQ(logger->GetLogDir(), dir_.path().c_str());  // at once, not after the worker
  // A record from another thread that sees the directory lands in its file.
  std::thread other([&] { logger->PrintLog("a.cc", 1, "F", 6, "from-other"); });
  // The join puts the other thread's record in the queue before the stop, since a record logged
  // after UnitializeLogger is lost.
  other.join();
  logger->UnitializeLogger();
  EXPECT_NE(ReadFile(HourFile("2026122609")).find("|from-other\n"), std::string::npos);
}

TEST_F(LoggerTest, LevelsOutsideOneToSevenAreDropped) {
  auto logger = Make(dir_.path());
  logger->PrintLog("a.cc", 1, "F", 0, "level-zero");
  logger->PrintLog("a.cc", 1, "F", 8, "level-eight");
  logger->PrintLog("a.cc", 1, "F", -1, "level-minus-one");
  // Seven is the highest level accepted. Its line also proves that the file was written, so the
  // three missing texts are not missing for lack of output.
  logger->PrintLog("a.cc", 1, "F", 7, "level-seven");
  logger->UnitializeLogger();
  std::string text = ReadFile(HourFile("2026122609"));
  EXPECT_EQ(text.find("level-zero"), std::string::npos);
  EXPECT_EQ(text.find("level-eight"), std::string::npos);
  EXPECT_EQ(text.find("level-minus-one"), std::string::npos);
  // The level column is eight wide, so "debug" is followed by three spaces before the bar.
  EXPECT_NE(text.find("|debug   |"), std::string::npos) << text;
}

TEST_F(LoggerTest, EchoesWrittenLinesToStdout) {
  auto logger = Make(dir_.path(), /*printf_on=*/true);
  ::testing::internal::CaptureStdout();
  logger->PrintLog("a.cc", 1, "F", 6, "echoed");
  // The echo belongs to the writing of the line, so the capture may end only after Flush has
  // returned.
  logger->Flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("|echoed\n"), std::string::npos) << out;
  logger->UnitializeLogger();
}

TEST_F(LoggerTest, MissingDirectoryIsNeverCreated) {
  // Neither the directory nor a file may appear, even for a level 1 record, which is otherwise
  // written out at once.
  std::string missing = dir_.File("not-there");
  auto logger = Make(missing);
  logger->PrintLog("a.cc", 1, "F", 1, "x");
  logger->Flush();
  logger->UnitializeLogger();
  EXPECT_TRUE(dir_.List().empty());
}

TEST_F(LoggerTest, SameDirectoryKeepsTheFileAndEmptyDirectoryStops) {
  auto logger = Make(dir_.path());
  logger->PrintLog("a.cc", 1, "F", 6, "one");
  // If this call reopened the file or dropped the buffered text, "one" or "two" could be missing
  // below.
  logger->SetLogDir(dir_.path().c_str());  // nothing happens
  logger->PrintLog("a.cc", 2, "F", 6, "two");
  logger->SetLogDir("");
  logger->PrintLog("a.cc", 3, "F", 6, "three");
  logger->Flush();
  EXPECT_STREQ(logger->GetLogDir(), "");
  std::string text = ReadFile(HourFile("2026122609"));
  EXPECT_NE(text.find("|one\n"), std::string::npos);
  EXPECT_NE(text.find("|two\n"), std::string::npos);
  EXPECT_EQ(text.find("three"), std::string::npos);
  logger->UnitializeLogger();
}

TEST_F(LoggerTest, LevelFilterAndIgnoredLevels) {
  auto logger = Make(dir_.path());
  logger->SetLogLevel(3);
  // Levels outside 1 to 7 are ignored and not clamped: clamping would leave the level at 1 or 7
  // instead of 3.
  logger->SetLogLevel(0);
  logger->SetLogLevel(8);
  logger->Flush();
  EXPECT_EQ(logger->GetLogLevel(), 3);
  // A lower number is more severe and the limit is inclusive: with the level at 3, a record of
  // level 4 is dropped and one of level 3 is kept.
  logger->PrintLog("a.cc", 1, "F", 4, "warning-dropped");
  logger->PrintLog("a.cc", 1, "F", 3, "error-kept");
  logger->Flush();
  std::string text = ReadFile(HourFile("2026122609"));
  EXPECT_EQ(text.find("warning-dropped"), std::string::npos);
  EXPECT_NE(text.find("|error   |"), std::string::npos) << text;
  logger->UnitializeLogger();
}

TEST_F(LoggerTest, BufferIsWrittenOutPastItsLimitAndAtOnceForFaults) {
  auto logger = Make(dir_.path());
  WorkerSync sync(*logger);
  std::string path = HourFile("2026122609");
  logger->PrintLog("a.cc", 1, "F", 6, "short");
  // Waits for the worker without writing the buffer out. Flush would write it and spoil the check
  // that follows.
  ASSERT_TRUE(sync.Wait());
  EXPECT_EQ(ReadFile(path), "");  // collected, not yet written

  // Level 1 does not wait for the buffer to fill, so the line is in the file as soon as the worker
  // has handled it.
  logger->PrintLog("a.cc", 1, "F", 1, "fault");
  ASSERT_TRUE(sync.Wait());
  EXPECT_NE(ReadFile(path).find("|fault\n"), std::string::npos);

  // With a one-letter function name a line takes 94 bytes plus its message, as long as the ids fit
  // their columns. One line with 150 characters is 244 bytes and stays under 300; the second
  // brings the total to 488, and both are written out.
  logger->SetLogBufferSize(300);
  logger->PrintLog("a.cc", 1, "F", 6, std::string(150, 'a'));
  ASSERT_TRUE(sync.Wait());
  EXPECT_EQ(ReadFile(path).find("aaaa"), std::string::npos);  // about 250 bytes held
  logger->PrintLog("a.cc", 1, "F", 6, std::string(150, 'b'));
  ASSERT_TRUE(sync.Wait());
  std::string text = ReadFile(path);
  EXPECT_NE(text.find(std::string(150, 'a')), std::string::npos);
  EXPECT_NE(text.find(std::string(150, 'b')), std::string::npos);
  logger->UnitializeLogger();
}

TEST_F(LoggerTest, InterceptorsDropOrReplaceLines) {
  auto logger = Make(dir_.path(), /*printf_on=*/true);
  // Returning true drops the record. A pre-interceptor gets only the record, while a process
  // interceptor can also fill the text that replaces the line.
  logger->AddLogPreInterceptorFunction(
      [](const base::log::LogInfo& info) { return info.message == "pre-dropped"; });
  logger->AddLogProcessInterceptorFunction(
      [](const base::log::LogInfo& info, std::string&) { return info.message == "dropped"; });
  logger->AddLogProcessInterceptorFunction([](const base::log::LogInfo& info, std::string& out) {
    if (info.message == "replace")
      out = "RAW";
    return false;
  });
  // Interceptors run in the order they were added. For "replace" the previous one leaves RAW,
  // which becomes RAW+seen here; for "plain" the text is still empty and stays so, which keeps the
  // normal format.
  logger->AddLogProcessInterceptorFunction([](const base::log::LogInfo& info, std::string& out) {
    if (!out.empty())
      out += "+seen";  // later interceptors see what earlier ones wrote
    return false;
  });
  ::testing::internal::CaptureStdout();
  logger->PrintLog("a.cc", 1, "F", 6, "pre-dropped");
  logger->PrintLog("a.cc", 1, "F", 6, "dropped");
  logger->PrintLog("a.cc", 1, "F", 6, "replace");
  logger->PrintLog("a.cc", 1, "F", 6, "plain");
  logger->Flush();
  std::string echoed = ::testing::internal::GetCapturedStdout();
  std::string text = ReadFile(HourFile("2026122609"));
  // This also covers "pre-dropped", which contains the same word. With both gone, the replaced
  // line is the first thing in the file.
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  // The replacing text is the whole line: no columns, no newline added.
  EXPECT_EQ(text.substr(0, 8), "RAW+seen");
  EXPECT_NE(text.find("|plain\n"), std::string::npos);
  EXPECT_EQ(echoed.substr(0, 8), "RAW+seen");
  logger->UnitializeLogger();
}

TEST_F(LoggerTest, PreInterceptorMayLogItself) {
  auto logger = Make(dir_.path());
  // The logger will hold the lambda, so the lambda takes a plain pointer and no ownership.
  Logger* raw = logger.get();
  // Runs inside PrintLog on the calling thread before the outer record is queued, so the inner
  // record comes first in the file. The inner call passes through this function again but ends
  // there, because its message is not "outer".
  logger->AddLogPreInterceptorFunction([raw](const base::log::LogInfo& info) {
    if (info.message == "outer")
      raw->PrintLog("a.cc", 1, "F", 6, "from-interceptor");
    return false;
  });
  logger->PrintLog("a.cc", 1, "F", 6, "outer");
  logger->Flush();
  std::string text = ReadFile(HourFile("2026122609"));
  EXPECT_LT(text.find("from-interceptor"), text.find("|outer"));
  logger->UnitializeLogger();
}

TEST_F(LoggerTest, ManyThreadsLoseNothingWhenTheLoggerStops) {
  auto logger = Make(dir_.path());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Messages look like t3#17, the thread and its running number, which lets CheckThreadLines
      // verify order and count for each thread.
      for (int i = 0; i < kPerThread; ++i)
        logger->PrintLog("a.cc", 1, "F", 6, "t" + std::to_string(t) + "#" + std::to_string(i));
    });
  }
  // Every record must be queued before the stop, because the logger takes nothing afterwards.
  for (auto& th : threads)
    th.join();
  logger->UnitializeLogger();  // no Flush: stopping must drain the queue
  logger->PrintLog("a.cc", 1, "F", 6, "after-stop");

  // Per-thread order kept, nothing after the stop, nothing lost.
  const auto written = xqt::testing::CheckThreadLines(ReadFile(HourFile("2026122609")), kThreads);
  EXPECT_EQ(written.fault, "");
  EXPECT_EQ(written.counts, std::vector<int>(kThreads, kPerThread));
}

// Callers that log faster than the worker writes: past the queue's byte
// budget each waits for the worker instead of queueing without end, and
// once the worker goes on every record is written, in order.
TEST_F(LoggerTest, QueuePastItsBudgetHoldsCallersAndLosesNothing) {
  // The threads together log 1200 records with more than 1 KiB of text each, over 1.2 MB against a
  // budget of 65536 bytes, so none of them can finish while the worker is held.
  constexpr size_t kBudget = 64 * 1024;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  auto request = std::make_unique<Logger::Request>();
  request->log_dir = dir_.path();
  request->prefix = "xqt";
  request->printf = false;
  request->use_mmap_cache = false;
  // Built directly and not through Make, because the test needs to set the budget and to look at
  // the worker's queue.
  base::log::LoggerImpl impl(std::move(request), kBudget);
  Logger& logger = impl;
  xqt::testing::WorkerHold hold(logger);
  // The worker must be parked before the threads start; otherwise it could drain the queue and
  // they might never have to wait.
  ASSERT_TRUE(hold.Hold());

  const std::string body(1024, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        logger.PrintLog("a.cc", 1, "F", 6,
                        "t" + std::to_string(t) + "#" + std::to_string(i) + body);
    });
  }
  // Every caller ends up waiting, each having added at most one record past
  // the budget.
  EXPECT_TRUE(xqt::testing::Eventually([&] { return impl.worker().WaitingPosters() == kThreads; }));
  // The allowance is 2560 bytes for each thread, twice the body plus 512 for the rest of a record:
  // 65536 + 4 * 2560 = 75776 bytes.
  EXPECT_LE(impl.worker().QueuedBytes(), kBudget + kThreads * (2 * body.size() + 512));
  // Must come before the joins, since the waiting callers can only go on once the worker takes
  // records again.
  hold.Release();
  for (auto& th : threads)
    th.join();
  logger.Flush();
  logger.UnitializeLogger();

  const auto written =
      xqt::testing::CheckThreadLines(ReadFile(HourFile("2026122609")), kThreads, {"hold"});
  EXPECT_EQ(written.fault, "");
  EXPECT_EQ(written.counts, std::vector<int>(kThreads, kPerThread));
}

TEST_F(LoggerTest, FlushAfterStopReturnsAfterItsTimeout) {
  auto logger = Make(dir_.path());
  logger->UnitializeLogger();
  // The steady clock is used because the wall clock is faked and does not advance by itself.
  auto start = std::chrono::steady_clock::now();
  logger->Flush();
  auto waited = std::chrono::steady_clock::now() - start;
  // Only the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
}

TEST_F(LoggerTest, SecondLoggerOnTheSameFilesDropsItsRecords) {
  auto first = Make(dir_.path());
  // Without this the second logger might open the file first, and the roles below would be
  // reversed.
  first->Flush();  // the first has opened the hour's file
  auto second = Make(dir_.path());
  first->PrintLog("a.cc", 1, "F", 6, "first");
  second->PrintLog("a.cc", 1, "F", 6, "second");
  first->Flush();
  second->Flush();
  std::string text = ReadFile(HourFile("2026122609"));
  EXPECT_NE(text.find("|first\n"), std::string::npos);
  EXPECT_EQ(text.find("second"), std::string::npos);
  second->UnitializeLogger();
  first->UnitializeLogger();
}

TEST_F(LoggerTest, PrefixChangeSwitchesFiles) {
  auto logger = Make(dir_.path());
  logger->PrintLog("a.cc", 1, "F", 6, "old");
  // The change applies from the next record on: "old" was logged before it and must stay under the
  // xqt prefix, even if the worker has not written it yet.
  logger->SetLogPrefix("app");
  logger->SetLogPrefix(nullptr);  // ignored
  logger->PrintLog("a.cc", 1, "F", 6, "new");
  logger->Flush();
  EXPECT_NE(ReadFile(HourFile("2026122609")).find("|old\n"), std::string::npos);
  EXPECT_NE(ReadFile(dir_.File("app_2026122609.log")).find("|new\n"), std::string::npos);
  logger->UnitializeLogger();
}

}  // namespace
