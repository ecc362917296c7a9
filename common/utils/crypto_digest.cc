// Digests (OpenSSL EVP), CRC-32 (zlib) and the 64-bit string hash.
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

#include "xqt/utils/crypto.h"

namespace util::crypto {
namespace {

const EVP_MD* Md5Digest() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md;
}

const EVP_MD* Sha256Digest() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Digest of the given parts in order, as lower-case hex; empty on failure.
std::string HexDigest(const EVP_MD* md,
                      const void* first,
                      size_t first_length,
                      const void* second,
                      size_t second_length) {
  if (md == nullptr || (first == nullptr && first_length != 0) ||
      (second == nullptr && second_length != 0)) {
    return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (second_length == 0) {
    if (EVP_Digest(first, first_length, digest, &digest_length, md, nullptr) != 1)
      return std::string();
  } else {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), first, first_length) != 1 ||
        EVP_DigestUpdate(context.get(), second, second_length) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &digest_length) != 1) {
      return std::string();
    }
  }
  return EncodeHex(digest, digest_length);
}

}  // namespace

std::string Md5(const char* data, unsigned len) {
  return HexDigest(Md5Digest(), data, len, nullptr, 0);
}

std::string Sha256(const void* data, unsigned len) {
  return HexDigest(Sha256Digest(), data, len, nullptr, 0);
}

std::string Sha256WithSalt(const void* data, unsigned len, const void* salt, unsigned salt_len) {
  return HexDigest(Sha256Digest(), data, len, salt, salt_len);
}

int CRC32(const unsigned char* data, unsigned len, int start) {
  if (data == nullptr)
    return start;
  return static_cast<int>(crc32(static_cast<uLong>(static_cast<unsigned>(start)), data, len));
}

uint64_t HashString(const char* data, unsigned len) {
  uint64_t h = 1;
  if (data == nullptr)
    return h;
  for (unsigned i = 0; i < len; ++i) {
    uint64_t byte = static_cast<unsigned char>(data[i]);
    h ^= (h << 8) + (4 + 3 * static_cast<uint64_t>(i) + (h & 63)) * byte;
  }
  return h;
}

}  // namespace util::crypto
