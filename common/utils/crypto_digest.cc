// Digests (OpenSSL EVP), CRC-32 (zlib) and the 64-bit string hash.
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <optional>

#include "xqt/utils/crypto.h"

namespace util::crypto {
namespace {

enum DigestKind { kMd5, kSha256, kDigestKinds };

// The named digest of the default library context, fetched once per
// process; null when the provider lacks it.
const EVP_MD* Digest(DigestKind kind) {
  static const EVP_MD* const digests[kDigestKinds] = {
      EVP_MD_fetch(nullptr, "MD5", nullptr),
      EVP_MD_fetch(nullptr, "SHA2-256", nullptr),
  };
  return digests[kind];
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// Each thread keeps one context per digest, started afresh by every call:
// a new context per call (what EVP_Digest makes) costs more than digesting
// a short message. The contexts go with the thread.
class ThreadDigestContexts {
 public:
  // The context for `kind`, initialised for a new message; null on failure.
  EVP_MD_CTX* Start(DigestKind kind) {
    const EVP_MD* md = Digest(kind);
    if (md == nullptr)
      return nullptr;
    DigestContext& context = contexts_[kind];
    if (!context) {
      context.reset(EVP_MD_CTX_new());
      if (!context)
        return nullptr;
    }
    if (EVP_DigestInit_ex2(context.get(), md, nullptr) != 1) {
      context.reset();
      return nullptr;
    }
    return context.get();
  }

  // After a failure the context's state is unknown: start from scratch.
  void Drop(DigestKind kind) { contexts_[kind].reset(); }

 private:
  DigestContext contexts_[kDigestKinds];
};

// The calling thread's contexts. The plain pointer is read first: it needs
// no first-use check, which a thread_local with a destructor pays for on
// every access. Once the thread's contexts are gone (a later thread-exit
// destructor digesting something), calls fall back to a context of their
// own instead of touching the freed one.
thread_local ThreadDigestContexts* current_thread_contexts = nullptr;
thread_local bool thread_contexts_gone = false;

struct ThreadDigestContextsOwner {
  ~ThreadDigestContextsOwner() {
    current_thread_contexts = nullptr;
    thread_contexts_gone = true;
  }
  ThreadDigestContexts contexts;
};

ThreadDigestContexts* ThreadContexts() {
  if (current_thread_contexts != nullptr)
    return current_thread_contexts;
  if (thread_contexts_gone)
    return nullptr;
  thread_local ThreadDigestContextsOwner owner;
  current_thread_contexts = &owner.contexts;
  return current_thread_contexts;
}

// Digest of the given parts in order, as lower-case hex; empty on failure.
std::string HexDigest(DigestKind kind,
                      const void* first,
                      size_t first_length,
                      const void* second,
                      size_t second_length) {
  if ((first == nullptr && first_length != 0) || (second == nullptr && second_length != 0))
    return std::string();
  std::optional<ThreadDigestContexts> call_contexts;
  ThreadDigestContexts* kept = ThreadContexts();
  ThreadDigestContexts& thread_contexts = kept != nullptr ? *kept : call_contexts.emplace();
  EVP_MD_CTX* context = thread_contexts.Start(kind);
  if (context == nullptr)
    return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_DigestUpdate(context, first, first_length) != 1 ||
      (second_length != 0 && EVP_DigestUpdate(context, second, second_length) != 1) ||
      EVP_DigestFinal_ex(context, digest, &digest_length) != 1) {
    thread_contexts.Drop(kind);
    return std::string();
  }
  return EncodeHex(digest, digest_length);
}

}  // namespace

std::string Md5(const char* data, unsigned len) {
  return HexDigest(kMd5, data, len, nullptr, 0);
}

std::string Sha256(const void* data, unsigned len) {
  return HexDigest(kSha256, data, len, nullptr, 0);
}

std::string Sha256WithSalt(const void* data, unsigned len, const void* salt, unsigned salt_len) {
  return HexDigest(kSha256, data, len, salt, salt_len);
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
