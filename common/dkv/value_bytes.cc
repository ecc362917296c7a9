/*
 * Reads stored bytes as zero-terminated text, reporting a fatal error yet still returning a string
 * when the terminator or the data is missing.
 */
#include "common/dkv/value_bytes.h"

namespace base::fb {

std::string ReadString(base::dkv::FatalErrorReporter* reporter,
                       const uint8_t* data,
                       uint32_t size) {
  // Also keeps the size - 1 below from wrapping at zero.
  if (!data || size == 0) {
    DKV_FATAL(reporter) << "invalid string: strlen = " << 0 << ", data size = " << size
                        << ", str = "
                        << "nullptr";
    return std::string();
  }
  const void* zero = std::memchr(data, 0, size);
  if (zero)
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<const uint8_t*>(zero) - data);
  DKV_FATAL(reporter) << "invalid string: strlen = " << size << ", data size = " << size
                      << ", str = " << std::string(reinterpret_cast<const char*>(data), size);
  // Drops the last byte, where the terminator belongs: four bytes "abcd" read as "abc".
  return std::string(reinterpret_cast<const char*>(data), size - 1);
}

}  // namespace base::fb
