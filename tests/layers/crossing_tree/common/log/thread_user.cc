// clang-format off
#include "xqt/log/logging.h"
#include "xqt/threading/thread.h"
#include <sys/stat.h>
