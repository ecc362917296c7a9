// Hex helpers for the crypto tests' known-answer vectors.
#ifndef TESTS_COMMON_UTILS_CRYPTO_TEST_UTIL_H_
#define TESTS_COMMON_UTILS_CRYPTO_TEST_UTIL_H_

#include <string>

#include "xqt/utils/crypto.h"

namespace xqt::testing {

// Malformed hex decodes to an empty string, so a mistyped vector shows up as empty data, not as an
// error.
inline std::string Bytes(const std::string& hex) {
  return util::crypto::DecodeHex(reinterpret_cast<const unsigned char*>(hex.data()),
                                 static_cast<unsigned>(hex.size()));
}

// Gives two lowercase digits per byte, zero bytes included.
inline std::string Hex(const std::string& bytes) {
  return util::crypto::EncodeHex(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()));
}

// The pointer borrows from `bytes`; a temporary argument lasts only until the end of the full
// expression.
inline const unsigned char* U(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace xqt::testing

#endif  // TESTS_COMMON_UTILS_CRYPTO_TEST_UTIL_H_
