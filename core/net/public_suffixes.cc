#include "core/net/public_suffixes.h"

#include <libpsl.h>

#include "xqt/log/logging.h"

namespace base::net {

namespace {

// Made once and never freed: cookie stores run until the process ends.
const psl_ctx_t* List() {
  static const psl_ctx_t* const list = []() -> const psl_ctx_t* {
    if (psl_ctx_t* loaded = psl_load_file(XQT_PUBLIC_SUFFIX_LIST))
      return loaded;
    const psl_ctx_t* builtin = psl_builtin();
    XQT_LOG(3) << "public suffix list " << XQT_PUBLIC_SUFFIX_LIST << " not readable; "
               << (builtin ? "libpsl's own list serves" : "only one-label domains are refused");
    return builtin;
  }();
  return list;
}

}  // namespace

bool IsPublicSuffix(const std::string& domain) {
  if (domain.empty())
    return false;
  const psl_ctx_t* list = List();
  if (!list)
    return domain.find('.') == std::string::npos;
  // The list's implicit "*" rule makes any unlisted top-level name one too.
  return psl_is_public_suffix(list, domain.c_str()) != 0;
}

}  // namespace base::net
