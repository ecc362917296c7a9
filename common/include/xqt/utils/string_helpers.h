// Text conversions between UTF-8 and wide text.
#ifndef XQT_UTILS_STRING_HELPERS_H_
#define XQT_UTILS_STRING_HELPERS_H_

#include <string>

#include "xqt/export.h"

namespace util::stringhelp {

// UTF-8 to wide text, one code point per wide character. Malformed,
// overlong, surrogate or out-of-range (above U+10FFFF) input gives the empty
// text. Thread-safe.
XQT_EXPORT std::wstring StringToWString(const std::string& utf8);

// Wide text to UTF-8; a character that is no Unicode scalar value gives the
// empty text. Thread-safe.
XQT_EXPORT std::string UnicodeToUtf8(const std::wstring& wide);

// True when `text` is well-formed UTF-8.
XQT_EXPORT bool IsValidUtf8(const std::string& text);

}  // namespace util::stringhelp

#endif  // XQT_UTILS_STRING_HELPERS_H_
