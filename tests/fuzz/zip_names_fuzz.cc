// Entry names and link targets of hostile archives: a name that is taken
// splits into plain components only, and a link target that is taken never
// climbs above the destination, whatever the bytes. The first byte picks
// the link's depth; the rest is the name and the target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/file/zip_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const size_t depth = data[0] % 8;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> components;
  if (base::file::SplitEntryName(text, &components)) {
    for (const std::string& part : components) {
      if (part.empty() || part == "." || part == ".." ||
          part.find_first_of("/\\") != std::string::npos) {
        std::abort();
      }
    }
  }

  if (base::file::LinkTargetStaysInside(text, depth)) {
    if (text.empty() || text[0] == '/' || text.size() > base::file::kMaxLinkTarget)
      std::abort();
    // Walked from a directory `depth` below the top, with every forward
    // step possibly a link to the top itself, the walk never leaves it.
    long level = static_cast<long>(depth);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string::npos)
        end = text.size();
      const std::string part = text.substr(start, end - start);
      if (part == "..")
        --level;
      else if (!part.empty() && part != ".")
        level = 0;  // the worst case: a link back to the top
      if (level < 0)
        std::abort();
      start = end + 1;
    }
  }

  base::file::EntryNameToUtf8(text, 0, 0);
  return 0;
}
