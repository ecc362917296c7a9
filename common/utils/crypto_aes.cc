// AES in ECB, CTR and GCM modes through OpenSSL's EVP interface.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/utils/crypto_cipher_context.h"
#include "xqt/utils/crypto.h"

namespace util::crypto {
namespace internal {
namespace {

const EVP_CIPHER* Fetch(const char* name) {
  return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

}  // namespace

const EVP_CIPHER* Aes128Ecb() {
  static const EVP_CIPHER* cipher = Fetch("AES-128-ECB");
  return cipher;
}
const EVP_CIPHER* Aes192Ecb() {
  static const EVP_CIPHER* cipher = Fetch("AES-192-ECB");
  return cipher;
}
const EVP_CIPHER* Aes256Ecb() {
  static const EVP_CIPHER* cipher = Fetch("AES-256-ECB");
  return cipher;
}
const EVP_CIPHER* Aes256Ctr() {
  static const EVP_CIPHER* cipher = Fetch("AES-256-CTR");
  return cipher;
}
const EVP_CIPHER* Aes256Gcm() {
  static const EVP_CIPHER* cipher = Fetch("AES-256-GCM");
  return cipher;
}

}  // namespace internal

namespace {

using internal::CipherContext;

const EVP_CIPHER* EcbForKey(size_t key_length) {
  switch (key_length) {
    case 16:
      return internal::Aes128Ecb();
    case 24:
      return internal::Aes192Ecb();
    case 32:
      return internal::Aes256Ecb();
    default:
      return nullptr;
  }
}

// One ECB pass over [data, data + len) into `out`, which must hold len + 16
// bytes; returns the bytes written, or -1.
int EcbPass(const EVP_CIPHER* cipher,
            const unsigned char* key,
            bool encrypt,
            bool padding,
            const unsigned char* data,
            int len,
            unsigned char* out) {
  if (cipher == nullptr)
    return -1;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex2(context.get(), cipher, key, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0) != 1) {
    return -1;
  }
  int written = 0;
  if (len > 0 && EVP_CipherUpdate(context.get(), out, &written, data, len) != 1)
    return -1;
  int final_length = 0;
  if (EVP_CipherFinal_ex(context.get(), out + written, &final_length) != 1)
    return -1;
  return written + final_length;
}

std::vector<unsigned char> EncryptEcb(const void* data, size_t len, const std::string& key) {
  std::vector<unsigned char> out;
  const EVP_CIPHER* cipher = EcbForKey(key.size());
  if (len == 0 || data == nullptr || cipher == nullptr || len > INT_MAX - 16)
    return out;
  out.resize(len + 16);
  int written = EcbPass(cipher, reinterpret_cast<const unsigned char*>(key.data()), true, true,
                        static_cast<const unsigned char*>(data), static_cast<int>(len), out.data());
  if (written < 0) {
    out.clear();
    return out;
  }
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace

std::string EncryptAes(const std::string& data, const std::string& key) {
  std::vector<unsigned char> bytes = EncryptEcb(data.data(), data.size(), key);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> EncryptAes(const void* data, unsigned len, const std::string& key) {
  return EncryptEcb(data, len, key);
}

std::string DecryptAes(const std::string& data, const std::string& key) {
  const EVP_CIPHER* cipher = EcbForKey(key.size());
  if (cipher == nullptr || data.empty() || data.size() % 16 != 0 || data.size() > INT_MAX - 16)
    return std::string();
  std::string plain(data.size() + 16, '\0');
  int written = EcbPass(cipher, reinterpret_cast<const unsigned char*>(key.data()), false, false,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()), reinterpret_cast<unsigned char*>(&plain[0]));
  if (written <= 0)
    return std::string();
  plain.resize(static_cast<size_t>(written));
  // Stored data relies on this lenient rule: the count is signed and the
  // removed bytes are not compared with it.
  int count = static_cast<signed char>(plain.back());
  if (count < 0 || static_cast<size_t>(count) > plain.size())
    return std::string();
  plain.resize(plain.size() - static_cast<size_t>(count));
  return plain;
}

std::string Decrypt256ECBNoPadding(const unsigned char* data, int len, const unsigned char* key) {
  if (data == nullptr || key == nullptr || len < 0 || len > INT_MAX - 32)
    return std::string();
  std::string plain(static_cast<size_t>(len) + 32, '\0');
  int written = EcbPass(internal::Aes256Ecb(), key, false, false, data, len,
                        reinterpret_cast<unsigned char*>(&plain[0]));
  if (written < 0)
    return std::string();
  plain.resize(static_cast<size_t>(written));
  return plain;
}

namespace {

// Each thread keeps its contexts keyed with the last key it saw: callers
// use one key for many messages, and a fresh context with a new key
// schedule per call costs more than ciphering a short message.
class ThreadKeyedContext {
 public:
  ~ThreadKeyedContext() { OPENSSL_cleanse(key_, sizeof(key_)); }

  // The context keyed with `key`; a non-null `iv` restarts the mode's
  // state from it. Null on failure.
  EVP_CIPHER_CTX* Prepare(const EVP_CIPHER* cipher,
                          const unsigned char* key,
                          const unsigned char* iv) {
    if (!context_) {
      context_.reset(EVP_CIPHER_CTX_new());
      if (!context_)
        return nullptr;
    }
    if (keyed_ && SameKey(key)) {
      if (iv == nullptr ||
          EVP_EncryptInit_ex2(context_.get(), nullptr, nullptr, iv, nullptr) == 1) {
        return context_.get();
      }
    }
    keyed_ = false;
    // The padding setting is left alone: no caller takes a final step, so
    // it never applies, and a context marked unpadded hands that setting to
    // the provider again on every restart from an IV.
    if (EVP_EncryptInit_ex2(context_.get(), cipher, key, iv, nullptr) != 1)
      return nullptr;
    std::memcpy(key_, key, sizeof(key_));
    keyed_ = true;
    return context_.get();
  }

  // After a failure the context's state is unknown: start from scratch.
  void Drop() {
    context_.reset();
    keyed_ = false;
  }

 private:
  // Whether `key` is the kept key, in time independent of where they differ;
  // word-wise, as CRYPTO_memcmp's byte loop took a tenth of a 1 KiB call.
  bool SameKey(const unsigned char* key) const {
    uint64_t difference = 0;
    for (size_t i = 0; i < sizeof(key_); i += sizeof(uint64_t)) {
      uint64_t a, b;
      std::memcpy(&a, key_ + i, sizeof(a));
      std::memcpy(&b, key + i, sizeof(b));
      difference |= a ^ b;
    }
    return difference == 0;
  }

  CipherContext context_;
  unsigned char key_[32] = {};
  bool keyed_ = false;
};

// Up to this length the key stream is made from counter blocks through a
// keyed ECB context, which skips restarting a CTR context for every message.
// Beyond it the CTR context's own counter loop wins over the extra passes
// (counters, XOR, wipe): on x86-64 with AES-NI the two meet between 512 and
// 640 bytes (bench/crypto_bench.cc prints the sizes around it).
constexpr int kKeystreamLimit = 512;
static_assert(kKeystreamLimit % 16 == 0, "whole counter blocks");

uint64_t LoadBigEndian(const unsigned char* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof(value));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

void StoreBigEndian(uint64_t value, unsigned char* bytes) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  std::memcpy(bytes, &value, sizeof(value));
}

// A thread's two CTR contexts, made on its first call and freed when it
// exits: a keyed ECB context for the short messages' key stream and a CTR
// context for the rest.
struct ThreadCtrContexts {
  ThreadKeyedContext keystream;
  ThreadKeyedContext counter;
};

// The plain pointer is read first: it needs no first-use check, which a
// thread_local with a destructor pays for on every access. Once the thread's
// contexts are gone (a later thread-exit destructor ciphering something),
// calls fall back to contexts of their own.
thread_local ThreadCtrContexts* current_ctr_contexts = nullptr;
thread_local bool ctr_contexts_gone = false;

struct ThreadCtrContextsOwner {
  ~ThreadCtrContextsOwner() {
    current_ctr_contexts = nullptr;
    ctr_contexts_gone = true;
  }
  ThreadCtrContexts contexts;
};

ThreadCtrContexts* CtrContexts() {
  if (current_ctr_contexts != nullptr)
    return current_ctr_contexts;
  if (ctr_contexts_gone)
    return nullptr;
  thread_local ThreadCtrContextsOwner owner;
  current_ctr_contexts = &owner.contexts;
  return current_ctr_contexts;
}

int CtrByKeystream(ThreadKeyedContext& thread_context,
                   const unsigned char* in,
                   int len,
                   const unsigned char* key,
                   const unsigned char* iv,
                   unsigned char* out) {
  const EVP_CIPHER* ecb = internal::Aes256Ecb();
  EVP_CIPHER_CTX* context = ecb == nullptr ? nullptr : thread_context.Prepare(ecb, key, nullptr);
  if (context == nullptr) {
    thread_context.Drop();
    return -1;
  }
  // The whole 16-byte block is one big-endian counter, as in OpenSSL's CTR.
  // The counter blocks are enciphered in place into the key stream.
  const int blocks = (len + 15) / 16;
  unsigned char stream[kKeystreamLimit];
  uint64_t high = LoadBigEndian(iv);
  uint64_t low = LoadBigEndian(iv + 8);
  for (int b = 0; b < blocks; ++b) {
    StoreBigEndian(high, stream + 16 * b);
    StoreBigEndian(low, stream + 16 * b + 8);
    if (++low == 0)
      ++high;
  }
  int produced = 0;
  if (EVP_EncryptUpdate(context, stream, &produced, stream, 16 * blocks) != 1 ||
      produced != 16 * blocks) {
    OPENSSL_cleanse(stream, sizeof(stream));
    thread_context.Drop();
    return -1;
  }
  int i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, stream + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < len; ++i)
    out[i] = in[i] ^ stream[i];
  OPENSSL_cleanse(stream, static_cast<size_t>(produced));
  return len;
}

int Ctr(const unsigned char* in,
        int len,
        const unsigned char* key,
        const unsigned char* iv,
        unsigned char* out) {
  const EVP_CIPHER* cipher = internal::Aes256Ctr();
  if (cipher == nullptr || key == nullptr || iv == nullptr || len < 0 ||
      (len > 0 && (in == nullptr || out == nullptr))) {
    return -1;
  }
  if (len == 0)
    return 0;
  std::optional<ThreadCtrContexts> call_contexts;
  ThreadCtrContexts* kept = CtrContexts();
  ThreadCtrContexts& thread_contexts = kept != nullptr ? *kept : call_contexts.emplace();
  if (len <= kKeystreamLimit)
    return CtrByKeystream(thread_contexts.keystream, in, len, key, iv, out);
  ThreadKeyedContext& thread_context = thread_contexts.counter;
  EVP_CIPHER_CTX* context = thread_context.Prepare(cipher, key, iv);
  if (context == nullptr) {
    thread_context.Drop();
    return -1;
  }
  // CTR is a stream mode: the update writes every byte and a final step
  // would add none, so the next call's restart replaces it.
  int written = 0;
  if (EVP_EncryptUpdate(context, out, &written, in, len) != 1 || written != len) {
    thread_context.Drop();
    return -1;
  }
  return written;
}

}  // namespace

int EncryptCTR(const unsigned char* in,
               int len,
               const unsigned char* key,
               const unsigned char* iv,
               unsigned char* out) {
  return Ctr(in, len, key, iv, out);
}

int DecryptCTR(const unsigned char* in,
               int len,
               const unsigned char* key,
               const unsigned char* iv,
               unsigned char* out) {
  return Ctr(in, len, key, iv, out);
}

namespace {

constexpr unsigned kGcmTagLength = 16;

// Feeds [in, in + len) through updates of at most INT_MAX bytes each.
bool UpdateAll(EVP_CIPHER_CTX* context,
               const unsigned char* in,
               unsigned len,
               unsigned char* out,
               unsigned* written) {
  *written = 0;
  while (*written < len) {
    unsigned left = len - *written;
    int piece = left > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    int produced = 0;
    if (EVP_CipherUpdate(context, out + *written, &produced, in + *written, piece) != 1 ||
        produced != piece) {
      return false;
    }
    *written += static_cast<unsigned>(produced);
  }
  return true;
}

}  // namespace

int EncryptGCM(const unsigned char* in,
               unsigned len,
               const unsigned char* key,
               unsigned iv_len,
               const unsigned char* iv,
               unsigned char* out) {
  if (len > UINT_MAX - kGcmTagLength || len > static_cast<unsigned>(INT_MAX) - kGcmTagLength)
    return -3;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context)
    return -1;
  // The nonce is always the cipher's default 12 bytes at `iv`; stored data
  // was written that way whatever iv_len said.
  const EVP_CIPHER* cipher = internal::Aes256Gcm();
  if (cipher == nullptr || key == nullptr || iv == nullptr ||
      EVP_EncryptInit_ex2(context.get(), cipher, key, iv, nullptr) != 1) {
    return -2;
  }
  if (out == nullptr || (len > 0 && in == nullptr))
    return -3;
  unsigned written = 0;
  if (!UpdateAll(context.get(), in, len, out, &written))
    return -3;
  int final_length = 0;
  if (EVP_EncryptFinal_ex(context.get(), out + written, &final_length) != 1)
    return -4;
  written += static_cast<unsigned>(final_length);
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kGcmTagLength, out + written) != 1)
    return -6;
  return static_cast<int>(written + kGcmTagLength);
}

int DecryptGCM(const unsigned char* in,
               unsigned len,
               const unsigned char* key,
               unsigned iv_len,
               const unsigned char* iv,
               unsigned char* out) {
  if (len <= kGcmTagLength || in == nullptr)
    return -5;
  if (len - kGcmTagLength > static_cast<unsigned>(INT_MAX))
    return -3;
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context)
    return -1;
  const EVP_CIPHER* cipher = internal::Aes256Gcm();
  if (cipher == nullptr || key == nullptr || iv == nullptr ||
      EVP_DecryptInit_ex2(context.get(), cipher, key, iv, nullptr) != 1) {
    return -2;
  }
  if (out == nullptr)
    return -3;
  const unsigned cipher_length = len - kGcmTagLength;
  // Plaintext written before the tag is checked must not outlive a failure.
  auto fail = [&](int code) {
    OPENSSL_cleanse(out, cipher_length);
    return code;
  };
  unsigned written = 0;
  if (!UpdateAll(context.get(), in, cipher_length, out, &written))
    return fail(-3);
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kGcmTagLength,
                          const_cast<unsigned char*>(in + cipher_length)) != 1) {
    return fail(-6);
  }
  int final_length = 0;
  if (EVP_DecryptFinal_ex(context.get(), out + written, &final_length) <= 0)
    return fail(-5);
  return static_cast<int>(written) + final_length;
}

}  // namespace util::crypto
