/*
 * Runs stores from DKV::Create and DKV::Concurrent through the public interface in both format
 * versions, and drives the reader-writer lock directly. The store tests install a
 * FatalErrorRecorder before they open the store, make their calls, then compare both the returned
 * values and the recorded reports. The lock tests use WaitingForTest to learn that a thread is
 * really queued before they take the next step, so their result does not hang on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/dkv/rw_lock.h"
#include "tests/common/dkv/dkv_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "xqt/dkv/dkv.h"

namespace {

using base::dkv::DKV;
using base::dkv::DKVVersionConfig;
using xqt::testing::Eventually;

class SingleThreadWrapperTest : public ::testing::TestWithParam<int> {};

TEST_P(SingleThreadWrapperTest, OtherThreadsAreReportedAndStillServed) {
  xqt::testing::TempDir temp;
  // Declared before the store so that it is listening when the store opens and, as locals are
  // destroyed in reverse order, is uninstalled only after the `store` handle is gone.
  xqt::testing::FatalErrorRecorder errors;
  auto store =
      DKV::Create(temp.File("s"), DKVVersionConfig::ClearIncompatibleVersionData(GetParam()));
  store->SetString("k", "v", base::dkv::kStringAuto);
  EXPECT_EQ(store->Size(), 1);
  EXPECT_TRUE(errors.Messages().empty());

  std::string read;
  int size = 0;
  std::thread other([&] {
    read = store->GetString("k", "");
    size = store->Size();
    store->SetString("k", "w", base::dkv::kStringAuto);
  });
  // The join orders the other thread's writes to `read` and `size` before the checks below, so
  // plain variables are enough.
  other.join();
  EXPECT_EQ(read, "v");
  EXPECT_EQ(size, 1);
  EXPECT_EQ(store->GetString("k", ""), "w");
  // One report for each of the three calls made on the other thread, in call order. The calls on
  // the creating thread, before and after, add none. The texts are compared whole, spacing
  // included.
  EXPECT_EQ(
      errors.Messages(),
      (std::vector<std::string>{
          "illegal thread: func = base::dkv::SingleThreadDKVWrapper::GetString, access key = k",
          "illegal thread: func =base::dkv::SingleThreadDKVWrapper::Size, msg = ",
          "illegal thread: func = base::dkv::SingleThreadDKVWrapper::SetString, access key = "
          "k"}));
  // The reports name the wrapped store, not the adapter handed out.
  for (DKV* reporter : errors.Stores())
    EXPECT_NE(reporter, store.get());
}

INSTANTIATE_TEST_SUITE_P(Versions, SingleThreadWrapperTest, ::testing::Values(1, 2));

// Every operation through either wrapper on either format.
struct StoreKind {
  int version;
  bool concurrent;
};

class EveryOperationTest : public ::testing::TestWithParam<StoreKind> {};

TEST_P(EveryOperationTest, ForwardsEachCallToTheStore) {
  xqt::testing::TempDir temp;
  xqt::testing::FatalErrorRecorder errors;
  const std::string path = temp.File("every");
  const DKVVersionConfig config =
      DKVVersionConfig::ClearIncompatibleVersionData(GetParam().version);
  auto store = GetParam().concurrent ? DKV::Concurrent(path, config) : DKV::Create(path, config);
  const bool v2 = GetParam().version == 2;
  EXPECT_EQ(store->ImplementationVersion(), GetParam().version);
  EXPECT_EQ(store->GetPath(), path);
  store->SetString("s", "text", base::dkv::kStringAuto);
  store->SetInt64("i64", -5);
  store->SetBool("b", true);
  // Version 1 stores strings, int64 and bool only. The five sets from here to SetDouble are each
  // reported and dropped there, and the matching gets are reported again, which makes the 5 * 2 =
  // 10 reports counted at the end.
  store->SetInt32("i32", 7);
  store->SetUInt32("u32", 8);
  store->SetUInt64("u64", 9);
  store->SetFloat("f", 0.5f);
  store->SetDouble("d", 0.25);
  EXPECT_EQ(store->GetString("s", ""), "text");
  EXPECT_EQ(store->GetInt64("i64", 0), -5);
  EXPECT_TRUE(store->GetBool("b", false));
  // In version 1 a get of an unsupported type falls back to the default passed in, here 0.
  EXPECT_EQ(store->GetInt32("i32", 0), v2 ? 7 : 0);
  EXPECT_EQ(store->GetUInt32("u32", 0), v2 ? 8u : 0u);
  EXPECT_EQ(store->GetUInt64("u64", 0), v2 ? 9u : 0u);
  EXPECT_EQ(store->GetFloat("f", 0), v2 ? 0.5f : 0.0f);
  EXPECT_EQ(store->GetDouble("d", 0), v2 ? 0.25 : 0.0);
  EXPECT_EQ(store->GetType("s"), base::dkv::kDKVValueTypeString);
  EXPECT_EQ(store->GetType("i32"),
            v2 ? base::dkv::kDKVValueTypeInt32 : base::dkv::kDKVValueTypeNone);
  // Eight keys were set; version 1 kept three of them: "s", "i64" and "b".
  EXPECT_EQ(store->Size(), v2 ? 8 : 3);
  EXPECT_EQ(static_cast<int>(store->Keys().size()), store->Size());
  EXPECT_TRUE(store->Has("b"));
  base::dkv::DKVStatistics stats = store->GetStatistics();
  EXPECT_EQ(stats.key_count, static_cast<uint32_t>(store->Size()));
  // A new file already counts its 128-byte head as used, so only a larger number shows that
  // records were written.
  EXPECT_GT(stats.key_file_used_size, 128u);
  EXPECT_GT(stats.value_file_used_size, 128u);
  EXPECT_GE(stats.key_file_size, stats.key_file_used_size);
  // Removal works in version 2 only. Version 1 returns false and leaves the key in place, which
  // the next check confirms.
  EXPECT_EQ(store->RemoveInefficiently("b"), v2);
  EXPECT_EQ(store->Has("b"), !v2);
  // Version 1 reports each unsupported type, twice (set, then get).
  EXPECT_EQ(errors.Count("not supported type in dkv1"), v2 ? 0 : 10);
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         EveryOperationTest,
                         ::testing::Values(StoreKind{1, false},
                                           StoreKind{1, true},
                                           StoreKind{2, false},
                                           StoreKind{2, true}),
                         [](const auto& test_case) {
                           // Gives each case a readable and unique suffix such as ConcurrentV1 or
                           // SingleV2; gtest accepts only letters, digits and underscores here.
                           return std::string(test_case.param.concurrent ? "Concurrent"
                                                                         : "Single") +
                                  "V" + std::to_string(test_case.param.version);
                         });

TEST(RWLockTest, ReadersShareAndAWaitingWriterHoldsNewReadersBack) {
  base::dkv::RWLock lock;
  lock.lock_shared();
  lock.lock_shared();  // two readers at once
  std::mutex order_mutex;
  std::vector<std::string> order;
  // Both threads append to `order`, so the vector has its own mutex, separate from the lock under
  // test.
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> hold(order_mutex);
    order.push_back(what);
  };
  std::thread writer([&] {
    lock.lock();
    note("writer");
    lock.unlock();
  });
  // The writer must be queued before the reader starts. Otherwise the reader could join the two
  // shared holds at once and be noted first.
  ASSERT_TRUE(Eventually([&] { return lock.WaitingForTest() == 1; }));
  std::thread reader([&] {
    lock.lock_shared();
    note("reader");
    lock.unlock_shared();
  });
  // Two waiters while only readers hold the lock: the new reader is held back by the queued
  // writer, not by an owner.
  ASSERT_TRUE(Eventually([&] { return lock.WaitingForTest() == 2; }));
  lock.unlock_shared();
  {
    std::lock_guard<std::mutex> hold(order_mutex);
    EXPECT_TRUE(order.empty());  // one reader is still inside
  }
  // The last shared hold ends here, so the writer gets in first and the reader follows it.
  lock.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(RWLockTest, AWriterWaitsForTheReadersInside) {
  base::dkv::RWLock lock;
  lock.lock_shared();
  // Atomic because this thread reads it while the writer thread is still running.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    lock.lock();
    written = true;
    lock.unlock();
  });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingForTest() == 1; }));
  EXPECT_FALSE(written.load());
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(written.load());
}

TEST(ConcurrentStoreTest, ManyThreadsReadAndWriteOneStore) {
  xqt::testing::TempDir temp;
  xqt::testing::FatalErrorRecorder errors;
  auto store = DKV::Concurrent(temp.File("c"), DKVVersionConfig::ClearIncompatibleVersionData(2));
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own two keys, so it can expect to read back exactly its last
      // value while the others change the same store. "key0" is the one key that several threads
      // touch, and the others only ask whether it exists.
      const std::string key = "key" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        store->SetInt64(key, i);
        // The length runs from 0 to 39 and starts over, so records grow, shrink and become empty
        // under load. The last round is i = 299, which leaves 299 % 40 = 19 characters.
        store->SetString(key + "s", std::string(static_cast<size_t>(i % 40), 'a' + t),
                         base::dkv::kStringAuto);
        EXPECT_EQ(store->GetInt64(key, -1), i);
        store->Has("key0");
        store->GetStatistics();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(store->Size(), 2 * kThreads);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(store->GetInt64("key" + std::to_string(t), -1), kRounds - 1);
    EXPECT_EQ(store->GetString("key" + std::to_string(t) + "s", "").size(),
              static_cast<size_t>((kRounds - 1) % 40));
  }
  // Calls from several threads bring no illegal-thread report here, unlike with a store from
  // DKV::Create.
  EXPECT_TRUE(errors.Messages().empty());
}

}  // namespace
