// Base64 decoding of arbitrary text: never reads out of bounds, and whatever
// it accepts has the exact length its padding says and encodes back to an
// equivalent text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xqt/utils/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = util::crypto::Decode64(text);
  if (!decoded.empty()) {
    size_t padding = text.size() - text.find_last_not_of('=') - 1;
    if (text.size() % 4 != 0 || padding > 2 || decoded.size() != text.size() / 4 * 3 - padding)
      std::abort();
    // Re-encoding gives a text that decodes to the same bytes.
    if (util::crypto::Decode64(util::crypto::Encode64(decoded)) != decoded)
      std::abort();
  }
  // Every byte string survives a round trip.
  if (util::crypto::Decode64(util::crypto::Encode64(text)) != text)
    std::abort();
  return 0;
}
