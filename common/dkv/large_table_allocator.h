// An allocator for the key index's table: large tables go on large pages
// (platform/large_table.h), small ones on the heap.
#ifndef XQT_COMMON_DKV_LARGE_TABLE_ALLOCATOR_H_
#define XQT_COMMON_DKV_LARGE_TABLE_ALLOCATOR_H_

#include <cstddef>
#include <new>

#include "platform/large_table.h"

namespace base::dkv {

// Stateless; which memory an allocation took follows from its size alone.
// Any thread.
template <typename T>
class LargeTableAllocator {
 public:
  using value_type = T;

  LargeTableAllocator() = default;
  template <typename U>
  LargeTableAllocator(const LargeTableAllocator<U>&) {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < xqt::platform::kLargeTableMinimum)
      return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
    void* table = xqt::platform::MapLargeTable(bytes);
    if (!table)
      throw std::bad_alloc();
    return static_cast<T*>(table);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < xqt::platform::kLargeTableMinimum)
      ::operator delete(p, std::align_val_t(alignof(T)));
    else
      xqt::platform::UnmapLargeTable(p, bytes);
  }

  template <typename U>
  bool operator==(const LargeTableAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeTableAllocator<U>&) const {
    return false;
  }
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_LARGE_TABLE_ALLOCATOR_H_
