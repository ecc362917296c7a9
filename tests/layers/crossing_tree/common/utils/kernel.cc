// clang-format off
// A comment with [brackets; and a semicolon
#include <unistd.h>
#  include <linux/futex.h>
#include <sys/file.h>  // trailing [comment;
#include "core/net/url_impl.h"
#include "xqt/threading/thread.h"
#include <sys/stat.h>
#include "platform/futex.h"
