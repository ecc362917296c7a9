// Random file names for creation probes.
#ifndef XQT_COMMON_UTILS_RANDOM_NAME_H_
#define XQT_COMMON_UTILS_RANDOM_NAME_H_

#include <cstddef>
#include <string>

namespace util::file::internal {

// 2 * bytes lower-case hexadecimal characters from the system's random
// generator; empty when it fails.
std::string RandomHexName(size_t bytes);

}  // namespace util::file::internal

#endif  // XQT_COMMON_UTILS_RANDOM_NAME_H_
