// The incremental XML parser with small size and depth limits, so that the
// inputs reach them: whether a stanza or what is held between stanzas is too
// large, or nesting too deep, must not depend on where the pieces were cut.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/xml_split_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5)
    return 0;
  // Byte 0 picks the depth, bytes 1 and 2 seed the random pieces, byte 3
  // the size limit (16 to 1036 bytes) and byte 4 the depth limit (1 to 8).
  int depth = data[0] % 3;
  uint32_t seed = static_cast<uint32_t>(data[1]) << 8 | data[2];
  size_t max_size = 16 + static_cast<size_t>(data[3]) * 4;
  int max_depth = 1 + data[4] % 8;
  std::string text(reinterpret_cast<const char*>(data) + 5, size - 5);
  xqt::fuzz::CheckSplitInvariance(text, seed, [depth, max_size, max_depth] {
    auto request = std::make_unique<base::xml::XmlParser::Request>();
    request->depth = depth;
    request->max_stanza_size = max_size;
    request->max_depth = max_depth;
    return request;
  });
  return 0;
}
