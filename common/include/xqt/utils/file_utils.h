// File tests and path text.
//
// Paths are UTF-8 text; "\\" and "/" are both separators. Where a function
// adds a separator it uses the kind the path already uses last, else "/".
// File-system calls run synchronously on the calling thread and report the
// event loop's error numbers (negative errno).
#ifndef XQT_UTILS_FILE_UTILS_H_
#define XQT_UTILS_FILE_UTILS_H_

#include <cstdint>
#include <string>

#include "xqt/export.h"

namespace util::file {

// True when the path exists (a file or a directory).
XQT_EXPORT bool IsFileExist(const std::string& path);

// The modification time in whole seconds since 1970 UTC, written to `seconds`
// only on success. Returns 0 or a negative error number.
XQT_EXPORT int GetFileModifyTimeAsSeconds(const std::string& path, uint64_t& seconds);

// `path` unchanged when empty or ending in a separator, else with one added.
XQT_EXPORT std::string EnsureDirPathWithSlash(const std::string& path);

// EnsureDirPathWithSlash(dir) + name; an empty dir gives name alone.
XQT_EXPORT std::string MakeFilePath(const std::string& dir, const std::string& name);

// Splits at the last separator: dir keeps it, the file name is split at its
// last "." into name and ext (ext untouched when there is no "."). False,
// outputs untouched, when the path has no separator.
XQT_EXPORT bool ParseFullPath(const std::string& path,
                              std::string& dir,
                              std::string& name,
                              std::string& ext);

// The file name with its extension; false when the path has no separator.
XQT_EXPORT bool GetFileFullName(const std::string& path, std::string& full_name);

}  // namespace util::file

#endif  // XQT_UTILS_FILE_UTILS_H_
