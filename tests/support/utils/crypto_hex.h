// Hex helpers for the crypto tests' known-answer vectors: Bytes decodes a
// hex text, Hex encodes bytes, U views a string's bytes as unsigned.
#ifndef XQT_TESTS_SUPPORT_UTILS_CRYPTO_HEX_H_
#define XQT_TESTS_SUPPORT_UTILS_CRYPTO_HEX_H_

#include <string>

#include "xqt/utils/crypto.h"

namespace xqt::testing {

inline std::string Bytes(const std::string& hex) {
  return util::crypto::DecodeHex(reinterpret_cast<const unsigned char*>(hex.data()),
                                 static_cast<unsigned>(hex.size()));
}

inline std::string Hex(const std::string& bytes) {
  return util::crypto::EncodeHex(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<unsigned>(bytes.size()));
}

inline const unsigned char* U(const std::string& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_UTILS_CRYPTO_HEX_H_
