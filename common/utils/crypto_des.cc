// Single DES (ECB, PKCS#5 padding). OpenSSL 3 keeps DES in its legacy
// provider; it is loaded into a library context of our own so the default
// context, which TLS uses, keeps its provider set.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <utility>
#include <vector>

#include "common/utils/crypto_cipher_context.h"
#include "xqt/utils/crypto.h"

namespace util::crypto {
namespace {

constexpr size_t kDesKeyLength = 8;

// Made once and kept for the life of the process.
const EVP_CIPHER* DesEcb() {
  static const EVP_CIPHER* cipher = [] {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    if (context == nullptr)
      return static_cast<EVP_CIPHER*>(nullptr);
    if (OSSL_PROVIDER_load(context, "legacy") == nullptr ||
        OSSL_PROVIDER_load(context, "default") == nullptr) {
      return static_cast<EVP_CIPHER*>(nullptr);
    }
    return EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
  }();
  return cipher;
}

// One DES pass with padding; false on any failure.
bool DesPass(const std::string& input, const std::string& key, bool encrypt, std::string& result) {
  const EVP_CIPHER* cipher = DesEcb();
  if (cipher == nullptr || key.size() < kDesKeyLength || input.size() > INT_MAX - 64)
    return false;
  internal::CipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex2(context.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()),
                         nullptr, encrypt ? 1 : 0, nullptr) != 1) {
    return false;
  }
  std::vector<unsigned char> buffer(input.size() + 64);
  int written = 0;
  if (!input.empty() && EVP_CipherUpdate(context.get(), buffer.data(), &written,
                                         reinterpret_cast<const unsigned char*>(input.data()),
                                         static_cast<int>(input.size())) != 1) {
    return false;
  }
  int final_length = 0;
  if (EVP_CipherFinal_ex(context.get(), buffer.data() + written, &final_length) != 1)
    return false;
  result.assign(reinterpret_cast<const char*>(buffer.data()),
                static_cast<size_t>(written + final_length));
  return true;
}

}  // namespace

bool DesPkscs5Encrypt(const std::string& data, const std::string& key, std::string& out) {
  std::string cipher_text;
  if (!DesPass(data, key, true, cipher_text))
    return false;
  out = EncodeHex(reinterpret_cast<const unsigned char*>(cipher_text.data()),
                  static_cast<unsigned>(cipher_text.size()));
  return true;
}

bool DesPkscs5Decrypt(const std::string& hex, const std::string& key, std::string& out) {
  if (hex.size() > UINT_MAX)
    return false;
  std::string cipher_text = DecodeHex(reinterpret_cast<const unsigned char*>(hex.data()),
                                      static_cast<unsigned>(hex.size()));
  std::string plain;
  // Empty or malformed hex decodes to nothing, which fails at the final step.
  if (!DesPass(cipher_text, key, false, plain))
    return false;
  out = std::move(plain);
  return true;
}

}  // namespace util::crypto
