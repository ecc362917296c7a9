// Entry names and link targets of zip archives: their encoding, and the
// rules that keep an extraction inside its destination.
#ifndef XQT_CORE_FILE_ZIP_NAMES_H_
#define XQT_CORE_FILE_ZIP_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace base::file {

// Bit 11 of the general purpose flags: the name is UTF-8.
constexpr uint32_t kZipUtf8Flag = 1u << 11;
// The longest link target an extraction makes (the kernel's PATH_MAX).
constexpr size_t kMaxLinkTarget = 4096;

// The stored name as UTF-8: as it is when flagged UTF-8 or made on a host
// other than MS-DOS (the upper byte of `version_made_by` not 0), else
// converted from code page 936 (GBK). Empty when it cannot be converted.
std::string EntryNameToUtf8(const std::string& raw, uint32_t flag, uint32_t version_made_by);

// Whether `name` needs the UTF-8 flag: it has a byte above 0x7f.
bool NeedsUtf8Flag(const std::string& name);

// The components of an entry name, either separator taken ("." and empty
// ones dropped). False when the name would leave the destination: it is
// absolute, starts with a drive letter, or has a ".." component.
bool SplitEntryName(const std::string& name, std::vector<std::string>* components);

// Whether a link made `depth` directories below the destination and
// pointing at `target` resolves inside the destination, whatever the other
// links there point at: the target is relative, not empty, at most
// kMaxLinkTarget bytes, and its ".." components all come first and do not
// climb above the destination.
bool LinkTargetStaysInside(const std::string& target, size_t depth);

}  // namespace base::file

#endif  // XQT_CORE_FILE_ZIP_NAMES_H_
