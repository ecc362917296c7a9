// The router's futures, made once here for every user of the library.
#include <memory>

#include "xqt/datarouter/data_router.h"
#include "xqt/future.h"

namespace base::future {
template class FutureClient<std::shared_ptr<base::datarouter::DataRouter::RspPacket>>;
template class PromiseHandle<std::shared_ptr<base::datarouter::DataRouter::RspPacket>>;
template class PromiseBase<std::shared_ptr<base::datarouter::DataRouter::RspPacket>>;
template class FutureBase<std::shared_ptr<base::datarouter::DataRouter::RspPacket>>;
}  // namespace base::future
