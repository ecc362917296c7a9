// Reads and writes of a shared file mapping that outlive the file being cut.
#ifndef XQT_PLATFORM_MAPPED_ACCESS_GUARD_H_
#define XQT_PLATFORM_MAPPED_ACCESS_GUARD_H_

#include <cstddef>

namespace xqt::platform {

// Another process may shorten a mapped file at any time; touching a page of
// the view past the new end is then a bus error, which would end the
// process. RunMappedAccess runs `access(context)` with such faults inside
// [begin, begin + size) caught on this thread: the access stops where the
// fault happened and the call returns false (true when it ran to its end),
// with the faulting address in `*fault_address` when that is given.
// The bytes already written stay written; the mapping is to be given up.
//
// The access is left by a non-local jump, so it must only load and store
// bytes (memcpy, memmove, plain assignments): no objects with destructors,
// no locks, no allocation. Any thread; guards may nest (the innermost range
// that holds the address wins). A bus error anywhere else, on a thread in no
// guarded access, or one sent by kill, goes to the handler that was
// installed before the first guarded access (by default it ends the
// process, as without the guard).
bool RunMappedAccess(const void* begin,
                     size_t size,
                     void (*access)(void*),
                     void* context,
                     const void** fault_address = nullptr);

// The same for a callable (typically a lambda that copies bytes).
template <typename Access>
bool RunMappedAccess(const void* begin,
                     size_t size,
                     Access& access,
                     const void** fault_address = nullptr) {
  return RunMappedAccess(
      begin, size, [](void* context) { (*static_cast<Access*>(context))(); }, &access,
      fault_address);
}

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_MAPPED_ACCESS_GUARD_H_
