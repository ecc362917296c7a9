// The incremental XML parser over random input with its default limits, fed
// whole, one byte at a time and in random pieces: the same stanzas in every
// case, the same success or failure, and on failure one non-zero code and
// one error line.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/xml_split_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  // Byte 0 picks the depth, bytes 1 and 2 seed the random pieces.
  int depth = data[0] % 3;
  uint32_t seed = static_cast<uint32_t>(data[1]) << 8 | data[2];
  std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  xqt::fuzz::CheckSplitInvariance(text, seed, [depth] {
    auto request = std::make_unique<base::xml::XmlParser::Request>();
    request->depth = depth;
    return request;
  });
  return 0;
}
