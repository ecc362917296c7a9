#include "xqt/future.h"

namespace base::future {

FutureClientBase::FutureClientBase() = default;
// The owner link is not copied: a copy is owned by whoever makes it.
FutureClientBase::FutureClientBase(const FutureClientBase& other) = default;
FutureClientBase& FutureClientBase::operator=(const FutureClientBase& other) = default;
FutureClientBase::~FutureClientBase() = default;

}  // namespace base::future
