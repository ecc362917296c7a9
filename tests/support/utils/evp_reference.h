// Reference results computed the plain way through OpenSSL's EVP calls, a
// fresh context for each, for tests that hold the library's faster paths
// to them.
#ifndef XQT_TESTS_SUPPORT_UTILS_EVP_REFERENCE_H_
#define XQT_TESTS_SUPPORT_UTILS_EVP_REFERENCE_H_

#include <openssl/evp.h>

#include <string>

#include "tests/support/utils/crypto_hex.h"

namespace xqt::testing {

// The lower-case hex digest of `data` with the digest named `name` (as
// EVP_get_digestbyname knows it); empty on failure.
inline std::string EvpHexDigest(const char* name, const std::string& data) {
  const EVP_MD* md = EVP_get_digestbyname(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (md == nullptr || EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr) != 1)
    return std::string();
  return Hex(std::string(reinterpret_cast<const char*>(digest), length));
}

// AES-256-CTR of `data` with a 32-byte key and a 16-byte counter block;
// empty on failure.
inline std::string EvpAes256Ctr(const std::string& key,
                                const std::string& iv,
                                const std::string& data) {
  std::string out(data.size(), '\0');
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  int final_length = 0;
  const bool ok = context != nullptr && key.size() == 32 && iv.size() == 16 &&
                  EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, U(key), U(iv)) == 1 &&
                  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(&out[0]), &written,
                                    U(data), static_cast<int>(data.size())) == 1 &&
                  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(&out[0]) + written,
                                      &final_length) == 1 &&
                  static_cast<size_t>(written + final_length) == data.size();
  EVP_CIPHER_CTX_free(context);
  return ok ? out : std::string();
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_UTILS_EVP_REFERENCE_H_
