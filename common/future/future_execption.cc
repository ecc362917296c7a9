/*
 * Keeps a message for what(), which returns the string's own buffer, so that pointer must not be
 * used after the object is destroyed or assigned to.
 */
#include <string>
#include <utility>

#include "xqt/future.h"

namespace base::future {

FutureExecption::FutureExecption(std::string message) : message_(std::move(message)) {}
FutureExecption::FutureExecption(const FutureExecption& other) = default;
FutureExecption& FutureExecption::operator=(const FutureExecption& other) = default;
FutureExecption::~FutureExecption() = default;

const char* FutureExecption::what() const noexcept {
  return message_.c_str();
}

}  // namespace base::future
