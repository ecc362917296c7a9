// Small text functions: trimming, splitting, joining, replacing, prefix and
// equality tests, conversions between UTF-8, wide text and legacy code pages,
// and a locale-aware comparison.
//
// Wide text (std::wstring) holds one code point per character. Every
// conversion answers text it cannot convert with the empty text and never
// throws. All functions are stateless and may be called from any thread.
#ifndef XQT_UTILS_STRING_HELPERS_H_
#define XQT_UTILS_STRING_HELPERS_H_

#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace util::stringhelp {

// UTF-8 to wide text, one code point per wide character. Malformed,
// overlong, surrogate or out-of-range (above U+10FFFF) input gives the empty
// text. Thread-safe.
XQT_EXPORT std::wstring StringToWString(const std::string& utf8);

// Wide text to UTF-8; a character that is no Unicode scalar value gives the
// empty text. Thread-safe.
XQT_EXPORT std::string UnicodeToUtf8(const std::wstring& wide);

// One wide character to UTF-8; empty when it is no Unicode scalar value.
XQT_EXPORT std::string UnicodeToUtf8(wchar_t ch);

// True when `text` is well-formed UTF-8.
XQT_EXPORT bool IsValidUtf8(const std::string& text);

// Appends the bytes of `text` to `buffer`; false, with nothing appended, when
// `buffer` is null or `text` is empty.
XQT_EXPORT bool AppendBufferString(std::vector<uint8_t>* buffer, const std::string& text);

// Byte-wise equality of two zero-terminated texts. Two nulls are equal; a
// null and a text are not.
XQT_EXPORT bool Equals(const char* a, const char* b);

// False for the empty text; else whether every byte is one of space, tab,
// line feed, vertical tab, form feed or carriage return (the classic
// locale's white space, whatever locale the process has set).
XQT_EXPORT bool IsPureSpace(const std::string& text);

// The items in order with `separator` between neighbours; empty for none.
XQT_EXPORT std::string Join(const std::vector<std::string>& items, const std::string& separator);

// Remove leading / trailing / both space characters (0x20 only), in place.
XQT_EXPORT void LeftTrim(std::string& text);
XQT_EXPORT void RightTrim(std::string& text);
XQT_EXPORT void Trim(std::string& text);

// Replaces every occurrence of `from`, left to right; text produced by a
// replacement is not searched again. An empty `from` changes nothing.
XQT_EXPORT void ReplaceAll(std::string& text, const std::string& from, const std::string& to);

// Pieces of `text` between occurrences of `separator`. Empty pieces are kept,
// except that a separator at the very end adds none. An empty text or an
// empty separator gives no pieces.
XQT_EXPORT std::vector<std::string> Split(const std::string& text, const std::string& separator);

// True for an empty prefix; else whether `text` begins with `prefix`.
XQT_EXPORT bool StartsWith(const std::string& text, const std::string& prefix);

// Wide text to the character set of the user's default locale (the
// environment's LC_ALL / LC_CTYPE / LANG). Empty when that locale does not
// exist, or a character has no mapping in it.
XQT_EXPORT std::string UnicodeToLocale(const std::wstring& text);

// Text in the character set of `locale` to wide text, through the locale's
// wide conversion facet; empty on any failure.
XQT_EXPORT std::wstring LocaleToUnicode(const std::string& text, std::locale locale);

// Conversions through iconv to and from a named character set ("CP936",
// "ISO-8859-1", ...). Empty when the set is unknown or the text does not
// convert completely.
XQT_EXPORT std::string UnicodeToCharset(const std::wstring& text, const char* charset);
XQT_EXPORT std::wstring CharsetToUnicode(const std::string& text, const char* charset);

// Code page 936 (simplified Chinese, a superset of GB2312), as in zip entry
// names written by MS-DOS hosts.
XQT_EXPORT std::string UnicodeToCp936(const std::wstring& text);
XQT_EXPORT std::wstring Cp936ToUnicode(const std::string& text);

// Less-than of two UTF-8 texts by the collation of the user's default
// locale, ignoring case. Text that is not UTF-8 compares as the empty text.
// A strict weak order, so it may be given to std::sort.
XQT_EXPORT bool CompareLocalizedString(const std::string& lhs, const std::string& rhs);

}  // namespace util::stringhelp

namespace base {

// `value` as text; a non-zero `width` pads shorter texts on the left with
// '0' (longer texts are not cut).
template <typename T>
std::string ToStringWithWidth(const T& value, int width) {
  std::ostringstream stream;
  if (width != 0) {
    stream.width(width);
    stream.fill('0');
  }
  stream << value;
  return stream.str();
}

}  // namespace base

#endif  // XQT_UTILS_STRING_HELPERS_H_
