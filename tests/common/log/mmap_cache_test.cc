/*
 * Checks a text cache kept in a memory-mapped file of fixed size. The file starts with a six-byte
 * header, two bytes of version and four of used length with the lowest byte first, and the text
 * follows. Tests work on it from both sides: they append, drop and clear through the cache while
 * comparing the raw bytes on disk, or they write a file by hand and open a cache on it to see
 * whether its content is accepted or reset.
 */
#include "common/log/mmap_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "xqt/mmap/memory_mapping.h"

namespace {

using base::log::MMapCache;

constexpr unsigned int kSize = 153600;

// Returns null when the file cannot be mapped. The cache takes over the mapping, so destroying the
// cache also releases the file.
std::unique_ptr<MMapCache> OpenCache(const std::string& path) {
  auto mapping = base::mmap_file::Mmap(path, kSize, nullptr);
  return mapping ? std::make_unique<MMapCache>(std::move(mapping)) : nullptr;
}

// Reads through the file system while the cache may still be open, so it shows what the mapping
// has really put into the file.
std::string Header(const std::string& path) {
  return xqt::testing::ReadFile(path).substr(0, 6);
}

// Writes a header into a file of the cache's size.
void WriteHeader(const std::string& path, const std::string& header, const std::string& text) {
  std::string bytes = header + text;
  // Padded to the full size so that opening the cache need not lengthen the file.
  bytes.resize(kSize, '\0');
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string UsedBytes(uint32_t used) {
  std::string bytes(4, '\0');
  // Lowest byte first, whatever the machine's own order: 303 is 0x12F and gives 2F 01 00 00.
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>((used >> (8 * i)) & 0xff);
  return bytes;
}

TEST(MMapCacheTest, NewCacheIsEmptyVersionOne) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("x.log.mmap3");
  auto cache = OpenCache(path);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->IsEmpty());
  EXPECT_EQ(cache->Size(), kSize);
  EXPECT_EQ(cache->OccupiedSize(), 6u);
  EXPECT_EQ(cache->WriteOutThreshold(), 51200u);
  // The length is passed explicitly because a plain literal would end at its first zero byte.
  EXPECT_EQ(Header(path), std::string("\x01\0\0\0\0\0", 6));
}

TEST(MMapCacheTest, AppendWritesTextAndLittleEndianLength) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("c");
  auto cache = OpenCache(path);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->Append("abc"), 3u);
  EXPECT_EQ(cache->Version(), 1);
  EXPECT_EQ(cache->UsedLength(), 3);
  EXPECT_EQ(xqt::testing::ReadFile(path).substr(0, 9), std::string("\x01\0\x03\0\0\0abc", 9));
  cache->Append(std::string(300, 'z'));
  EXPECT_EQ(Header(path), std::string("\x01\0", 2) + UsedBytes(303));
  EXPECT_EQ(std::string(cache->ContentData(), cache->ContentSize()), "abc" + std::string(300, 'z'));

  // The text survives closing and opening again.
  cache.reset();
  // The earlier cache has to be gone by now, since a file that is still mapped cannot be mapped a
  // second time.
  cache = OpenCache(path);
  EXPECT_EQ(std::string(cache->ContentData(), cache->ContentSize()), "abc" + std::string(300, 'z'));

  // Drops "ab" from the 303 bytes, so 301 remain and the text now begins with "cz".
  cache->DropFront(2);
  EXPECT_EQ(std::string(cache->ContentData(), 2), "cz");
  EXPECT_EQ(cache->ContentSize(), 301u);
  cache->Clear();
  EXPECT_TRUE(cache->IsEmpty());
  EXPECT_EQ(Header(path), std::string("\x01\0\0\0\0\0", 6));
}

TEST(MMapCacheTest, OverlongLinesAreCutToTheRoomLeft) {
  xqt::testing::TempDir temp;
  auto cache = OpenCache(temp.File("c"));
  ASSERT_NE(cache, nullptr);
  // 153600 bytes less the 6 of the header and the unused one leave 153593. The rest of the line is
  // cut off, and the return value tells how much was stored.
  EXPECT_EQ(cache->Append(std::string(200000, 'l')), 153593u);  // one byte stays unused
  EXPECT_EQ(cache->UsedLength(), 153593);
  EXPECT_EQ(cache->Append("more"), 0u);
  EXPECT_EQ(cache->UsedLength(), 153593);
}

TEST(MMapCacheTest, DamagedHeadersAreReset) {
  xqt::testing::TempDir temp;
  const std::string v1("\x01\0", 2);
  // A damaged header must lead to an empty, usable cache and not to a failed open. The limit for
  // the used length is 153594, the file less its header, which is one more than Append itself
  // fills.
  struct Case {
    const char* what;
    std::string header;
    bool kept;
  } cases[] = {
      {"version 2", std::string("\x02\0", 2) + UsedBytes(3), false},
      {"version 0", std::string("\0\0", 2) + UsedBytes(3), false},
      {"used fills the file", v1 + UsedBytes(kSize - 6), true},
      {"used one past the file", v1 + UsedBytes(kSize - 5), false},
      {"used negative", v1 + UsedBytes(0xFFFFFFFFu), false},
      {"used huge", v1 + UsedBytes(0x7FFFFFFFu), false},
      {"used fits", v1 + UsedBytes(3), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = temp.File("c" + std::to_string(n++));
    WriteHeader(path, c.header, "abc");
    auto cache = OpenCache(path);
    ASSERT_NE(cache, nullptr) << c.what;
    if (c.kept) {
      EXPECT_FALSE(cache->IsEmpty()) << c.what;
      EXPECT_EQ(std::string(cache->ContentData(), 3), "abc") << c.what;
    } else {
      EXPECT_TRUE(cache->IsEmpty()) << c.what;
      EXPECT_EQ(Header(path), std::string("\x01\0\0\0\0\0", 6)) << c.what;
      // After a reset the cache must take new text like a fresh one.
      EXPECT_EQ(cache->Append("new"), 3u) << c.what;
    }
  }
}

}  // namespace
