// Random bytes and numbers from the system's cryptographic generator.
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <random>
#include <utility>

#include "common/utils/crypto_random_source.h"
#include "xqt/utils/crypto.h"

namespace util::crypto {
namespace internal {
namespace {

// Null means RAND_bytes. Atomic, so a test can swap the source while other threads draw bytes.
std::atomic<RandomSource> g_source{nullptr};

}  // namespace

RandomSource SetRandomSourceForTesting(RandomSource source) {
  return g_source.exchange(source);
}

}  // namespace internal

namespace {

// Fills the buffer in pieces because the generator takes an int count. On false the buffer may be
// partly written, so its content must not be used.
bool FillRandom(unsigned char* buffer, size_t count) {
  // Read once, so a whole request is served by the same source even if it is replaced meanwhile.
  internal::RandomSource source = internal::g_source.load();
  while (count > 0) {
    int piece = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    int result = source != nullptr ? source(buffer, piece) : RAND_bytes(buffer, piece);
    // RAND_bytes can report failure as 0 or as -1; comparing with 1 catches both.
    if (result != 1)
      return false;
    buffer += piece;
    count -= static_cast<size_t>(piece);
  }
  return true;
}

// Seed for the per-call engine: the operating system's random source.
uint32_t Seed() {
  try {
    std::random_device device;
    return device();
  } catch (...) {
    uint32_t seed = 0;
    FillRandom(reinterpret_cast<unsigned char*>(&seed), sizeof(seed));
    return seed;
  }
}

}  // namespace

// n counts random bytes, not characters: the hex text is 2 * n long. Failure gives an empty
// string, as n = 0 does.
std::string RandomBytes(unsigned n) {
  if (n == 0)
    return std::string();
  std::string bytes(n, '\0');
  if (!FillRandom(reinterpret_cast<unsigned char*>(&bytes[0]), n))
    return std::string();
  return EncodeHex(reinterpret_cast<const unsigned char*>(bytes.data()), n);
}

std::string Random() {
  uint32_t numbers[4];
  if (!FillRandom(reinterpret_cast<unsigned char*>(numbers), sizeof(numbers)))
    return std::string();
  // Four numbers of eight zero-padded digits make 32 characters, plus one for snprintf's
  // terminator.
  char text[33];
  std::snprintf(text, sizeof(text), "%08x%08x%08x%08x", numbers[0], numbers[1], numbers[2],
                numbers[3]);
  return std::string(text, 32);
}

// Returns 0 on failure, which callers cannot tell from a drawn 0.
uint64_t RandomNumber() {
  unsigned char bytes[8];
  if (!FillRandom(bytes, sizeof(bytes)))
    return 0;
  uint64_t value = 0;
  // Going from the last byte down leaves bytes[0] lowest, so the same bytes give the same number
  // on any host byte order.
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

int GenerateRandomInt(int a, int b) {
  std::mt19937 engine(Seed());
  if (static_cast<unsigned>(b) - static_cast<unsigned>(a) + 1u == 0u)
    return static_cast<int>(engine());
  // uniform_int_distribution requires its lower bound first.
  if (a > b)
    std::swap(a, b);
  return std::uniform_int_distribution<int>(a, b)(engine);
}

// A number from 0 to n - 1. For n = 0, where n - 1 would wrap, the engine's full 32-bit output is
// returned instead.
unsigned GenerateRandomIndex(unsigned n) {
  std::mt19937 engine(Seed());
  if (n == 0)
    return static_cast<unsigned>(engine());
  return std::uniform_int_distribution<unsigned>(0, n - 1)(engine);
}

}  // namespace util::crypto
