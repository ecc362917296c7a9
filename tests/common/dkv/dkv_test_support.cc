/*
 * Works on a file by path with plain stream and POSIX calls, apart from any store, so a test can
 * damage, resize or measure it between two openings.
 */
#include "tests/common/dkv/dkv_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace xqt::testing {

void PatchFile(const std::string& path, size_t offset, const std::string& bytes) {
  // Opening for both reading and writing keeps the bytes around the patch; an output-only stream
  // would empty the file first.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PatchFile32(const std::string& path, size_t offset, uint32_t value) {
  PatchFile(path, offset, std::string(reinterpret_cast<const char*>(&value), 4));
}

void ResizeFile(const std::string& path, uint64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    std::ofstream(path, std::ios::binary | std::ios::app).close();
}

uint64_t FileSizeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace xqt::testing
