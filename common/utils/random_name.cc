/*
 * Passes the byte count, narrowed to unsigned, to the crypto helper and returns its text
 * unchanged.
 */
#include "common/utils/random_name.h"

#include "xqt/utils/crypto.h"

namespace util::file::internal {

std::string RandomHexName(size_t bytes) {
  return util::crypto::RandomBytes(static_cast<unsigned>(bytes));
}

}  // namespace util::file::internal
