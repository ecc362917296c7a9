// clang-format off
#include "platform/futex.h"
#include <unistd.h>
#include "common/utils/ip_literal.h"
#include <xqt/log/logging.h>
