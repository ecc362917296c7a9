// Hex decoding of arbitrary text: accepted text is exactly an even number of
// hex digits, and decoding inverts encoding.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xqt/utils/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const unsigned len = static_cast<unsigned>(size);
  const std::string decoded = util::crypto::DecodeHex(data, len);
  bool all_digits = size % 2 == 0;
  for (size_t i = 0; i < size && all_digits; ++i)
    all_digits = std::isxdigit(data[i]) != 0;
  if (all_digits != (decoded.size() * 2 == size))
    std::abort();
  const std::string encoded = util::crypto::EncodeHex(data, len);
  if (util::crypto::DecodeHex(reinterpret_cast<const unsigned char*>(encoded.data()),
                              static_cast<unsigned>(encoded.size())) !=
      std::string(reinterpret_cast<const char*>(data), size)) {
    std::abort();
  }
  return 0;
}
