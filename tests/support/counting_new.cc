// The replaced global allocation functions: each counts on the calling
// thread, then takes its memory from malloc.
#include "tests/support/counting_new.h"

#include <cstdlib>
#include <new>

namespace {

// One count for each thread, so counting needs no atomics and other threads do not disturb a
// measurement. A test takes the difference of two ThreadAllocations() readings.
thread_local long t_allocations = 0;

void* Allocate(size_t size) {
  ++t_allocations;
  // malloc(0) may return null, which would pass for a failure here, while operator new must return
  // a real pointer even for size 0.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

void* AllocateAligned(size_t size, std::align_val_t align) {
  ++t_allocations;
  size_t a = static_cast<size_t>(align);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 40 bytes at
  // alignment 32 become (40 + 31) / 32 * 32 = 64.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
    return p;
  throw std::bad_alloc();
}

}  // namespace

[[gnu::noinline]] void* operator new(size_t size) {
  return Allocate(size);
}
[[gnu::noinline]] void* operator new[](size_t size) {
  return Allocate(size);
}
// Does not go through Allocate: a bad_alloc leaving this noexcept function would end the program,
// and callers of this form expect null on failure.
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void* operator new(size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
[[gnu::noinline]] void* operator new[](size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
// free takes back memory from both malloc and aligned_alloc, so the delete forms can ignore size
// and alignment. None of them lowers the count.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace xqt::testing {

long ThreadAllocations() {
  return t_allocations;
}

}  // namespace xqt::testing
