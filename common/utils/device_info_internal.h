// Device facts shared inside the library.
#ifndef XQT_COMMON_UTILS_DEVICE_INFO_INTERNAL_H_
#define XQT_COMMON_UTILS_DEVICE_INFO_INTERNAL_H_

#include <cstdint>

namespace util::deviceinfo {

// (1000 + major) * 10000 + minor * 100 + service-pack major of Windows; 0
// where there is none.
uint32_t GetWindowsVersionNumber();

}  // namespace util::deviceinfo

#endif  // XQT_COMMON_UTILS_DEVICE_INFO_INTERNAL_H_
