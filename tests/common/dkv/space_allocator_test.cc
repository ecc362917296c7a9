/*
 * Tests SpaceAllocator on bare offsets, with no file behind it: a Grower stands in for the storage
 * and logs what is asked of it. Allocate takes a free block, splitting a larger one if need be, or
 * calls the growth function; Release, AddFree and Rebuild put space back. FreeBlocks turns the
 * allocator's free sets into one map, so a test can compare the whole free space at once.
 */
#include "common/dkv/space_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/common/dkv/dkv_test_support.h"

namespace {

using base::dkv::SpaceAllocator;
using base::dkv::UsedSegment;

// Growth hands out consecutive offsets from `end`.
struct Grower {
  int end = 128;
  std::vector<uint32_t> requests;
  SpaceAllocator::GrowFunction Function() {
    // The function keeps a pointer to this Grower, which must therefore live as long as the
    // allocator may grow. Tests that pass a temporary Grower only add space and never allocate.
    return [this](uint32_t size) {
      requests.push_back(size);
      int at = end;
      end += static_cast<int>(size);
      return at;
    };
  }
};

// The free blocks as {offset: size}.
std::map<uint32_t, uint32_t> FreeBlocks(const SpaceAllocator& allocator) {
  std::map<uint32_t, uint32_t> blocks;
  // Class k holds blocks of 2^k bytes. The map sorts them by offset, so the order inside a free
  // set does not matter.
  for (int k = 0; k < SpaceAllocator::kClasses; ++k) {
    for (uint32_t offset : allocator.FreeSet(k))
      blocks[offset] = uint32_t{1} << k;
  }
  return blocks;
}

TEST(SpaceAllocatorTest, ClassesAreThePowersOfTwoFromFour) {
  struct Case {
    // Sizes round up to a power of two, with 4 as the least, even for 0. An exact power keeps its
    // size, and one byte more doubles the block: 257 needs 512.
    uint32_t n, block, k;
  } cases[] = {{0, 4, 2},     {1, 4, 2},     {3, 4, 2},          {4, 4, 2},         {5, 8, 3},
               {255, 256, 8}, {257, 512, 9}, {65535, 65536, 16}, {65536, 65536, 16}};
  for (const Case& c : cases) {
    auto [block, k] = SpaceAllocator::ClassOf(c.n);
    EXPECT_EQ(block, c.block) << c.n;
    EXPECT_EQ(k, c.k) << c.n;
  }
}

TEST(SpaceAllocatorTest, AllocateGrowsByTheBlockSizeWhenNothingIsFree) {
  Grower grower;
  SpaceAllocator allocator(grower.Function());
  EXPECT_EQ(allocator.Allocate(1), 128);
  EXPECT_EQ(allocator.Allocate(3), 132);
  EXPECT_EQ(allocator.Allocate(4), 136);
  // 5 bytes take a block of 8, so the next block starts at 140 + 8 = 148.
  EXPECT_EQ(allocator.Allocate(5), 140);
  EXPECT_EQ(allocator.Allocate(65536), 148);
  EXPECT_EQ(allocator.Allocate(65537), -1);  // the limit plus one
  EXPECT_EQ(grower.requests, (std::vector<uint32_t>{4, 4, 4, 8, 65536}));
}

TEST(SpaceAllocatorTest, AllocateSplitsAndReleaseMergesBack) {
  Grower grower;
  SpaceAllocator allocator(grower.Function());
  // The block is halved until 4 bytes remain at its start: 64 leaves 32 at 160, then 16 at 144, 8
  // at 136 and 4 at 132. The release below joins equal neighbours back up to 64.
  allocator.AddFree(128, 64);
  EXPECT_EQ(allocator.Allocate(4), 128);
  EXPECT_EQ(FreeBlocks(allocator),
            (std::map<uint32_t, uint32_t>{{132, 4}, {136, 8}, {144, 16}, {160, 32}}));
  allocator.Release(128, 4);
  EXPECT_EQ(FreeBlocks(allocator), (std::map<uint32_t, uint32_t>{{128, 64}}));
  EXPECT_EQ(allocator.FreeBytes(), 64u);
  EXPECT_TRUE(grower.requests.empty());
}

TEST(SpaceAllocatorTest, ReleaseAboveTheLimitIsRefused) {
  Grower grower;
  SpaceAllocator allocator(grower.Function());
  xqt::testing::MessageListener listener;
  allocator.SetListener(&listener);
  allocator.Release(128, 65537);
  EXPECT_EQ(listener.messages, std::vector<std::string>{"size exceed limit: 65537"});
  EXPECT_EQ(allocator.FreeBytes(), 0u);
  allocator.Release(128, 65536);
  EXPECT_EQ(allocator.FreeBytes(), 65536u);
}

TEST(SpaceAllocatorTest, AddFreeCutsRegionsIntoGrowingBlocks) {
  SpaceAllocator allocator(Grower().Function());
  // 100 = 4 + 32 + 64, laid out from the smallest block to the largest.
  allocator.AddFree(128, 100);
  EXPECT_EQ(FreeBlocks(allocator), (std::map<uint32_t, uint32_t>{{128, 4}, {132, 32}, {164, 64}}));
  EXPECT_EQ(allocator.FreeBytes(), 100u);

  SpaceAllocator big(Grower().Function());
  // 131073 = 1 + 2 * 65536: no block exceeds 65536, so the rest is cut into several of that size.
  big.AddFree(0, 131073);
  EXPECT_EQ(FreeBlocks(big), (std::map<uint32_t, uint32_t>{{0, 1}, {1, 65536}, {65537, 65536}}));
}

TEST(SpaceAllocatorTest, RebuildFreesTheGapsAndReturnsOverlaps) {
  SpaceAllocator allocator(Grower().Function());
  // The segments are given out of order. "a" covers [128, 192) and "b" starts inside it at 160, so
  // "b" is the one returned although it is listed first. The gap from 192 to 256 becomes free.
  std::vector<UsedSegment> rejected =
      allocator.Rebuild(256, {{0, 128, ""}, {160, 8, "b"}, {128, 64, "a"}});
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].name, "b");
  EXPECT_EQ(FreeBlocks(allocator), (std::map<uint32_t, uint32_t>{{192, 64}}));
}

TEST(SpaceAllocatorTest, RebuildRejectsSegmentsPastTheEnd) {
  SpaceAllocator allocator(Grower().Function());
  // "late" would end at 176 + 32 = 208, past the end at 192. It is returned and its space is not
  // held back: all of [160, 192) is free.
  std::vector<UsedSegment> rejected =
      allocator.Rebuild(192, {{0, 128, ""}, {128, 32, "a"}, {176, 32, "late"}});
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].name, "late");
  EXPECT_EQ(FreeBlocks(allocator), (std::map<uint32_t, uint32_t>{{160, 32}}));
  SpaceAllocator empty(Grower().Function());
  EXPECT_TRUE(empty.Rebuild(128, {}).empty());
  EXPECT_EQ(empty.FreeBytes(), 128u);
}

}  // namespace
