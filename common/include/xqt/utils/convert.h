// Masking of sensitive texts before they are logged or printed, and
// lower-casing. Stateless; any thread may call these.
#ifndef XQT_UTILS_CONVERT_H_
#define XQT_UTILS_CONVERT_H_

#include <string>

#include "xqt/export.h"

namespace util::convert {

// `text` with the bytes between the first `head` and the last `tail` each
// replaced by '*', when it is at least head + tail bytes long; otherwise
// unchanged. Bytes are counted, not characters.
XQT_EXPORT std::string ConvertMask(const std::string& text, unsigned head, unsigned tail);

// Above 7 bytes: the first 3 and the last 4 bytes kept, the rest '*'.
// Shorter texts are returned unchanged.
XQT_EXPORT std::string ConvertPhoneMask(const std::string& text);

// The middle replaced by "***", keeping at each end 3 bytes (10 or more),
// 2 bytes (7 to 9) or 1 byte (4 to 6); 1 to 3 bytes give "***" and the last
// byte; the empty text stays empty.
XQT_EXPORT std::string ConvertSensitiveMask(const std::string& text);

// A copy with A-Z turned into a-z; every other byte unchanged (whatever the
// process locale). Null gives the empty text.
XQT_EXPORT std::string ToLower(const char* text);

}  // namespace util::convert

#endif  // XQT_UTILS_CONVERT_H_
