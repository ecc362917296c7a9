// Cipher look-ups and contexts shared by the AES and DES functions.
#ifndef COMMON_UTILS_CRYPTO_CIPHER_CONTEXT_H_
#define COMMON_UTILS_CRYPTO_CIPHER_CONTEXT_H_

#include <openssl/evp.h>

#include <memory>

namespace util::crypto::internal {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The named cipher of the default library context, fetched once per process
// (an implicit fetch on every call would cost a look-up each time); null
// when the provider lacks it.
const EVP_CIPHER* Aes128Ecb();
const EVP_CIPHER* Aes192Ecb();
const EVP_CIPHER* Aes256Ecb();
const EVP_CIPHER* Aes256Ctr();
const EVP_CIPHER* Aes256Gcm();

}  // namespace util::crypto::internal

#endif  // COMMON_UTILS_CRYPTO_CIPHER_CONTEXT_H_
