/*
 * Gives the executor's destructor its single definition, outside the header.
 */
#include "xqt/base/runnable_executor.h"

namespace base {

RunnableExecutor::~RunnableExecutor() = default;

}  // namespace base
