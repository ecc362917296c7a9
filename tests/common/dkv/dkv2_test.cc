/*
 * Checks the version 2 store from both sides: through its public interface, and byte by byte in
 * the key and value files. Records follow a 128-byte head in the key file, each pointing to a
 * block in the value file and holding its size and checksum. Many tests write in an inner scope,
 * patch or read the files once the store is closed, and open the path again to see what survives.
 * Larger tests compare the store with a model, read it from several threads and push its index to
 * many keys. Recorded errors show which problems were noticed.
 */
#include "common/dkv/dkv2.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_mapping.h"
#include "tests/common/dkv/dkv_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "xqt/dkv/dkv.h"

namespace {

using base::dkv::DKV;
using base::dkv::DKVVersionConfig;
using xqt::testing::Le16;
using xqt::testing::Le32;
using xqt::testing::ReadFile;

// Computes zlib's CRC-32 independently of the store's own code, so that a mistake there cannot
// hide in the expected value.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Copies the bytes in the machine's own order, which is how the tests expect scalars to lie in the
// value file.
std::string Raw32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// path_ is built from temp_ and so must be declared after it. A store from Open has to be gone
// before a test patches the files or opens them again, hence the inner scopes.
class DKV2Test : public ::testing::Test {
 protected:
  std::unique_ptr<DKV> Open() {
    return DKV::Create(path_, DKVVersionConfig::ClearIncompatibleVersionData(2));
  }
  std::string KeyFile() const { return DKV::GetKeyFilePath(path_); }
  std::string ValueFile() const { return DKV::GetValueFilePath(path_); }

  xqt::testing::TempDir temp_;
  std::string path_ = temp_.File("store");
  xqt::testing::FatalErrorRecorder errors_;
};

// Pins the file format: if an offset here changes, files written earlier no longer read the same.
// The record takes 56 bytes, a length word of 4 and a body of 52, and ends at 184 with the
// one-letter name, its zero byte and two bytes of padding.
TEST_F(DKV2Test, FirstSetInt32WritesTheExactRecordAndValue) {
  {
    auto store = Open();
    ASSERT_EQ(store->ImplementationVersion(), 2);
    store->SetInt32("k", 5);
    EXPECT_EQ(store->GetInt32("k", 0), 5);
    EXPECT_EQ(store->GetType("k"), base::dkv::kDKVValueTypeInt32);
    base::dkv::DKVStatistics stats = store->GetStatistics();
    EXPECT_EQ(stats.key_count, 1u);
    EXPECT_EQ(stats.key_file_used_size, 128u + 56u);
    EXPECT_EQ(stats.value_file_used_size, 128u + 4u);
  }
  const std::string keys = ReadFile(KeyFile());
  const std::string values = ReadFile(ValueFile());
  const std::string value = Raw32(5);
  // Length, root offset, vtable, table, name.
  EXPECT_EQ(Le32(keys, 128), 52u);
  // Offsets count from their own position: 132 + 20 puts the table at 152.
  EXPECT_EQ(Le32(keys, 132), 20u);
  // The first two entries are the sizes of the vtable and the table. The other six are field
  // positions counted from the table at 152: 8 leads to the value offset at 160, 12 to the size at
  // 164, 16 to the checksum at 168, 6 and 7 to the type and deleted bytes, and 20 to the name's
  // offset at 172.
  const uint16_t vtable[] = {16, 24, 8, 12, 16, 6, 7, 20};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(Le16(keys, 136 + 2 * i), vtable[i]) << i;
  // The table points back to its vtable by this distance: 152 - 16 is 136.
  EXPECT_EQ(Le32(keys, 152), 16u);
  EXPECT_EQ(Le16(keys, 156), 0u);
  EXPECT_EQ(keys[158], 1);  // type
  EXPECT_EQ(keys[159], 0);  // deleted
  EXPECT_EQ(Le32(keys, 160), 128u);
  EXPECT_EQ(Le32(keys, 164), 4u);
  EXPECT_EQ(Le32(keys, 168), Crc(value));
  // 172 + 4 leads to the name at 176, which starts with its own length.
  EXPECT_EQ(Le32(keys, 172), 4u);
  EXPECT_EQ(Le32(keys, 176), 1u);
  EXPECT_EQ(keys.substr(180, 2), std::string("k\0", 2));
  EXPECT_EQ(values.substr(128, 4), value);
  EXPECT_TRUE(errors_.Messages().empty());
}

// The template begins after the length word, so its byte 0 is file offset 132 for a first record.
// Byte 26 is then the type at 158 and byte 40 the name's offset at 172. The 44 bytes end just
// before the name's length.
TEST_F(DKV2Test, RecordTemplateIsTheFixedRecordHead) {
  const std::vector<uint8_t>& head = base::dkv::DKV2::RecordTemplate();
  ASSERT_EQ(head.size(), 44u);
  std::string bytes(head.begin(), head.end());
  EXPECT_EQ(Le32(bytes, 0), 20u);
  EXPECT_EQ(Le16(bytes, 4), 16u);
  EXPECT_EQ(Le32(bytes, 20), 16u);
  EXPECT_EQ(bytes[26], 7);  // type string, defaults forced
  EXPECT_EQ(Le32(bytes, 40), 4u);
}

// Each getter is given a default that differs from the stored value, so a value that got lost
// cannot pass for a correct read. 4000000000 needs the full unsigned 32-bit range.
TEST_F(DKV2Test, EveryTypeRoundTripsAndSurvivesReopening) {
  {
    auto store = Open();
    store->SetBool("bool", true);
    store->SetInt32("int32", -7);
    store->SetInt64("int64", std::numeric_limits<int64_t>::min());
    store->SetFloat("float", 1.5f);
    store->SetDouble("double", -2.25);
    store->SetUInt32("uint32", 4000000000u);
    store->SetUInt64("uint64", std::numeric_limits<uint64_t>::max());
    store->SetString("string", "hello", base::dkv::kString32);
    store->SetString("empty", "", base::dkv::kStringAuto);
  }
  auto store = Open();
  EXPECT_EQ(store->Size(), 9);
  EXPECT_TRUE(store->GetBool("bool", false));
  EXPECT_EQ(store->GetInt32("int32", 0), -7);
  EXPECT_EQ(store->GetInt64("int64", 0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(store->GetFloat("float", 0), 1.5f);
  EXPECT_EQ(store->GetDouble("double", 0), -2.25);
  EXPECT_EQ(store->GetUInt32("uint32", 0), 4000000000u);
  EXPECT_EQ(store->GetUInt64("uint64", 0), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(store->GetString("string", "x"), "hello");
  EXPECT_EQ(store->GetString("empty", "x"), "");
  EXPECT_EQ(store->GetType("string"), base::dkv::kDKVValueTypeString);
  EXPECT_EQ(store->GetType("absent"), base::dkv::kDKVValueTypeNone);
  EXPECT_EQ(store->GetString("absent", "fallback"), "fallback");
  EXPECT_EQ(store->GetPath(), path_);
  std::vector<std::string> keys = store->Keys();
  // Sorting keeps the comparison free of the order in which Keys() lists them.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"bool", "double", "empty", "float", "int32", "int64",
                                            "string", "uint32", "uint64"}));
  EXPECT_TRUE(errors_.Messages().empty());
}

// The width decides whether a set with another type goes through. An int64 needs 8 bytes and the
// block has 4, so it is refused. A float fits those 4 bytes, so the mismatch is reported but the
// key takes the new value and type.
TEST_F(DKV2Test, TypeAndWidthConflicts) {
  auto store = Open();
  store->SetInt32("k", 5);
  store->SetInt64("k", 6);
  EXPECT_EQ(
      errors_.Messages(),
      (std::vector<std::string>{
          "incompatible type: actual type = 1, expected type = 2",
          "incompatible size: key = k, type = 2, expected size = 8, actual size = 4, value = 6"}));
  EXPECT_EQ(store->GetInt32("k", 0), 5);
  errors_.Clear();
  store->SetFloat("k", 1.5f);
  EXPECT_EQ(errors_.Messages(),
            (std::vector<std::string>{"incompatible type: actual type = 1, expected type = 3"}));
  EXPECT_EQ(store->GetType("k"), base::dkv::kDKVValueTypeFloat);
  EXPECT_EQ(store->GetFloat("k", 0), 1.5f);
  errors_.Clear();
  // A getter of another type gives its default.
  EXPECT_EQ(store->GetInt32("k", 9), 9);
  EXPECT_EQ(errors_.Messages(),
            (std::vector<std::string>{"incompatible type: actual type = 3, expected type = 1"}));
  // The errors name the version-2 store, not its adapter.
  for (DKV* reporter : errors_.Stores())
    EXPECT_NE(reporter, store.get());
}

TEST_F(DKV2Test, StringsStayInTheirBlockUntilTheirClassChanges) {
  auto store = Open();
  store->SetString("s", "abc", base::dkv::kStringAuto);
  // Offset 160 holds the value offset of the first record, and 164 its size with the zero byte
  // included. Comparing the offset before and after a set shows whether the value moved.
  const uint32_t first_vo = Le32(ReadFile(KeyFile()), 160);
  // abc and its zero fill a 4-byte block, and ab needs 3 bytes, which is still the same class, so
  // the block is reused and none is freed.
  store->SetString("s", "ab", base::dkv::kStringAuto);
  std::string keys = ReadFile(KeyFile());
  EXPECT_EQ(Le32(keys, 160), first_vo);
  EXPECT_EQ(Le32(keys, 164), 3u);
  EXPECT_EQ(store->GetString("s", ""), "ab");
  EXPECT_EQ(store->GetStatistics().free_bytes, 0u);

  // Five characters and a zero need 6 bytes, more than the 4-byte block holds, so the value has to
  // move.
  store->SetString("s", "abcde", base::dkv::kStringAuto);
  keys = ReadFile(KeyFile());
  EXPECT_NE(Le32(keys, 160), first_vo);
  EXPECT_EQ(Le32(keys, 164), 6u);
  EXPECT_EQ(store->GetString("s", ""), "abcde");
  // The old 4-byte block is free once the new one holds the value.
  EXPECT_EQ(store->GetStatistics().free_bytes, 4u);
  EXPECT_TRUE(errors_.Messages().empty());
  // Closed explicitly, because the next line opens the same files again.
  store.reset();
  EXPECT_EQ(Open()->GetString("s", ""), "abcde");
}

TEST_F(DKV2Test, ValueFileGrowsToTheNextPowerOfTwo) {
  auto store = Open();
  const uint32_t page = xqt::platform::PageSize();
  store->SetString("big", std::string(5000, 'x'), base::dkv::kStringAuto);
  // One 8 KiB block after the 128-byte head: 8320 bytes, grown to 16 KiB.
  base::dkv::DKVStatistics stats = store->GetStatistics();
  EXPECT_EQ(stats.value_file_used_size, 128u + 8192u);
  // A file is not smaller than one page, so on a system with 64 KiB pages the expected size is the
  // page and not 16384.
  EXPECT_EQ(stats.value_file_size, std::max<uint32_t>(16384u, page));
  EXPECT_EQ(xqt::testing::FileSizeOf(ValueFile()), stats.value_file_size);
  EXPECT_EQ(store->GetString("big", ""), std::string(5000, 'x'));
}

TEST_F(DKV2Test, LongestValueFitsAndOneMoreIsRefused) {
  auto store = Open();
  // With its zero byte the longest value takes 65536 bytes. One character more finds no block, and
  // the key must not come into being without a value.
  store->SetString("max", std::string(65535, 'm'), base::dkv::kStringAuto);
  EXPECT_EQ(store->GetString("max", "").size(), 65535u);
  store->SetString("over", std::string(65536, 'o'), base::dkv::kStringAuto);
  EXPECT_FALSE(store->Has("over"));
  EXPECT_EQ(errors_.Messages(), std::vector<std::string>{"alloc space failed: -1"});
  // An existing key keeps its value when the new one cannot be placed.
  store->SetString("max", std::string(65536, 'o'), base::dkv::kStringAuto);
  EXPECT_EQ(store->GetString("max", "").size(), 65535u);
}

TEST_F(DKV2Test, LongestKeyFitsAndOneMoreIsRefused) {
  const std::string longest(base::dkv::DKV2::kMaxKeyLength, 'k');
  const std::string over(base::dkv::DKV2::kMaxKeyLength + 1, 'k');
  {
    auto store = Open();
    store->SetInt32(longest, 1);
    store->SetInt32(over, 2);
    EXPECT_FALSE(store->Has(over));
    // The over-long key is refused with a message, while the one at the limit passes without any.
    EXPECT_EQ(errors_.Messages(),
              std::vector<std::string>{"key too long: length = 65536, limit = 65535"});
  }
  EXPECT_EQ(Open()->GetInt32(longest, 0), 1);  // its record is within the bound
}

TEST_F(DKV2Test, FlippedValueByteReadsAsDefault) {
  {
    auto store = Open();
    store->SetInt64("n", 42);
  }
  // The low byte of 42 is 0x2a, so 0x2b changes one bit of the value at the start of the first
  // block.
  xqt::testing::PatchFile(ValueFile(), 128, "\x2b");
  xqt::testing::LogCapture log;
  auto store = Open();
  EXPECT_EQ(store->GetInt64("n", -1), -1);
  EXPECT_EQ(log.Count(3, "test error: name = n, expected crc = "), 1);
  // Damage to the value does not remove the key: it still exists and only its reading fails.
  EXPECT_TRUE(store->Has("n"));
  store->SetInt64("n", 43);  // the setter repairs it in place
  EXPECT_EQ(store->GetInt64("n", -1), 43);
}

TEST_F(DKV2Test, ChecksumOfEveryValueLengthIsZlibs) {
  // Long values take the folding path of the checksum: the record must
  // still hold zlib's CRC-32 of the value and its zero byte.
  const std::vector<size_t> lengths = {0, 7, 15, 63, 64, 255, 1000, 4095, 5000, 65535};
  {
    auto store = Open();
    for (size_t n : lengths) {
      std::string value(n, '\0');
      for (size_t i = 0; i < n; ++i)
        value[i] = static_cast<char>('a' + (i * 7) % 26);
      store->SetString("s" + std::to_string(n), value, base::dkv::kStringAuto);
    }
  }
  const std::string keys = ReadFile(KeyFile());
  const std::string values = ReadFile(ValueFile());
  // Walks the key file by length words, counting on records standing in the order of the sets.
  // Within a record the value offset is at 32, the size at 36 and the checksum at 40, the same
  // fields as at 160, 164 and 168 in the first record.
  size_t record = 128;
  for (size_t n : lengths) {
    const uint32_t vo = Le32(keys, record + 32);
    const uint32_t size = Le32(keys, record + 36);
    ASSERT_EQ(size, n + 1);
    EXPECT_EQ(Le32(keys, record + 40), Crc(values.substr(vo, size))) << n;
    record += 4 + Le32(keys, record);
  }
  auto store = Open();
  for (size_t n : lengths)
    EXPECT_EQ(store->GetString("s" + std::to_string(n), "x").size(), n) << n;
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKV2Test, ADamagedValueReadsAsDefaultOnEveryReadUntilSet) {
  {
    auto store = Open();
    store->SetString("s", std::string(300, 's'), base::dkv::kStringAuto);
    store->SetInt32("i", 5);
  }
  // Damage the string only; the int stays good.
  xqt::testing::PatchFile(ValueFile(), 128 + 10, "X");
  xqt::testing::LogCapture log;
  auto store = Open();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(store->GetString("s", "gone"), "gone");
    EXPECT_EQ(store->GetInt32("i", 0), 5);
  }
  // Three reads give three messages, so a failed check must not be remembered as passed, nor
  // silenced after the first report.
  EXPECT_EQ(log.Count(3, "test error: name = s, expected crc = "), 3);
  store->SetString("s", "fixed", base::dkv::kStringAuto);
  EXPECT_EQ(store->GetString("s", "gone"), "fixed");
}

// Random changes of every kind against a plain model: each read of the live
// store, and of the store opened again, must give what the model holds.
TEST_F(DKV2Test, ReadsAgreeWithAModelThroughEveryKindOfChange) {
  // The number serves for both integer types and the bool, the text for strings alone. The type
  // says which one counts.
  struct Value {
    int type;
    int64_t number;  // int32, int64, bool
    std::string text;
  };
  std::map<std::string, Value> model;
  // The fixed seed makes each run perform the same steps, so a failure can be repeated.
  std::mt19937 random(11);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Goes through all forty possible names and not just those in the model, so a removed key that
  // comes back is noticed too. The ASSERT leaves the lambda, not the test.
  auto check = [&](DKV& store, const char* when) {
    ASSERT_EQ(store.Size(), static_cast<int>(model.size())) << when;
    for (int k = 0; k < 40; ++k) {
      const std::string name = "k" + std::to_string(k);
      auto it = model.find(name);
      if (it == model.end()) {
        EXPECT_FALSE(store.Has(name)) << when << " " << name;
        EXPECT_EQ(store.GetString(name, "none"), "none") << when << " " << name;
        continue;
      }
      EXPECT_EQ(store.GetType(name), it->second.type) << when << " " << name;
      switch (it->second.type) {
        case base::dkv::kDKVValueTypeString:
          EXPECT_EQ(store.GetString(name, "none"), it->second.text) << when << " " << name;
          break;
        case base::dkv::kDKVValueTypeInt32:
          EXPECT_EQ(store.GetInt32(name, -1), it->second.number) << when << " " << name;
          break;
        case base::dkv::kDKVValueTypeInt64:
          EXPECT_EQ(store.GetInt64(name, -1), it->second.number) << when << " " << name;
          break;
        default:
          EXPECT_EQ(store.GetBool(name, false), it->second.number != 0) << when << " " << name;
          break;
      }
    }
  };
  // Strings of 0 to 2000 characters (some with a zero inside), so values
  // stay in their block, move to another class, and cross the eight bytes
  // an index entry copies.
  auto text = [&]() {
    const int lengths[] = {0, 3, 6, 7, 8, 12, 100, 2000};
    std::string value(static_cast<size_t>(lengths[pick(8)]), static_cast<char>('a' + pick(26)));
    // One non-empty text in four gets a zero at a random place, possibly the first, which makes
    // the stored value empty.
    if (!value.empty() && pick(4) == 0)
      value[static_cast<size_t>(pick(static_cast<int>(value.size())))] = '\0';
    return value;
  };
  {
    auto store = Open();
    for (int step = 0; step < 3000; ++step) {
      const std::string name = "k" + std::to_string(pick(40));
      auto it = model.find(name);
      const int op = pick(6);
      if (op == 0) {
        // The result has to say whether the key existed, and removing an absent key is part of the
        // mix.
        EXPECT_EQ(store->RemoveInefficiently(name), it != model.end());
        model.erase(name);
        continue;
      }
      // A key keeps its width: a setter of another width is refused.
      const int type = it != model.end() ? it->second.type
                                         : std::vector<int>{base::dkv::kDKVValueTypeString,
                                                            base::dkv::kDKVValueTypeInt32,
                                                            base::dkv::kDKVValueTypeInt64,
                                                            base::dkv::kDKVValueTypeBool}[pick(4)];
      Value value{type, 0, std::string()};
      switch (type) {
        case base::dkv::kDKVValueTypeString: {
          const std::string stored = text();
          store->SetString(name, stored, base::dkv::kStringAuto);
          // The model keeps what the store will return, the text up to its first zero. Without a
          // zero, find gives npos and the whole text stays.
          value.text = stored.substr(0, stored.find('\0'));
          break;
        }
        case base::dkv::kDKVValueTypeInt32:
          value.number = static_cast<int32_t>(random());
          store->SetInt32(name, static_cast<int32_t>(value.number));
          break;
        case base::dkv::kDKVValueTypeInt64:
          // The shift by 20 makes numbers of up to 52 bits, so a value cut to 32 bits would show.
          value.number = static_cast<int64_t>(random()) << 20;
          store->SetInt64(name, value.number);
          break;
        default:
          value.number = pick(2);
          store->SetBool(name, value.number != 0);
          break;
      }
      model[name] = value;
      // Step 0 and each further 500th step check the live store unless that step removed a key and
      // has already gone on. The check after the loop runs in any case.
      if (step % 500 == 0)
        check(*store, "live");
    }
    check(*store, "live");
  }
  check(*Open(), "reopened");
  EXPECT_TRUE(errors_.Messages().empty()) << ::testing::PrintToString(errors_.Messages());
}

// Readers of a concurrent store meet values nobody has read since opening:
// each first read checks the value, and several may do it at once.
TEST_F(DKV2Test, ConcurrentFirstReadsAfterOpeningAllSeeTheValues) {
  constexpr int kKeys = 200;
  {
    auto store = Open();
    for (int i = 0; i < kKeys; ++i) {
      // The value equals the key's number, so a reader that gets another key's value notices it.
      // The string lengths run from 0 to 19.
      store->SetInt64("n" + std::to_string(i), i);
      store->SetString("s" + std::to_string(i), std::string(static_cast<size_t>(i % 20), 'x'),
                       base::dkv::kStringAuto);
    }
  }
  auto store = DKV::Concurrent(path_, DKVVersionConfig::ClearIncompatibleVersionData(2));
  std::vector<std::thread> readers;
  // Each thread counts in its own element, so the counters need no lock.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, because the loop variable goes on changing while the
    // thread runs.
    readers.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        wrong[static_cast<size_t>(t)] += store->GetInt64("n" + std::to_string(i), -1) != i;
        wrong[static_cast<size_t>(t)] +=
            store->GetString("s" + std::to_string(i), "?").size() != static_cast<size_t>(i % 20);
      }
    });
  }
  // The counters may be read only after the joins, which order the threads' writes before the
  // comparison.
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKV2Test, RemovedKeysAreCountedAtOpeningAndCanComeBack) {
  {
    auto store = Open();
    store->SetInt32("a", 1);
    store->SetInt32("b", 2);
    EXPECT_TRUE(store->RemoveInefficiently("a"));
    // Removing a key that is already gone returns false and frees nothing more: the 4 bytes
    // checked below belong to the first removal.
    EXPECT_FALSE(store->RemoveInefficiently("a"));
    EXPECT_FALSE(store->Has("a"));
    EXPECT_EQ(store->GetStatistics().free_bytes, 4u);
  }
  {
    auto store = Open();
    EXPECT_FALSE(store->Has("a"));
    EXPECT_EQ(store->GetStatistics().deleted_key_count, 1u);
    store->SetInt32("a", 3);
    // Adding a again appends a new record and leaves the removed one in place. That makes three
    // records of 56 bytes for two keys.
    EXPECT_EQ(store->GetStatistics().key_file_used_size, 128u + 3 * 56u);
  }
  auto store = Open();
  EXPECT_EQ(store->GetInt32("a", 0), 3);
  EXPECT_EQ(store->GetInt32("b", 0), 2);
}

// Of 3000 keys the 1500 even ones are removed, and 750 of those, the multiples of 4, return with
// negative values. So 2250 remain, and a lookup must still find keys past the gaps that removals
// leave.
TEST_F(DKV2Test, ManyKeysRemovedAndAddedAgainAreAllFound) {
  constexpr int kKeys = 3000;
  auto name = [](int i) { return "key" + std::to_string(i); };
  {
    auto store = Open();
    for (int i = 0; i < kKeys; ++i)
      store->SetInt32(name(i), i);
    for (int i = 0; i < kKeys; i += 2)
      EXPECT_TRUE(store->RemoveInefficiently(name(i)));
    EXPECT_EQ(store->Size(), kKeys / 2);
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(store->Has(name(i)), i % 2 == 1) << i;
    for (int i = 0; i < kKeys; i += 4)
      store->SetInt32(name(i), -i);
    EXPECT_EQ(store->Size(), kKeys / 2 + kKeys / 4);
    EXPECT_EQ(static_cast<int>(store->Keys().size()), store->Size());
  }
  auto store = Open();
  EXPECT_EQ(store->Size(), kKeys / 2 + kKeys / 4);
  for (int i = 0; i < kKeys; ++i) {
    // Odd numbers keep their first value, multiples of 4 have the negated one and the other even
    // numbers are absent. Stored values stay below 3000, so 7777 can come only from the default.
    const int expected = i % 2 == 1 ? i : (i % 4 == 0 ? -i : 7777);
    EXPECT_EQ(store->GetInt32(name(i), 7777), expected) << i;
  }
  // The 750 keys that came back do not lower this count, since their old records stay marked as
  // deleted.
  EXPECT_EQ(store->GetStatistics().deleted_key_count, static_cast<uint32_t>(kKeys / 2));
  EXPECT_TRUE(errors_.Messages().empty());
}

// Enough keys that the index outgrows the heap and moves to a large table,
// growing there again, and is built as one at the next opening.
TEST_F(DKV2Test, AnIndexOnALargeTableFindsEveryKey) {
  constexpr int kKeys = 40000;
  auto name = [](int i) { return "key" + std::to_string(i); };
  {
    auto store = Open();
    for (int i = 0; i < kKeys; ++i)
      store->SetInt32(name(i), i);
    for (int i = 0; i < kKeys; i += 3)
      EXPECT_TRUE(store->RemoveInefficiently(name(i)));
  }
  auto store = Open();
  // Counting mismatches gives one failure line instead of up to 40000. Stored values are not
  // negative, so -1 stands for an absent key.
  int wrong = 0;
  for (int i = 0; i < kKeys; ++i)
    wrong += store->GetInt32(name(i), -1) != (i % 3 == 0 ? -1 : i);
  EXPECT_EQ(wrong, 0);
  // The multiples of 3 from 0 to 39999 number 40002 / 3, that is 13334, which leaves 26666 keys.
  EXPECT_EQ(store->Size(), kKeys - (kKeys + 2) / 3);
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKV2Test, ValueIsCutAtItsFirstZeroByte) {
  auto store = Open();
  store->SetString("z", std::string("ab\0cd", 5), base::dkv::kStringAuto);
  EXPECT_EQ(store->GetString("z", ""), "ab");
}

// Second record of the key file: a one-letter key follows at 128 + 56.
constexpr size_t kSecond = 128 + 56;

// Two keys must not share a block, or a set on one would change the other. The key that comes
// first in the file keeps the block, and the later one stays listed without a readable value.
TEST_F(DKV2Test, OverlappingBlocksMarkTheLaterKeyInvalid) {
  {
    auto store = Open();
    store->SetInt32("a", 1);
    store->SetInt32("b", 2);
  }
  // b's record claims a's block.
  xqt::testing::PatchFile32(KeyFile(), kSecond + 32, 128);
  auto store = Open();
  EXPECT_EQ(store->GetInt32("a", 0), 1);
  EXPECT_TRUE(store->Has("b"));
  EXPECT_EQ(store->GetType("b"), base::dkv::kDKVValueTypeNone);
  EXPECT_EQ(store->GetInt32("b", -1), -1);
  // Offset 30 is the type byte, 158 in the first record's layout.
  EXPECT_EQ(ReadFile(KeyFile())[kSecond + 30], 8);  // marked invalid on disk

  // Removing the invalid key gives nothing back: its range is a's block.
  const uint32_t free_before = store->GetStatistics().free_bytes;
  EXPECT_TRUE(store->RemoveInefficiently("b"));
  EXPECT_EQ(store->GetStatistics().free_bytes, free_before);
  store->SetInt32("c", 3);
  EXPECT_EQ(store->GetInt32("a", 0), 1);
  EXPECT_EQ(store->GetInt32("c", 0), 3);
  // The next setter gives an invalid key a block of its own.
  store->SetInt32("b", 4);
  EXPECT_EQ(store->GetInt32("b", 0), 4);
  EXPECT_EQ(store->GetInt32("a", 0), 1);
}

// One way to damage the second of three key records. The name becomes part of the test's name, so
// it must be unique and made of letters, digits and underscores.
struct KeyDamage {
  const char* name;
  size_t offset;  // in the key file
  uint32_t value;
  // Part of the expected message, since Count does not need the whole text.
  const char* message;
  // True if the record's length is still good, so that the scan can step over it and reach the
  // third key.
  bool later_keys_survive;
};

class DKV2KeyDamageTest : public DKV2Test, public ::testing::WithParamInterface<KeyDamage> {};

// Key a lies before the damage and c behind it. The first must survive in each case, while c
// depends on whether the scan could go on.
TEST_P(DKV2KeyDamageTest, KeysBeforeTheDamageStayReadable) {
  {
    auto store = Open();
    store->SetInt32("a", 1);
    store->SetInt32("b", 2);
    store->SetInt32("c", 3);
  }
  xqt::testing::PatchFile32(KeyFile(), GetParam().offset, GetParam().value);
  auto store = Open();
  EXPECT_EQ(errors_.Count(GetParam().message), 1) << ::testing::PrintToString(errors_.Messages());
  EXPECT_EQ(store->GetInt32("a", 0), 1);
  EXPECT_FALSE(store->Has("b"));
  EXPECT_EQ(store->GetInt32("c", 0), GetParam().later_keys_survive ? 3 : 0);
  // The store goes on: new keys are written after the used end.
  store->SetInt32("d", 4);
  EXPECT_EQ(store->GetInt32("d", 0), 4);
}

// Offsets are relative to the second record: 0 is its length, 4 the root offset and 20 the last
// two vtable entries. The foreign shape turns the entry 7 into 6 and leaves 20 alone, so the
// deleted flag would share its byte with the type. The size 52 in two messages is the record's
// true length, which those cases leave intact.
INSTANTIATE_TEST_SUITE_P(
    Records,
    DKV2KeyDamageTest,
    ::testing::Values(
        // A length word that runs past the used end stops the scan.
        KeyDamage{"length_past_end", kSecond, 100000, "invalid key: size = 100000", false},
        // The longest record plus one is refused even inside the used region.
        KeyDamage{"length_over_limit", kSecond, base::dkv::DKV2::kMaxRecordLength + 1,
                  "invalid key: size = ", false},
        // Records are whole words: any other length is damage.
        KeyDamage{"length_off_word", kSecond, 54, "invalid key: size = 54", false},
        // A well-formed table of another shape: patching its fields could
        // rewrite its vtable, so it is skipped like a broken one.
        KeyDamage{"foreign_shape", kSecond + 20, 0x00140006, "verify key failed: size = 52", true},
        // A sane length around a broken table skips only that record.
        KeyDamage{"broken_table", kSecond + 4, 0xfff0, "verify key failed: size = 52", true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(DKV2Test, TruncatedValueFileInvalidatesTheKeysPastItsEnd) {
  {
    auto store = Open();
    store->SetInt32("a", 1);
    store->SetString("b", std::string(5000, 'b'), base::dkv::kStringAuto);
  }
  // Cut the value file inside b's block: its used size is clamped.
  xqt::testing::ResizeFile(ValueFile(), 4096);
  auto store = Open();
  EXPECT_EQ(store->GetInt32("a", 0), 1);
  EXPECT_EQ(store->GetString("b", "gone"), "gone");
  EXPECT_EQ(store->GetType("b"), base::dkv::kDKVValueTypeNone);
  // At least one message is asked for, so the test does not depend on how many parts of the head
  // are reported.
  EXPECT_GE(errors_.Count("invalid metadata: "), 1);
}

TEST_F(DKV2Test, RandomKeyFileNeverCrashes) {
  {
    auto store = Open();
    store->SetInt32("a", 1);
  }
  std::string noise(8192, '\0');
  // A fixed start value gives the same noise in each run. The unsigned arithmetic wraps by
  // definition.
  uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(state >> 24);
  }
  xqt::testing::WriteText(KeyFile(), noise);
  auto store = Open();
  EXPECT_EQ(store->ImplementationVersion(), 2);
  // Nothing of the old store may show through: a is gone, and the store is empty but usable in
  // version 2.
  EXPECT_EQ(store->Size(), 0);
  EXPECT_GE(errors_.Messages().size(), 1u);
  // The noise was kept aside before the fresh head went in.
  int kept = 0;
  for (const std::string& name : temp_.List())
    kept += name.find(".damaged-") != std::string::npos;
  EXPECT_EQ(kept, 2);
}

}  // namespace
