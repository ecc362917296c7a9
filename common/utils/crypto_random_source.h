// The byte source behind the random functions, replaceable by tests so that
// a failing generator can be shown.
#ifndef COMMON_UTILS_CRYPTO_RANDOM_SOURCE_H_
#define COMMON_UTILS_CRYPTO_RANDOM_SOURCE_H_

namespace util::crypto::internal {

// Same contract as OpenSSL's RAND_bytes: 1 on success.
using RandomSource = int (*)(unsigned char* buffer, int count);

// Installs `source` (null restores RAND_bytes); returns the previous one.
RandomSource SetRandomSourceForTesting(RandomSource source);

}  // namespace util::crypto::internal

#endif  // COMMON_UTILS_CRYPTO_RANDOM_SOURCE_H_
