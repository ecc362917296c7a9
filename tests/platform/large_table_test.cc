/*
 * Maps pairs of large tables and checks that they start zeroed, can be written to their last byte
 * and do not share memory.
 */
#include "platform/large_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(LargeTableTest, ZeroedWritableAndAlignedToALargePage) {
  // Sizes of whole large pages and not, each mapped twice at once: the two
  // tables never overlap.
  for (size_t bytes : {xqt::platform::kLargeTableMinimum, size_t{5} << 20, (size_t{3} << 20) + 1}) {
    uint8_t* first = static_cast<uint8_t*>(xqt::platform::MapLargeTable(bytes));
    uint8_t* second = static_cast<uint8_t*>(xqt::platform::MapLargeTable(bytes));
    ASSERT_NE(first, nullptr) << bytes;
    ASSERT_NE(second, nullptr) << bytes;
    // A large page is taken as 2 MiB here, and the start must fall on such a boundary even for 3
    // MiB plus one byte.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % (size_t{2} << 20), 0u) << bytes;
    EXPECT_TRUE(first + bytes <= second || second + bytes <= first) << bytes;
    for (size_t at : {size_t{0}, bytes / 2, bytes - 1}) {
      EXPECT_EQ(first[at], 0) << bytes << " at " << at;
      first[at] = 0x5a;
    }
    // Filling the whole second table must leave the first one's last byte at 0x5a.
    std::memset(second, 0x77, bytes);
    EXPECT_EQ(first[bytes - 1], 0x5a);
    xqt::platform::UnmapLargeTable(first, bytes);
    xqt::platform::UnmapLargeTable(second, bytes);
  }
}

}  // namespace
