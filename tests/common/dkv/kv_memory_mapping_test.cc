/*
 * Opens store files through KVMemoryMapping, closes them, changes bytes on disk with the helpers
 * and opens them again to see what is kept, corrected or reset. A file begins with a 128-byte head
 * that holds the version and the used size; appended data follows from offset 128. The inner
 * blocks matter: they close the first mapping before the file is edited or reopened, since a file
 * that is still held cannot be mapped a second time. The listener's messages tell a quiet opening
 * from a repaired one.
 */
#include "common/dkv/kv_memory_mapping.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_mapping.h"
#include "tests/common/dkv/dkv_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using base::dkv::KVMemoryMapping;
using xqt::testing::Le16;
using xqt::testing::Le32;
using xqt::testing::MessageListener;
using xqt::testing::ReadFile;
using xqt::testing::TempDir;

// Added to a file's path to name the copy that is kept when its head is damaged.
const char kSuffix[] = ".damaged-test";

// The head a store writes: size-prefixed KVMetadata, then zeros to 128.
std::string ExpectedHead(int version, uint32_t used) {
  std::string head(128, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&head[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&head[at], &v, 2); };
  put32(0, 32);
  put32(4, 16);
  put16(10, 10);
  put16(12, 16);
  put16(14, 4);
  put16(16, 8);
  put16(18, 12);
  put32(20, 10);
  // The version, the used size and the data offset lie at bytes 24, 28 and 32. The tests below
  // patch these same positions, so a change of layout has to be made in both places.
  put32(24, static_cast<uint32_t>(version));
  put32(28, used);
  put32(32, 128);
  return head;
}

TEST(KVMemoryMappingTest, NewFileIsOnePageWithTheExactHead) {
  TempDir temp;
  MessageListener listener;
  std::string path = temp.File("a.dk");
  {
    KVMemoryMapping file(path, 2, &listener, kSuffix);
    ASSERT_TRUE(file.usable());
    EXPECT_EQ(file.StoredVersion(), 2);
    EXPECT_EQ(file.UsedSize(), 128u);
    EXPECT_EQ(file.FileSize(), xqt::platform::PageSize());
  }
  std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), xqt::platform::PageSize());
  EXPECT_EQ(bytes.substr(0, 128), ExpectedHead(2, 128));
  EXPECT_TRUE(listener.messages.empty());
}

TEST(KVMemoryMappingTest, ValidHeadIsKeptAcrossReopening) {
  TempDir temp;
  MessageListener listener;
  std::string path = temp.File("a.dv");
  {
    KVMemoryMapping file(path, 1, &listener, kSuffix);
    // An append returns the offset where its bytes begin. The first one lands right behind the
    // head, at 128, and the used size becomes 128 + 4 = 132.
    EXPECT_EQ(file.AppendData("abcd", 4), 128);
  }
  // Asks for version 2, but the file already has a valid head, so its stored version 1 wins. The
  // argument counts only when a head is written.
  KVMemoryMapping file(path, 2, &listener, kSuffix);
  EXPECT_EQ(file.StoredVersion(), 1);
  EXPECT_EQ(file.UsedSize(), 132u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.GetData(128, 4)), 4), "abcd");
  EXPECT_TRUE(listener.messages.empty());
}

// A damaged head over data: the old file is kept aside before the fresh
// head empties the store, and the damage is reported.
struct DamageCase {
  const char* name;
  // The 32-bit `value` is written at byte `offset` of the closed file; `message` is how the first
  // report must begin.
  size_t offset;
  uint32_t value;
  const char* message;
};

class KVMemoryMappingDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(KVMemoryMappingDamageTest, KeepsTheDamagedFileAndRewrites) {
  TempDir temp;
  MessageListener listener;
  std::string path = temp.File("a.dk");
  {
    KVMemoryMapping file(path, 2, &listener, kSuffix);
    file.AppendData("payload!", 8);
  }
  xqt::testing::PatchFile32(path, GetParam().offset, GetParam().value);
  // Read after the patch, because the copy kept aside has to hold the damaged bytes and not the
  // original ones.
  std::string before = ReadFile(path);
  KVMemoryMapping file(path, 2, &listener, kSuffix);
  ASSERT_TRUE(file.usable());
  EXPECT_EQ(file.UsedSize(), 128u);
  EXPECT_TRUE(file.reset_from_damage());
  // The first report names the damage and the second names the kept copy; more may follow.
  ASSERT_GE(listener.messages.size(), 2u);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(listener.messages[0].rfind(GetParam().message, 0), 0u) << listener.messages[0];
  EXPECT_EQ(listener.messages[1], std::string("damaged file kept as ") + path + kSuffix);
  EXPECT_EQ(ReadFile(path + kSuffix), before);
  // The data bytes are not cleared, only no longer counted.
  EXPECT_EQ(ReadFile(path).substr(128, 8), "payload!");
}

// Byte 40 lies in the part of the head that must be zero, so one nonzero word there is already
// damage. In the offset64 case the reported used size is 136: the 128 bytes of head plus the 8 of
// "payload!".
INSTANTIATE_TEST_SUITE_P(
    Heads,
    KVMemoryMappingDamageTest,
    ::testing::Values(DamageCase{"byte40", 40, 1, "check metadata failed: 2"},
                      DamageCase{"root", 4, 0xffff, "metadata verify failed"},
                      DamageCase{"offset64", 32, 64,
                                 "invalid metadata: version = 2, used size = 136"},
                      DamageCase{"version0", 24, 0, "invalid metadata: version = 0"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(KVMemoryMappingTest, UsedSizeBeyondTheFileIsClampedNotDiscarded) {
  TempDir temp;
  MessageListener listener;
  std::string path = temp.File("a.dv");
  {
    KVMemoryMapping file(path, 2, &listener, kSuffix);
    file.AppendData("keep", 4);
  }
  // Byte 28 holds the used size, and 100000 is more than the single page the file has.
  xqt::testing::PatchFile32(path, 28, 100000);
  KVMemoryMapping file(path, 2, &listener, kSuffix);
  // A single report: the used size is cut to the file size, but nothing is thrown away, so no copy
  // is kept and no reset is flagged.
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0],
            "invalid metadata: version = 2, used size = 100000, file size = " +
                std::to_string(xqt::platform::PageSize()) + ", data offset = 128");
  EXPECT_EQ(file.UsedSize(), file.FileSize());
  EXPECT_FALSE(file.reset_from_damage());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.GetData(128, 4)), 4), "keep");
}

TEST(KVMemoryMappingTest, UsedSizeOffAWordIsRoundedDown) {
  TempDir temp;
  MessageListener listener;
  std::string path = temp.File("a.dk");
  {
    KVMemoryMapping file(path, 2, &listener, kSuffix);
    file.AppendData("keepkeep", 8);
  }
  // The true used size is 136. Rounding 135 down to a multiple of 4 gives 132, so the last four
  // bytes no longer count and the next append takes their place.
  xqt::testing::PatchFile32(path, 28, 135);
  KVMemoryMapping file(path, 2, &listener, kSuffix);
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0].rfind("invalid metadata: version = 2, used size = 135", 0), 0u);
  EXPECT_EQ(file.UsedSize(), 132u);
  // Appends go on from a whole word.
  EXPECT_EQ(file.AppendData("next", 4), 132);
}

TEST(KVMemoryMappingTest, ShortFileIsGrownAndGivenAHead) {
  TempDir temp;
  MessageListener listener;
  std::string path = temp.File("a.dk");
  // 100 bytes are too few for a head. As they are all zero, the file is treated like a new one: it
  // is grown to a page and given a head with no report.
  xqt::testing::WriteText(path, std::string(100, '\0'));
  KVMemoryMapping file(path, 1, &listener, kSuffix);
  EXPECT_EQ(file.FileSize(), xqt::platform::PageSize());
  EXPECT_EQ(ReadFile(path).substr(0, 128), ExpectedHead(1, 128));
  EXPECT_TRUE(listener.messages.empty());
}

TEST(KVMemoryMappingTest, GetDataRefusesBytesOutsideTheUsedRegion) {
  TempDir temp;
  MessageListener listener;
  KVMemoryMapping file(temp.File("a.dk"), 2, &listener, kSuffix);
  file.AppendData("abcdefgh", 8);  // used [128, 136)
  const std::string page = std::to_string(xqt::platform::PageSize());
  // The used region is [128, 136), so 127 is just before it and 136 just past it, while 135 is the
  // last byte that can be asked for.
  EXPECT_EQ(file.GetData(127), nullptr);
  EXPECT_EQ(file.GetData(136), nullptr);
  // An empty range is refused even where its offset is valid.
  EXPECT_EQ(file.GetData(130, 0), nullptr);
  // 130 + 7 = 137 passes the used end by one byte; 130 + 6 = 136 in the next check ends exactly on
  // it and is accepted.
  EXPECT_EQ(file.GetData(130, 7), nullptr);
  EXPECT_NE(file.GetData(130, 6), nullptr);
  EXPECT_NE(file.GetData(135), nullptr);
  ASSERT_EQ(listener.messages.size(), 4u);
  EXPECT_EQ(listener.messages[0],
            "data access out of range: offset 127 should >= 128 and < 136 "
            "(used_size) and < " +
                page + " (file_size)");
  EXPECT_EQ(listener.messages[1],
            "data access out of range: offset 136 should >= 128 and < 136 "
            "(used_size) and < " +
                page + " (file_size)");
  EXPECT_EQ(listener.messages[2], "data access out of range: end 130, offset >= 130, size = 0");
  EXPECT_EQ(listener.messages[3],
            "data access out of range: end 137 should >= 128 and < 136 "
            "(used_size) and < " +
                page + " (file_size)");
  // A range whose end passes 2^31 does not wrap around.
  EXPECT_EQ(file.GetData(130, 0xfffffff0u), nullptr);
}

TEST(KVMemoryMappingTest, AppendGrowsToTheNextPowerOfTwo) {
  TempDir temp;
  MessageListener listener;
  const uint32_t page = xqt::platform::PageSize();
  KVMemoryMapping file(temp.File("a.dv"), 2, &listener, kSuffix);
  // Fills the page to its last byte: 128 + (page - 128) = page. An exact fit does not grow the
  // file.
  EXPECT_EQ(file.AppendBytes(page - 128), 128);
  EXPECT_EQ(file.FileSize(), page);
  EXPECT_EQ(file.AppendBytes(1), static_cast<int>(page));
  EXPECT_EQ(file.FileSize(), 2 * page);
  // The used size is page + 1 before this call and 6 * page + 1 after it, and the next power of
  // two is 8 * page. With 4096-byte pages, 24577 bytes need a file of 32768.
  EXPECT_EQ(file.AppendBytes(5 * page), static_cast<int>(page + 1));
  EXPECT_EQ(file.FileSize(), 8 * page);
  EXPECT_EQ(xqt::testing::FileSizeOf(temp.File("a.dv")), 8u * page);
  EXPECT_EQ(file.StoredVersion(), 2);  // the head is found again in the new view
  EXPECT_TRUE(listener.messages.empty());
}

TEST(KVMemoryMappingTest, AppendPastTwoGibibytesIsRefusedNotWrapped) {
  TempDir temp;
  MessageListener listener;
  std::string path = temp.File("big.dv");
  { KVMemoryMapping file(path, 2, &listener, kSuffix); }
  // A sparse file of 2 GiB whose used size is 16 bytes short of its end.
  const uint64_t size = KVMemoryMapping::kMaxFileSize;
  xqt::testing::ResizeFile(path, size);
  // The patched size is a multiple of 4 and lies inside the file, so opening neither rounds nor
  // clamps it, and the two messages expected at the end come from the refused appends alone.
  xqt::testing::PatchFile32(path, 28, static_cast<uint32_t>(size - 16));
  KVMemoryMapping file(path, 2, &listener, kSuffix);
  ASSERT_TRUE(file.usable());
  // Ends exactly on the limit, which is still allowed. The returned offset, 2147483632, is below
  // 2^31 and so fits an int.
  EXPECT_EQ(file.AppendBytes(16), static_cast<int>(size - 16));
  // One byte more is refused with -1. The used size stays where it was, and both kinds of append
  // report it.
  EXPECT_EQ(file.AppendBytes(1), -1);
  EXPECT_EQ(file.AppendData("x", 1), -1);
  EXPECT_EQ(file.UsedSize(), size);
  ASSERT_EQ(listener.messages.size(), 2u);
  EXPECT_EQ(listener.messages[0],
            "append out of range: used size = 2147483648, length = 1, limit = 2147483648");
}

TEST(KVMemoryMappingTest, AppendDataCountsBytesOnlyOnceWritten) {
  TempDir temp;
  MessageListener listener;
  KVMemoryMapping file(temp.File("a.dk"), 2, &listener, kSuffix);
  const uint32_t page = xqt::platform::PageSize();
  // A record of a full page cannot fit behind the head of a one-page file, so this append has to
  // grow the mapping first and then copy into the new view.
  std::string record(page, 'r');
  EXPECT_EQ(file.AppendData(record.data(), page), 128);
  EXPECT_EQ(file.UsedSize(), 128 + page);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.GetData(128, page)), page), record);
}

TEST(KVMemoryMappingTest, FileHeldElsewhereIsUnusable) {
  TempDir temp;
  MessageListener listener;
  std::string path = temp.File("a.dk");
  KVMemoryMapping first(path, 2, &listener, kSuffix);
  // `first` is still open on the same path. The second mapping comes out unusable, reports once
  // and gives -1 as its version, while `first` goes on working.
  KVMemoryMapping second(path, 2, &listener, kSuffix);
  EXPECT_TRUE(first.usable());
  EXPECT_FALSE(second.usable());
  EXPECT_EQ(second.StoredVersion(), -1);
  ASSERT_EQ(listener.messages.size(), 1u);
  EXPECT_EQ(listener.messages[0], "mmap file create failed");
}

}  // namespace
