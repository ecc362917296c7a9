#include "common/log/record_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log/log_thread.h"
#include "common/log/logger_impl.h"
#include "tests/support/latch.h"
#include "tests/support/log_lines.h"
#include "tests/support/logger_sync.h"
#include "tests/support/temp_dir.h"

namespace {

using base::log::LogThread;
using base::log::RecordCache;

TEST(RecordCacheTest, HandedBackItemsAreReusedByTheirThreadWithTheirCapacity) {
  LogThread::Item* first = RecordCache::Take();
  first->record.file.assign(200, 'f');
  first->record.message.assign(RecordCache::kMaxKeptCapacity + 1, 'm');
  first->record.line = 7;
  const char* kept_file = first->record.file.data();
  RecordCache::GiveBack(first);

  // Back on its own thread: the same item, texts empty, the short text's
  // capacity kept and the long one's freed.
  LogThread::Item* again = RecordCache::Take();
  EXPECT_EQ(again, first);
  EXPECT_TRUE(again->record.file.empty());
  EXPECT_EQ(again->record.file.data(), kept_file);
  EXPECT_TRUE(again->record.message.empty());
  EXPECT_LE(again->record.message.capacity(), RecordCache::kMaxKeptCapacity);
  EXPECT_EQ(again->record.line, 0);

  // Handed back from another thread, as the worker does: found again once
  // this thread's own list has run out.
  std::thread([again] { RecordCache::GiveBack(again); }).join();
  std::vector<LogThread::Item*> taken;
  bool found = false;
  for (int i = 0; i < 4 && !found; ++i) {
    taken.push_back(RecordCache::Take());
    found = taken.back() == again;
  }
  EXPECT_TRUE(found);
  for (LogThread::Item* item : taken)
    RecordCache::GiveBack(item);
}

// A thread that has run its cache dry past kGrowStep items asks for more, and
// the next hand-back from another thread makes them: the owner then takes
// that many again without a new item of its own.
TEST(RecordCacheTest, ADryCacheIsRefilledByTheThreadHandingBack) {
  std::thread([] {
    const size_t live_before = RecordCache::LiveItemsForTesting();
    std::vector<LogThread::Item*> out;
    for (ptrdiff_t i = 0; i <= RecordCache::kGrowStep; ++i)
      out.push_back(RecordCache::Take());
    EXPECT_EQ(RecordCache::LiveItemsForTesting(),
              live_before + static_cast<size_t>(RecordCache::kGrowStep) + 1);

    LogThread::Item* back = out.back();
    out.pop_back();
    std::thread([back] { RecordCache::GiveBack(back); }).join();
    const size_t live_refilled = RecordCache::LiveItemsForTesting();
    EXPECT_EQ(live_refilled, live_before + 2 * static_cast<size_t>(RecordCache::kGrowStep) + 1);
    for (ptrdiff_t i = 0; i <= RecordCache::kGrowStep; ++i)
      out.push_back(RecordCache::Take());
    EXPECT_EQ(RecordCache::LiveItemsForTesting(), live_refilled);
    for (LogThread::Item* item : out) {
      EXPECT_TRUE(item->is_record);
      EXPECT_TRUE(item->record.message.empty());
      RecordCache::GiveBack(item);
    }
  }).join();
}

// Threads that log and end while their records are still queued: every line
// is written, and each ended thread's cache is freed with the last of its
// items (LeakSanitizer checks that nothing else is left).
TEST(RecordCacheTest, ThreadsEndingWithRecordsQueuedLoseNoLineAndLeaveNoCache) {
  xqt::testing::TempDir dir;
  auto request = std::make_unique<base::log::Logger::Request>();
  request->log_dir = dir.path();
  request->prefix = "xqt";
  request->printf = false;
  request->use_mmap_cache = false;
  base::log::LoggerImpl logger(std::move(request));
  xqt::testing::WorkerHold hold(logger);
  ASSERT_TRUE(hold.Hold());

  const size_t caches_before = RecordCache::LiveCachesForTesting();
  const size_t items_before = RecordCache::LiveItemsForTesting();
  constexpr int kThreads = 16;
  constexpr int kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        logger.PrintLog("a.cc", 1, "F", 6, "t" + std::to_string(t) + "#" + std::to_string(i));
    });
  }
  for (auto& th : threads)
    th.join();
  // Ended, but their items are all still queued behind the held record.
  EXPECT_EQ(RecordCache::LiveCachesForTesting(), caches_before + kThreads);
  EXPECT_EQ(RecordCache::LiveItemsForTesting(), items_before + kThreads * kPerThread);
  hold.Release();
  logger.UnitializeLogger();
  EXPECT_EQ(RecordCache::LiveCachesForTesting(), caches_before);
  EXPECT_EQ(RecordCache::LiveItemsForTesting(), items_before);

  std::string text;
  for (const std::string& name : dir.List())
    text += xqt::testing::ReadFile(dir.File(name));
  const auto written = xqt::testing::CheckThreadLines(text, kThreads, {"hold"});
  EXPECT_EQ(written.fault, "");
  EXPECT_EQ(written.counts, std::vector<int>(kThreads, kPerThread));
}

}  // namespace
