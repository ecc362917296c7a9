// clang-format off
#include "platform/futex.h"
#include "xqt/log/logging.h"
#include <sys/syscall.h>
