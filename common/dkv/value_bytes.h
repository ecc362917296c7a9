// Typed reads of stored value bytes, shared by both formats.
#ifndef XQT_COMMON_DKV_VALUE_BYTES_H_
#define XQT_COMMON_DKV_VALUE_BYTES_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "common/dkv/fatal_error_reporter.h"

namespace base::fb {

// The `size` bytes read as T (unaligned); the default, with a fatal error,
// when they are not sizeof(T) bytes.
template <typename T>
T ReadValue(base::dkv::FatalErrorReporter* reporter,
            const uint8_t* data,
            uint32_t size,
            T default_value) {
  if (size != sizeof(T)) {
    DKV_FATAL(reporter) << "incompatible size: expected size = " << sizeof(T)
                        << ", actual size = " << size;
    return default_value;
  }
  T value;
  std::memcpy(&value, data, sizeof(T));
  return value;
}

// The text before the first zero byte; a value without one is reported and
// read as its first size - 1 bytes.
std::string ReadString(base::dkv::FatalErrorReporter* reporter, const uint8_t* data, uint32_t size);

}  // namespace base::fb

#endif  // XQT_COMMON_DKV_VALUE_BYTES_H_
