// MD5, SHA-256 and AES-256-CTR against raw OpenSSL EVP doing the same work
// per call in the same run: a context kept across calls (the digest side
// re-initialised per call, the cipher side keyed once and restarted from the
// IV per call), and for the digests the same lower-case hex string as the
// result. Then the sizes around the CTR key-stream crossover, and base64
// encoding against EVP_EncodeBlock. Figures are in MB/s (10^6 bytes per
// second); ours and EVP alternate in short rounds, each side reports its
// median round and the ratio is the median of the rounds' ratios, so load
// from other processes falls on both.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xqt/utils/crypto.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr double kRoundSeconds = 0.08;

size_t sink = 0;

// MB/s of `work` over `bytes` bytes per call, for about `seconds`.
template <typename Work>
double Throughput(size_t bytes, double seconds, Work& work) {
  for (int i = 0; i < 16; ++i)
    work();
  long calls = 0;
  auto start = Clock::now();
  std::chrono::duration<double> elapsed{};
  do {
    for (int i = 0; i < 16; ++i)
      work();
    calls += 16;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < seconds);
  return static_cast<double>(bytes) * static_cast<double>(calls) / elapsed.count() / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Ours, typename Peer>
void Row(size_t bytes, Ours ours, Peer peer) {
  // Large inputs need fewer calls for a steady figure.
  const double seconds = bytes >= (size_t{1} << 20) ? 2 * kRoundSeconds : kRoundSeconds;
  std::vector<double> mine, theirs;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      mine.push_back(Throughput(bytes, seconds, ours));
      theirs.push_back(Throughput(bytes, seconds, peer));
    } else {
      theirs.push_back(Throughput(bytes, seconds, peer));
      mine.push_back(Throughput(bytes, seconds, ours));
    }
  }
  // Each round's pair ran back to back under the same load: the ratio is
  // the median of the pairs' ratios.
  std::vector<double> ratios;
  for (size_t i = 0; i < mine.size(); ++i)
    ratios.push_back(mine[i] / theirs[i]);
  std::printf("  %8zu %14.1f %14.1f %8.2f\n", bytes, Median(mine), Median(theirs), Median(ratios));
}

void Header(const char* title) {
  std::printf("%s\n", title);
  std::printf("  %8s %14s %14s %8s\n", "bytes", "xqt MB/s", "EVP MB/s", "ratio");
}

const std::vector<size_t> kSizes = {16, 1024, 8192, size_t{1} << 20};

std::vector<unsigned char> Input(size_t size) {
  std::vector<unsigned char> buffer(size);
  for (size_t i = 0; i < size; ++i)
    buffer[i] = static_cast<unsigned char>(i * 131 + 7);
  return buffer;
}

// The baseline digest: one context for the run, hex by a table.
class EvpHexDigest {
 public:
  explicit EvpHexDigest(const char* name)
      : md_(EVP_MD_fetch(nullptr, name, nullptr)), context_(EVP_MD_CTX_new()) {}
  ~EvpHexDigest() {
    EVP_MD_CTX_free(context_);
    EVP_MD_free(md_);
  }

  std::string Hex(const void* data, size_t len) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_DigestInit_ex2(context_, md_, nullptr) != 1 ||
        EVP_DigestUpdate(context_, data, len) != 1 ||
        EVP_DigestFinal_ex(context_, digest, &digest_length) != 1) {
      return std::string();
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string out(2 * digest_length, '\0');
    for (unsigned i = 0; i < digest_length; ++i) {
      out[2 * i] = kDigits[digest[i] >> 4];
      out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* context_;
};

template <typename Ours>
void CompareDigest(const char* title, const char* name, Ours ours) {
  Header(title);
  EvpHexDigest evp(name);
  for (size_t size : kSizes) {
    std::vector<unsigned char> input = Input(size);
    Row(
        size, [&] { sink += ours(input.data(), static_cast<unsigned>(size)).size(); },
        [&] { sink += evp.Hex(input.data(), size).size(); });
  }
}

// The baseline CTR: keyed once, restarted from the IV per call.
class EvpCtr {
 public:
  EvpCtr(const unsigned char* key, const unsigned char* iv)
      : cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr)), context_(EVP_CIPHER_CTX_new()) {
    EVP_EncryptInit_ex2(context_, cipher_, key, iv, nullptr);
  }
  ~EvpCtr() {
    EVP_CIPHER_CTX_free(context_);
    EVP_CIPHER_free(cipher_);
  }

  int Apply(const unsigned char* in, int len, const unsigned char* iv, unsigned char* out) {
    int written = 0;
    if (EVP_EncryptInit_ex2(context_, nullptr, nullptr, iv, nullptr) != 1 ||
        EVP_EncryptUpdate(context_, out, &written, in, len) != 1) {
      return -1;
    }
    return written;
  }

 private:
  EVP_CIPHER* cipher_;
  EVP_CIPHER_CTX* context_;
};

void CompareCtr(const char* title, const std::vector<size_t>& sizes) {
  Header(title);
  unsigned char key[32] = {1, 2, 3};
  unsigned char iv[16] = {4, 5, 6};
  EvpCtr evp(key, iv);
  for (size_t size : sizes) {
    std::vector<unsigned char> input = Input(size);
    std::vector<unsigned char> out(size);
    const int len = static_cast<int>(size);
    Row(
        size,
        [&] {
          sink +=
              static_cast<size_t>(util::crypto::EncryptCTR(input.data(), len, key, iv, out.data()));
        },
        [&] { sink += static_cast<size_t>(evp.Apply(input.data(), len, iv, out.data())); });
  }
}

void CompareBase64() {
  Header("base64 encoding (against EVP_EncodeBlock)");
  for (size_t size : {size_t{48}, size_t{1024}, size_t{16384}, size_t{1} << 20}) {
    std::string input(size, '\0');
    for (size_t i = 0; i < size; ++i)
      input[i] = static_cast<char>(i * 131 + 7);
    std::vector<unsigned char> out(size / 3 * 4 + 8);
    Row(
        size, [&] { sink += util::crypto::Encode64(input).size(); },
        [&] {
          // A result string as well, so both sides hand back the same thing.
          int written =
              EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(input.data()),
                              static_cast<int>(size));
          std::string text(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written));
          sink += text.size();
        });
  }
}

}  // namespace

int main() {
  CompareDigest("MD5 (hex result)", "MD5", [](const unsigned char* data, unsigned len) {
    return util::crypto::Md5(reinterpret_cast<const char*>(data), len);
  });
  CompareDigest("SHA-256 (hex result)", "SHA2-256", [](const unsigned char* data, unsigned len) {
    return util::crypto::Sha256(data, len);
  });
  CompareCtr("AES-256-CTR", kSizes);
  CompareCtr("AES-256-CTR around the key-stream crossover",
             {256, 384, 448, 512, 528, 576, 640, 768});
  CompareBase64();
  if (sink == 0)
    std::printf("(no output)\n");
  return 0;
}
