// The free space of a version-2 value file, in power-of-two blocks of 4 bytes
// to 64 KiB, rebuilt at every opening from the ranges the key records claim.
#ifndef XQT_COMMON_DKV_SPACE_ALLOCATOR_H_
#define XQT_COMMON_DKV_SPACE_ALLOCATOR_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/dkv/fatal_error_reporter.h"

namespace base::dkv {

struct UsedSegment {
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;
};

// Free blocks are kept per class, lowest offset first. A request takes the
// lowest block of the smallest fitting class and splits off the rest; a
// release merges with a free neighbour of its class, upwards; when nothing
// fits, `grow` appends at the file's end. Nothing is stored. One thread at a
// time (the store's).
class SpaceAllocator : public FatalErrorReporter {
 public:
  static constexpr uint32_t kMaxBlock = 65536;
  static constexpr int kClasses = 17;
  using GrowFunction = std::function<int(uint32_t size)>;

  explicit SpaceAllocator(GrowFunction grow);

  // {block size, class}: at least {4, 2}.
  static std::pair<uint32_t, uint32_t> ClassOf(uint32_t n);
  // Offset of a block for n bytes; -1 when n exceeds 64 KiB or growth fails.
  int Allocate(uint32_t n);
  void Release(int offset, uint32_t n);
  void AddFree(uint32_t offset, uint32_t length);
  // Makes everything in [0, total) that no segment claims free, and returns
  // the segments that overlap an earlier one or run past total.
  std::vector<UsedSegment> Rebuild(uint32_t total, std::vector<UsedSegment> segments);
  uint32_t FreeBytes() const;

  // The free offsets of one class, for tests.
  const std::set<uint32_t>& FreeSet(int k) const { return free_sets_[k]; }

 private:
  void Insert(uint32_t k, uint32_t offset);
  void LowerMaxClass();

  GrowFunction grow_;
  std::set<uint32_t> free_sets_[kClasses];
  uint32_t max_class_ = 2;
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_SPACE_ALLOCATOR_H_
