// Query-string building and the trusted-host test of URLs. Any thread may
// call these.
#ifndef XQT_UTILS_URL_HELPERS_H_
#define XQT_UTILS_URL_HELPERS_H_

#include <string>
#include <vector>

#include "xqt/export.h"

namespace util::url {

// "&key=value" for position -1, "key=value&" for 1, "key=value" otherwise;
// empty when key or value is empty. Nothing is escaped.
XQT_EXPORT std::string MakeQueryParam(const std::string& key,
                                      const std::string& value,
                                      int position);

// The separator `query` needs after `url` ("?", "&" or nothing) followed by
// `query`, without `url` itself; empty when either is empty.
XQT_EXPORT std::string AppendQueryParams(const std::string& url, const std::string& query);
XQT_EXPORT std::string AppendQueryParams(const std::string& url,
                                         const std::string& key,
                                         const std::string& value);

// True when `url` parses as an http or https URL whose host lies strictly
// below one of the trusted host suffixes (each written with its leading dot,
// compared byte for byte, case-sensitive). Only the parsed host is looked at.
XQT_EXPORT bool IsLegalUrl(const std::string& url);

// The trusted host suffixes. They start as the build's
// XQT_TRUSTED_HOST_SUFFIXES list (empty unless configured) and may be
// replaced at any time.
XQT_EXPORT void SetTrustedHostSuffixes(const std::vector<std::string>& suffixes);
XQT_EXPORT std::vector<std::string> GetTrustedHostSuffixes();

}  // namespace util::url

#endif  // XQT_UTILS_URL_HELPERS_H_
