// Files held exclusively and mapped into memory whole.
#ifndef XQT_PLATFORM_FILE_MAPPING_H_
#define XQT_PLATFORM_FILE_MAPPING_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace xqt::platform {

// Results are 0 (or a descriptor) on success and a negative error number
// (the UV_E* values) on failure. Any thread; a descriptor is used by one
// thread at a time.

// Opens path for reading and writing, creating it when absent, and takes an
// exclusive lock on it, so that a second such open of the same file fails
// (UV_EAGAIN), in this process or another, until the descriptor is
// closed. *size receives the file's current length.
int OpenExclusiveFile(const std::string& path, uint64_t* size);

// Sets the file's length to exactly `size`; a longer length is also
// allocated on disk, so that writes through a mapping cannot fail later for
// want of space. On failure the length is as before.
int ResizeFile(int fd, uint64_t old_size, uint64_t size);

// Maps `size` bytes from offset 0, readable, writable and shared with the
// file. *data receives the view.
int MapFile(int fd, size_t size, void** data);
int UnmapFile(void* data, size_t size);

int CloseExclusiveFile(int fd);

// The system's page size, read once.
uint32_t PageSize();

// Copies n bytes from src, which lies inside a file mapping, to dst. A bus
// error met while reading src (the file was shortened under the mapping)
// ends the copy with UV_EIO and *fault_address set to the address that
// faulted, instead of killing the process; any other bus error, on this
// thread or another, goes on to the handler that was installed before.
// 0 on success. Any thread.
int GuardedRead(void* dst, const void* src, size_t n, const void** fault_address);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_FILE_MAPPING_H_
