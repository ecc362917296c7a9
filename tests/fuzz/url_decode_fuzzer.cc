// URL decoding of arbitrary text: never reads past the end, never grows the
// text, and inverts both encodings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xqt/utils/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so AddressSanitizer sees any read past the end.
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string decoded = util::crypto::UrlDecode(text);
  if (decoded.size() > text.size())
    std::abort();
  if (util::crypto::UrlDecode(util::crypto::UrlEncode(text)) != text ||
      util::crypto::UrlDecode(util::crypto::RawUrlEncode(text)) != text) {
    std::abort();
  }
  return 0;
}
