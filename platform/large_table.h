// Memory for large tables read at random places: anonymous, zero-filled, and
// backed by the processor's large pages where the kernel allows it, so that
// a lookup costs one cache miss rather than a cache miss and a page walk.
#ifndef XQT_PLATFORM_LARGE_TABLE_H_
#define XQT_PLATFORM_LARGE_TABLE_H_

#include <cstddef>

namespace xqt::platform {

// Below this a table takes ordinary heap memory: large pages would not help.
constexpr size_t kLargeTableMinimum = size_t{2} << 20;

// `bytes` of zeroed memory aligned to a large page, or null when the system
// has none to give. Any thread.
void* MapLargeTable(size_t bytes);
// Gives back what MapLargeTable(bytes) returned.
void UnmapLargeTable(void* table, size_t bytes);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_LARGE_TABLE_H_
