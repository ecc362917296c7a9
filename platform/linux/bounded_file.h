// Reading small system files (/proc, /sys) with a size bound.
#ifndef XQT_PLATFORM_LINUX_BOUNDED_FILE_H_
#define XQT_PLATFORM_LINUX_BOUNDED_FILE_H_

#include <cstddef>
#include <optional>
#include <string>

namespace xqt::platform {

// The whole file when it holds at most `limit` bytes; nullopt when it
// cannot be read or is longer (a longer file is never cut to fit).
std::optional<std::string> ReadBoundedFile(const std::string& path, size_t limit);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_LINUX_BOUNDED_FILE_H_
