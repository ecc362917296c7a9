/*
 * Hands out and takes back ranges of a file as power-of-two blocks, tracking only what is free.
 * Rebuild fills the free sets from the gaps between used ranges; Allocate then takes and splits
 * blocks, and Release merges them back. Both derive the block size from the byte count through
 * ClassOf, so a range must be released with a count of the same class as the one it was allocated
 * with. max_class_ bounds Allocate's search, and so has to follow each insertion and removal.
 */
#include "common/dkv/space_allocator.h"

#include <algorithm>

namespace base::dkv {

SpaceAllocator::SpaceAllocator(GrowFunction grow) : grow_(std::move(grow)) {}

// Rounds up to a power of two: 5 gives {8, 3}, 8 also gives {8, 3}, and 0 to 4 give {4, 2}. The
// size is 64-bit so that doubling cannot wrap and loop for ever on a huge n.
std::pair<uint32_t, uint32_t> SpaceAllocator::ClassOf(uint32_t n) {
  if (n < 4)
    return {4, 2};
  uint32_t k = 2;
  uint64_t size = 4;
  while (size < n) {
    size <<= 1;
    ++k;
  }
  return {static_cast<uint32_t>(size), k};
}

void SpaceAllocator::Insert(uint32_t k, uint32_t offset) {
  free_sets_[k].insert(offset);
  if (max_class_ < k)
    max_class_ = k;
}

// Stops at class 2, the smallest class ClassOf returns. Needed after an erase, which may have
// emptied the top set.
void SpaceAllocator::LowerMaxClass() {
  while (free_sets_[max_class_].empty() && max_class_ > 2)
    --max_class_;
}

int SpaceAllocator::Allocate(uint32_t n) {
  if (n > kMaxBlock)
    return -1;
  auto [block, i] = ClassOf(n);
  for (uint32_t j = i; j <= max_class_; ++j) {
    std::set<uint32_t>& set = free_sets_[j];
    if (set.empty())
      continue;
    const uint32_t offset = *set.begin();
    set.erase(set.begin());
    LowerMaxClass();
    // Splits the rest into one block per class below j. For n = 5 and a 64-byte block at 0, bytes
    // 0 to 8 are handed out, and 8 bytes at 8, 16 at 16 and 32 at 32 become free.
    for (uint32_t k = i; k < j; ++k)
      Insert(k, offset + (uint32_t{1} << k));
    return static_cast<int>(offset);
  }
  // Asks for the whole block, not n, because Release will later give back a whole block.
  return grow_(block);
}

void SpaceAllocator::Release(int offset, uint32_t n) {
  if (n > kMaxBlock) {
    DKV_FATAL(this) << "size exceed limit: " << n;
    return;
  }
  auto [block, i] = ClassOf(n);
  XQT_LOG(6) << "size = " << n << ", actual release size = " << block;
  uint32_t start = static_cast<uint32_t>(offset);
  uint32_t end = start + block;
  // Each merge doubles the block and tries the next class. Releasing 8 bytes at 8 while 8 bytes at
  // 0 are free gives 16 bytes at 0. Class 16 is never merged, which keeps blocks within 64 KiB.
  while (i < 16 && !free_sets_[i].empty()) {
    std::set<uint32_t>& set = free_sets_[i];
    const uint32_t size = uint32_t{1} << i;
    auto above = set.lower_bound(start);
    std::set<uint32_t>::iterator neighbour;
    if (above == set.end()) {
      neighbour = std::prev(set.end());
      if (*neighbour + size != start)
        break;
      start = *neighbour;
    } else {
      if (*above != end)
        break;
      neighbour = above;
      end = *above + size;
    }
    set.erase(neighbour);
    LowerMaxClass();
    ++i;
  }
  Insert(i, start);
}

// Cuts a range by the bits of its length, smallest piece first: 100 bytes at 0 become 4 at 0, 32
// at 4 and 64 at 36. Pieces of 1 or 2 bytes are counted by FreeBytes, but Allocate starts at class
// 2 and does not use them.
void SpaceAllocator::AddFree(uint32_t offset, uint32_t length) {
  for (uint32_t k = 0; k < 16; ++k) {
    if (length & (uint32_t{1} << k)) {
      Insert(k, offset);
      offset += uint32_t{1} << k;
    }
  }
  for (uint32_t blocks = length >> 16; blocks > 0; --blocks) {
    Insert(16, offset);
    offset += kMaxBlock;
  }
}

// Adds to the free sets without clearing them, so it expects an allocator with nothing free yet.
// With total 100 and ranges 0-10, 5-15 and 20-24, the second is rejected, and 10-20 and 24-100
// become free.
std::vector<UsedSegment> SpaceAllocator::Rebuild(uint32_t total,
                                                 std::vector<UsedSegment> segments) {
  std::vector<UsedSegment> rejected;
  if (segments.empty()) {
    AddFree(0, total);
    return rejected;
  }
  auto before = [](const UsedSegment& a, const UsedSegment& b) {
    if (a.offset != b.offset)
      return a.offset < b.offset;
    return static_cast<uint64_t>(a.offset) + a.size < static_cast<uint64_t>(b.offset) + b.size;
  };
  // Values appended in turn come in order already: no need to move them.
  if (!std::is_sorted(segments.begin(), segments.end(), before))
    std::stable_sort(segments.begin(), segments.end(), before);
  auto overlap = [](const UsedSegment& a, const UsedSegment& b) {
    // a comes first in sorted order.
    if (a.offset == b.offset)
      return b.size != 0;
    return static_cast<uint64_t>(a.offset) + a.size > b.offset;
  };
  uint64_t cursor = 0;
  for (size_t i = 0; i < segments.size();) {
    const UsedSegment& s = segments[i];
    // Summed in 64 bits, so a damaged offset and size cannot wrap round to an end that seems to
    // fit.
    const uint64_t end = static_cast<uint64_t>(s.offset) + s.size;
    if (s.offset < total && end <= total) {
      size_t j = i + 1;
      while (j < segments.size() && overlap(s, segments[j]))
        rejected.push_back(segments[j++]);
      if (cursor < s.offset)
        AddFree(static_cast<uint32_t>(cursor), static_cast<uint32_t>(s.offset - cursor));
      cursor = end;
      i = j;
    } else {
      rejected.push_back(s);
      ++i;
    }
  }
  if (cursor < total)
    AddFree(static_cast<uint32_t>(cursor), static_cast<uint32_t>(total - cursor));
  return rejected;
}

uint32_t SpaceAllocator::FreeBytes() const {
  uint64_t total = 0;
  for (int k = 0; k < kClasses; ++k)
    total += (uint64_t{1} << k) * free_sets_[k].size();
  return static_cast<uint32_t>(total);
}

}  // namespace base::dkv
