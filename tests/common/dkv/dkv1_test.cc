/*
 * Checks the version 1 store through its public interface and through the bytes it leaves in its
 * key and value files. Most tests write in an inner scope so that the store is closed, then read
 * or patch a file and open the same path again. Both files start with a 128-byte head, and records
 * follow one another behind it, each with a length word that leads to the next. Refused, cut or
 * damaged data is judged by the recorded messages together with what the getters then return.
 */
#include "common/dkv/dkv1.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "common/dkv/schema/dkv1_value_generated.h"
#include "tests/common/dkv/dkv_test_support.h"
#include "tests/support/temp_dir.h"
#include "xqt/dkv/dkv.h"

namespace {

using base::dkv::DKV;
using base::dkv::DKVVersionConfig;
using xqt::testing::Le32;
using xqt::testing::ReadFile;

// Member order matters: path_ is initialised from temp_, so temp_ has to be declared before it.
// Open can be called repeatedly in one test and goes back to the same files.
class DKV1Test : public ::testing::Test {
 protected:
  std::unique_ptr<DKV> Open() {
    return DKV::Create(path_, DKVVersionConfig::ClearIncompatibleVersionData(1));
  }
  std::string KeyFile() const { return DKV::GetKeyFilePath(path_); }
  std::string ValueFile() const { return DKV::GetValueFilePath(path_); }

  xqt::testing::TempDir temp_;
  std::string path_ = temp_.File("store");
  xqt::testing::FatalErrorRecorder errors_;
};

// A value record is a checksum at 128, a length at 132 and a FlatBuffers table at 136. The
// checksum covers length bytes counted from the length word itself, not from the table.
TEST_F(DKV1Test, StringGetsAFixedSlotWithItsChecksum) {
  {
    auto store = Open();
    ASSERT_EQ(store->ImplementationVersion(), 1);
    store->SetString("s", "hello", base::dkv::kStringAuto);
    EXPECT_EQ(store->GetString("s", ""), "hello");
    EXPECT_EQ(store->GetType("s"), base::dkv::kDKVValueTypeString);
  }
  const std::string values = ReadFile(ValueFile());
  const uint32_t length = Le32(values, 132);
  EXPECT_EQ(
      Le32(values, 128),
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(values.data() + 132), length)));
  const auto* table = flatbuffers::GetRoot<base::dkv::fb::v1::Value>(values.data() + 136);
  ASSERT_NE(table->data(), nullptr);
  // A short text under kStringAuto gets a slot of 32 characters plus a zero byte. The 5 characters
  // of hello are therefore followed by 28 zeros.
  ASSERT_EQ(table->data()->size(), 33u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table->data()->data()), 33),
            "hello" + std::string(28, '\0'));
  EXPECT_EQ(table->type(), base::dkv::kDKVValueTypeString);
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKV1Test, StringLimitsAndSlots) {
  auto store = Open();
  store->SetString("long", std::string(3000, 'x'), base::dkv::kStringAuto);
  // An overlong text is cut and stored, not refused, and two messages report it in this order.
  EXPECT_EQ(errors_.Messages(),
            (std::vector<std::string>{
                "string size out of dkv1 string length limit 2048: 3000",
                "string out of max length: string size = kString2048, value length = 3000"}));
  EXPECT_EQ(store->GetString("long", ""), std::string(2048, 'x'));
  errors_.Clear();
  // The limit plus one is cut the same way.
  store->SetString("over", std::string(2049, 'o'), base::dkv::kStringAuto);
  EXPECT_EQ(errors_.Count("string size out of dkv1 string length limit 2048: 2049"), 1);
  EXPECT_EQ(store->GetString("over", ""), std::string(2048, 'o'));
  errors_.Clear();
  // The longest string fits without a word.
  store->SetString("max", std::string(2048, 'm'), base::dkv::kStringAuto);
  EXPECT_TRUE(errors_.Messages().empty());
  EXPECT_EQ(store->GetString("max", ""), std::string(2048, 'm'));

  store->SetString("slot", "short", base::dkv::kString64);
  // The first set fixed the slot at 65 bytes, 64 characters and a zero. The automatic size for 100
  // characters would need 257, so the text is cut to the 64 that fit and the slot does not grow.
  store->SetString("slot", std::string(100, 'y'), base::dkv::kStringAuto);
  EXPECT_EQ(errors_.Count("set value out of data range: max = 65, current = 257"), 1);
  EXPECT_EQ(store->GetString("slot", ""), std::string(64, 'y'));
  errors_.Clear();
  // A shorter text in a larger slot ends at its zero bytes.
  store->SetString("slot", "ab", base::dkv::kString32);
  EXPECT_EQ(store->GetString("slot", ""), "ab");
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKV1Test, IntegersAndBooleansOfAnyWidthRoundTrip) {
  // All values go to one key, so small and extreme numbers replace each other in turn. Zero comes
  // last, so after reopening a stored 0 has to be told from the default 7.
  const int64_t values[] = {1, 100000, -1, INT64_MIN, INT64_MAX, 0};
  {
    auto store = Open();
    for (int64_t v : values) {
      store->SetInt64("n", v);
      EXPECT_EQ(store->GetInt64("n", 7), v);
    }
    store->SetBool("b", true);
    store->SetBool("b", false);
    EXPECT_FALSE(store->GetBool("b", true));
    store->SetBool("b", true);
  }
  auto store = Open();
  EXPECT_EQ(store->GetInt64("n", 7), 0);
  EXPECT_TRUE(store->GetBool("b", false));
  EXPECT_EQ(store->GetType("n"), base::dkv::kDKVValueTypeInt64);
  EXPECT_EQ(store->GetType("b"), base::dkv::kDKVValueTypeBool);
  // Repeated sets must not leave extra keys behind.
  EXPECT_EQ(store->Size(), 2);
  EXPECT_TRUE(errors_.Messages().empty());
}

TEST_F(DKV1Test, UnsupportedOperationsReportAndChangeNothing) {
  auto store = Open();
  store->SetInt32("i", 5);
  EXPECT_EQ(store->GetInt32("i", 9), 9);
  store->SetFloat("f", 1.0f);
  store->SetUInt64("u", 1);
  // Count takes part of a message. The setter and the getter on i give two, and the calls on f and
  // u raise the total on the next line to four.
  EXPECT_EQ(errors_.Count("not supported type in dkv1: key = i, type = #Type"), 2);
  EXPECT_EQ(errors_.Count("not supported type in dkv1: key = "), 4);
  EXPECT_EQ(store->Size(), 0);

  store->SetBool("k", true);
  store->SetInt64("k", 1);
  // Type 0 is the bool and type 2 the int64. The type of an existing key is fixed, so the set is
  // refused and the getter of the other type returns its default.
  EXPECT_EQ(errors_.Count("try to set a value with type 0 to type 2"), 1);
  EXPECT_TRUE(store->GetBool("k", false));
  EXPECT_EQ(store->GetInt64("k", 3), 3);
  EXPECT_EQ(errors_.Count("cannot get value with type 2, value's type should be 0"), 1);
  EXPECT_FALSE(store->RemoveInefficiently("k"));
  EXPECT_EQ(errors_.Count("Remove() is not supported on dkv1: key = k"), 1);
  EXPECT_TRUE(store->Has("k"));
}

TEST_F(DKV1Test, ValueRecordRunningPastTheUsedEndIsNeverRead) {
  {
    auto store = Open();
    store->SetString("a", "first", base::dkv::kStringAuto);
    store->SetString("b", "second", base::dkv::kStringAuto);
  }
  // b's value record follows a's; give it a length that runs past the end.
  const std::string values = ReadFile(ValueFile());
  // The first record is its 8 bytes of checksum and length plus the length read at 132. The length
  // word of the second sits 4 bytes into that record.
  const uint32_t b_record = 128 + 8 + Le32(values, 132);
  xqt::testing::PatchFile32(ValueFile(), b_record + 4, 5000);
  auto store = Open();
  EXPECT_EQ(store->GetString("a", ""), "first");
  EXPECT_EQ(store->GetString("b", "gone"), "gone");
  EXPECT_EQ(errors_.Count("invalid buffer: size = 5000, used size = "), 1);
  // The setter writes a fresh record rather than through the damaged one.
  store->SetString("b", "third", base::dkv::kStringAuto);
  EXPECT_EQ(store->GetString("b", ""), "third");
}

TEST_F(DKV1Test, FlippedValueByteFailsTheChecksum) {
  {
    auto store = Open();
    store->SetInt64("n", 42);
  }
  const std::string values = ReadFile(ValueFile());
  // Byte 140 lies in the table, within the checksummed range, and the XOR with 1 changes a single
  // bit. The length stays intact, so the checksum is what has to catch it.
  xqt::testing::PatchFile(ValueFile(), 140, std::string(1, static_cast<char>(values[140] ^ 1)));
  auto store = Open();
  EXPECT_EQ(store->GetInt64("n", -1), -1);
  EXPECT_EQ(errors_.Count("test error: voffset = 128, expected crc = "), 1);
}

// The way to the next key record is this one's length, so after a bad length no later record can
// be located and the scan has to end there.
TEST_F(DKV1Test, BadKeyLengthStopsTheScanAfterTheGoodKeys) {
  {
    auto store = Open();
    store->SetInt64("a", 1);
    store->SetInt64("b", 2);
  }
  const std::string keys = ReadFile(KeyFile());
  // A key record is a 4-byte length and that many bytes, so the second one starts at 128 + 4 + the
  // first length.
  const uint32_t second = 128 + 4 + Le32(keys, 128);
  xqt::testing::PatchFile32(KeyFile(), second, 0x7fffffff);
  auto store = Open();
  EXPECT_EQ(errors_.Count("invalid key: size = 2147483647"), 1);
  EXPECT_EQ(store->GetInt64("a", 0), 1);
  EXPECT_FALSE(store->Has("b"));
}

}  // namespace
