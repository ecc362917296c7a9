#ifndef XQT_COMMON_MMAP_MEMORY_MAPPING_IMPL_H_
#define XQT_COMMON_MMAP_MEMORY_MAPPING_IMPL_H_

#include <string>

#include "xqt/mmap/memory_mapping.h"

namespace base::mmap_file {

// The mapping over the platform's exclusive file and shared mapping. Owns
// the descriptor and the view. One thread at a time.
class MemoryMappingImpl : public MemoryMapping {
 public:
  explicit MemoryMappingImpl(const std::string& path);
  ~MemoryMappingImpl() override;
  MemoryMappingImpl(const MemoryMappingImpl&) = delete;
  MemoryMappingImpl& operator=(const MemoryMappingImpl&) = delete;

  void* Data() const override { return data_; }
  unsigned int Size() const override { return size_; }
  InitializeResult IncreaseFileIfNeeded(unsigned int size) override;
  bool Init() override;
  void Close() override;

 private:
  bool Map(unsigned int size);
  bool UnMap();

  std::string path_;
  int fd_ = -1;
  void* data_ = nullptr;
  unsigned int size_ = 0;
};

}  // namespace base::mmap_file

#endif  // XQT_COMMON_MMAP_MEMORY_MAPPING_IMPL_H_
