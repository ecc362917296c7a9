// The process-wide logger behind the base::log free functions. Each case runs
// in a process of its own, so each meets a fresh logger.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "xqt/log/logger.h"
#include "xqt/log/logging.h"
#include "xqt/threading/thread.h"
#include "xqt/utils/file_utils.h"

namespace {

// Reads thread names from /proc, so it works on Linux only. The kernel keeps at most 15 characters
// of a name, and a longer one would never match.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    // An entry whose comm file cannot be read is passed over.
    if (std::getline(comm, line) && line == name)
      ++count;
  }
  closedir(dir);
  return count;
}

TEST(ProcessLoggerTest, DefaultsBeforeAnyDirectory) {
  EXPECT_EQ(base::log::GetLogLevel(), 7);
  EXPECT_EQ(base::log::GetLogDir(), "");
  ::testing::internal::CaptureStdout();
  // Even level 1 is neither echoed nor kept while no directory is set.
  XQT_LOG(1) << "dropped before a directory";
  base::log::Flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(ProcessLoggerTest, LogCallReachesTheXqtFileFromTheNamedWorker) {
  xqt::testing::TempDir dir;
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(dir.path().c_str());
  base::log::Flush();
  EXPECT_EQ(base::log::GetLogDir(), dir.path());
  XQT_LOG(6) << "value " << 5;
  // The log call above has certainly put the worker to use by now, and there must be exactly one
  // thread of that name.
  EXPECT_EQ(ThreadsNamed("base.log"), 1);
  base::log::PrintLog(__FILE__, __LINE__, "F", 0, "level zero");
  base::log::PrintLog(__FILE__, __LINE__, "F", 8, "level eight");
  // Stopping writes out what is still queued, so the files can be read without another Flush.
  base::log::UnitializeLogger();

  auto names = dir.List();
  // The default cache mode keeps its cache file beside the hour's file.
  ASSERT_EQ(names.size(), 2u);
  // In the listing '.' comes before '_', which puts the cache file ahead of the hour's file.
  EXPECT_EQ(names[0], "xqt.log.mmap3");
  names.erase(names.begin());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("xqt_", 0), 0u);
  // The real clock is in use here, so the hour is unknown and only the length of the name, 18
  // characters, can be checked.
  EXPECT_EQ(names[0].size(), std::string("xqt_YYYYMMDDHH.log").size());
  std::string text = xqt::testing::ReadFile(dir.File(names[0]));
  EXPECT_NE(text.find("process_logger_test.cc:"), std::string::npos);
  EXPECT_NE(text.find("|value 5\n"), std::string::npos);
  EXPECT_EQ(text.find("level zero"), std::string::npos);
  EXPECT_EQ(text.find("level eight"), std::string::npos);
}

TEST(ProcessLoggerTest, RecordOnTheLineAfterSetLogDirIsKept) {
  xqt::testing::TempDir dir;
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(dir.path().c_str());
  XQT_LOG(6) << "started";
  base::log::UnitializeLogger();

  std::string text;
  for (const std::string& name : dir.List()) {
    // Takes the hour files and leaves out the cache file. There may be two of them if the hour
    // turns during the test.
    if (name.rfind("xqt_", 0) == 0)
      text += xqt::testing::ReadFile(dir.File(name));
  }
  EXPECT_NE(text.find("|started\n"), std::string::npos) << text;
}

// The log call leaves the site's texts, the thread id and the level name for
// the worker to fill in, unless a pre-interceptor is to see the record on the
// calling thread: either way every interceptor sees the record whole.
TEST(ProcessLoggerTest, LogCallRecordsAreWholeOnBothSidesOfTheQueue) {
  // Holds its own copies of the texts, because they are compared long after the interceptor call
  // has returned.
  struct Seen {
    std::string file, function, message, level_name, thread_id;
    int line, level;
  };
  auto copy = [](const base::log::LogInfo& info) {
    return Seen{info.file,      info.function, info.message, info.level_name,
                info.thread_id, info.line,     info.level};
  };
  // One list is filled on the calling thread and the other on the worker, so both are guarded.
  std::mutex mutex;
  std::vector<Seen> before_queue, after_queue;
  xqt::testing::TempDir dir;
  base::log::SetLogPrintf(false);
  base::log::SetLogDir(dir.path().c_str());
  base::log::AddLogProcessInterceptorFunction([&](const base::log::LogInfo& info, std::string&) {
    // Only this test's lines: the logger logs its own as well.
    std::lock_guard<std::mutex> guard(mutex);
    if (info.file == __FILE__)
      after_queue.push_back(copy(info));
    return false;
  });
  std::string thread_id;
  int first_line = 0, second_line = 0;
  // Logs from a thread of its own, so that an id taken from the worker or from the main thread by
  // mistake would show up in the comparison.
  std::thread caller([&] {
    thread_id = base::threading::Thread::CurrentThreadId();
    // The log call must stay on the very next line, or the expected number is wrong.
    first_line = __LINE__ + 1;
    XQT_LOG(4) << "left to the worker";
    // The first record has to pass the worker before the pre-interceptor exists; this is what
    // makes it take the path where the worker fills in the texts.
    base::log::Flush();
    base::log::AddLogPreInterceptorFunction([&](const base::log::LogInfo& info) {
      std::lock_guard<std::mutex> guard(mutex);
      if (info.file == __FILE__)
        before_queue.push_back(copy(info));
      return false;
    });
    second_line = __LINE__ + 1;
    XQT_LOG(3) << "seen before the queue";
  });
  caller.join();
  // Once this returns, the worker has handled both records, and the lists are read below without
  // the lock.
  base::log::Flush();

  // The pre-interceptor was added after the first record and saw only the second, while the
  // process interceptor saw both.
  ASSERT_EQ(before_queue.size(), 1u);
  ASSERT_EQ(after_queue.size(), 2u);
  struct Expected {
    // A reference into one of the two lists, which must not grow while the expectations are in
    // use.
    const Seen& seen;
    const char* message;
    const char* level_name;
    int line;
    int level;
  };
  for (const Expected& e :
       {Expected{after_queue[0], "left to the worker", "warning", first_line, 4},
        Expected{before_queue[0], "seen before the queue", "error", second_line, 3},
        Expected{after_queue[1], "seen before the queue", "error", second_line, 3}}) {
    SCOPED_TRACE(e.message);
    EXPECT_EQ(e.seen.file, __FILE__);
    // The log calls sit inside a lambda, whose function name is that of its call operator.
    EXPECT_EQ(e.seen.function, "operator()");
    EXPECT_EQ(e.seen.message, e.message);
    EXPECT_EQ(e.seen.level_name, e.level_name);
    EXPECT_EQ(e.seen.thread_id, thread_id);
    EXPECT_EQ(e.seen.line, e.line);
    EXPECT_EQ(e.seen.level, e.level);
  }
  // The interceptors refer to local variables of this test, so the worker has to be stopped before
  // those go out of scope.
  base::log::UnitializeLogger();
  std::string text;
  for (const std::string& name : dir.List()) {
    if (name.rfind("xqt_", 0) == 0)
      text += xqt::testing::ReadFile(dir.File(name));
  }
  // The space after the id comes from padding the column to eight characters.
  EXPECT_NE(text.find("|" + thread_id + " "), std::string::npos) << text;
  // "operator()" is exactly ten characters long and fills its column, so no padding stands before
  // the bar.
  EXPECT_NE(text.find("|operator()|left to the worker\n"), std::string::npos) << text;
}

}  // namespace
