#include <sys/mman.h>

#include <cstdint>

#include "platform/large_table.h"

namespace xqt::platform {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

size_t RoundUp(size_t bytes) {
  return (bytes + kLargePage - 1) & ~(kLargePage - 1);
}

}  // namespace

void* MapLargeTable(size_t bytes) {
  const size_t length = RoundUp(bytes);
  // One large page more than needed, so that an aligned run fits whatever
  // address the kernel picks; the ends around it go back at once.
  void* mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
  if (aligned > start)
    munmap(mapped, aligned - start);
  const uintptr_t end = start + length + kLargePage;
  if (end > aligned + length)
    munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  // Only advice: without transparent large pages the table still works.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void UnmapLargeTable(void* table, size_t bytes) {
  if (table)
    munmap(table, RoundUp(bytes));
}

}  // namespace xqt::platform
