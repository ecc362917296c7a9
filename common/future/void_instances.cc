// The void futures, made once here for every user of the library.
#include "xqt/future.h"

namespace base::future {
template class FutureClient<void>;
template class PromiseHandle<void>;
template class FutureBase<void>;
}  // namespace base::future
