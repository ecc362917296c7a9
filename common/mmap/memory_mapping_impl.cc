/*
 * Opens a file exclusively, grows it when it is too short and maps it into memory. Mmap drives the
 * order: Init opens the file and records its length, IncreaseFileIfNeeded resizes and maps, then
 * the callback runs. Before the first mapping size_ is the file's length; after that it is the
 * view's length, set together with data_ by Map and UnMap.
 */
#include "common/mmap/memory_mapping_impl.h"

#include <cstdint>
#include <limits>

#include <uv.h>

#include "platform/file_mapping.h"
#include "xqt/log/logging.h"

namespace base::mmap_file {

MemoryMapping::~MemoryMapping() = default;

std::unique_ptr<MemoryMapping> Mmap(const std::string& path,
                                    unsigned int size,
                                    MappingCallback callback) {
  auto mapping = std::make_unique<MemoryMappingImpl>(path);
  if (!mapping->Init()) {
    XQT_LOG(3) << "init mmap failed";
    return nullptr;
  }
  InitializeResult result = mapping->IncreaseFileIfNeeded(size);
  // Dropping the local mapping on this path closes the descriptor through its destructor. The
  // callback therefore only sees kIncreased or kMapped.
  if (result == kFailed)
    return nullptr;
  if (callback)
    callback(*mapping, result);
  return mapping;
}

MemoryMappingImpl::MemoryMappingImpl(const std::string& path) : path_(path) {}

MemoryMappingImpl::~MemoryMappingImpl() {
  Close();
}

bool MemoryMappingImpl::Init() {
  if (fd_ >= 0)
    return true;
  uint64_t length = 0;
  int fd = xqt::platform::OpenExclusiveFile(path_, &length);
  if (fd < 0) {
    XQT_LOG(1) << "open file failed: path = " << path_ << ": " << fd;
    return false;
  }
  // The size is 32-bit: a longer file is refused rather than mapped short.
  if (length > std::numeric_limits<unsigned int>::max()) {
    XQT_LOG(1) << "file too large: path = " << path_ << ", size = " << length;
    // fd_ is not set yet, so Close() would not find this descriptor; it has to be released here.
    xqt::platform::CloseExclusiveFile(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<unsigned int>(length);
  return true;
}

// Grows but does not shrink: a 100-byte file asked for 300 is resized and gives kIncreased, while
// a 300-byte file asked for 100 is mapped whole and gives kMapped.
InitializeResult MemoryMappingImpl::IncreaseFileIfNeeded(unsigned int size) {
  if (size_ < size) {
    if (fd_ < 0) {
      XQT_LOG(3) << "invalid fd";
      return kFailed;
    }
    XQT_LOG(6) << "increase file from " << size_ << " to " << size;
    int error = xqt::platform::ResizeFile(fd_, size_, size);
    if (error != 0) {
      XQT_LOG(1) << "ftruncate error: err = " << error << ", current size = " << size_
                 << ", target size = " << size;
      return kFailed;
    }
    // An existing view still covers the old length, so it goes before the longer one is made.
    // Without a view this step succeeds and changes nothing.
    if (!UnMap())
      return kFailed;
    return Map(size) ? kIncreased : kFailed;
  }
  if (data_)
    return kMapped;
  if (fd_ < 0) {
    XQT_LOG(3) << "invalid fd";
    return kFailed;
  }
  return Map(size_) ? kMapped : kFailed;
}

bool MemoryMappingImpl::Map(unsigned int size) {
  if (size == 0) {
    // An empty file has nothing to map; mmap refuses a zero length.
    XQT_LOG(1) << "create file mapping for " << path_ << " failed: " << UV_EINVAL;
    size_ = 0;
    return false;
  }
  void* view = nullptr;
  int error = xqt::platform::MapFile(fd_, size, &view);
  XQT_LOG(6) << "mmap: fd = " << fd_ << ", size = " << size
             << ", data = " << reinterpret_cast<uintptr_t>(view);
  if (error != 0) {
    XQT_LOG(1) << "map failed: error = " << error;
    size_ = 0;
    return false;
  }
  data_ = view;
  size_ = size;
  return true;
}

bool MemoryMappingImpl::UnMap() {
  if (!data_)
    return true;
  XQT_LOG(6) << "munmap: file size = " << size_
             << ", data = " << reinterpret_cast<uintptr_t>(data_);
  int error = xqt::platform::UnmapFile(data_, size_);
  if (error != 0) {
    XQT_LOG(1) << "unmap failed: error = " << error
               << ", data = " << reinterpret_cast<uintptr_t>(data_);
    // data_ and size_ stay as they are, still describing the view that could not be removed.
    return false;
  }
  data_ = nullptr;
  size_ = 0;
  return true;
}

// Each step checks for something to release, so the destructor can run this again after an
// explicit Close.
void MemoryMappingImpl::Close() {
  UnMap();
  if (fd_ >= 0) {
    xqt::platform::CloseExclusiveFile(fd_);
    fd_ = -1;
  }
}

}  // namespace base::mmap_file
