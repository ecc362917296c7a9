/*
 * Hashes the caller's key followed by the device id with MD5 and keeps the digest as hexadecimal
 * text until the object is wiped or destroyed. An empty key leaves both flags false, which means a
 * database without encryption rather than an error.
 */
#include "common/database/database_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace base::database {
namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

DatabaseKey::DatabaseKey(const std::string& key, const std::string& device_id) {
  if (key.empty())
    return;
  // The two parts are fed to the digest one after the other, so their
  // concatenation never exists in memory.
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The chain stops at the first failing step; MD5 yields 16 bytes, and 16 * 2 matches kLength.
  const bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1 &&
                  EVP_DigestUpdate(context.get(), key.data(), key.size()) == 1 &&
                  EVP_DigestUpdate(context.get(), device_id.data(), device_id.size()) == 1 &&
                  EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length * 2 == kLength;
  if (ok) {
    static const char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
      // High nibble first: a byte 0x3a becomes '3' then 'a'.
      text_[2 * i] = kHex[digest[i] >> 4];
      text_[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    present_ = true;
  } else {
    failed_ = true;
  }
  // Runs on failure too, and unlike a plain memset it is not optimised away.
  OPENSSL_cleanse(digest, sizeof(digest));
}

DatabaseKey::~DatabaseKey() {
  Wipe();
}

void DatabaseKey::Wipe() {
  OPENSSL_cleanse(text_, sizeof(text_));
  present_ = false;
}

}  // namespace base::database
