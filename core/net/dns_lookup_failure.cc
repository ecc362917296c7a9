/*
 * Answers lookups that cannot start, so that the requester still hears a failure through its
 * normal callback. The refusal helper logs and then hands the request to FailLookup, which uses
 * the request's own looper, not the missing one it was asked about.
 */
#include "core/net/dns_lookup_failure.h"

#include <uv.h>

#include "xqt/log/logging.h"
#include "xqt/net/connection_types.h"

namespace base::net {

void FailLookup(const std::shared_ptr<DnsRequest>& request) {
  std::shared_ptr<base::threading::Looper> looper = request->GetLooper();
  if (!looper) {
    XQT_LOG(1) << "dns request without looper cannot be answered: " << request->GetHost() << " ["
               << request->GetTag() << "]";
    return;
  }
  looper->Execute([request] {
    DnsResult result;
    result.error = kConnDnsFailed;
    result.detail_error = TranslateUVDetailErr(UV_EINVAL);
    // The callback stays installed (false), and the captured request lives until this task has
    // run.
    request->NotifyResponse(result, false);
  });
}

bool RefuseLookupWithoutLooper(const std::shared_ptr<base::threading::Looper>& looper,
                               const std::shared_ptr<DnsRequest>& request,
                               const char* who) {
  if (looper)
    return false;
  XQT_LOG(1) << who << " asked without a looper: " << request->GetHost() << " ["
             << request->GetTag() << "]";
  FailLookup(request);
  return true;
}

}  // namespace base::net
