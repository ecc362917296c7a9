// The text form of a Variant, for logs and debugging.
#ifndef XQT_VARIANT_VARIANT_TO_STRING_H_
#define XQT_VARIANT_VARIANT_TO_STRING_H_

#include <map>
#include <set>
#include <string>

#include "xqt/export.h"
#include "xqt/variant/variant.h"

namespace base::variant {

// "Variant[<address>, <kind>]:" (both lower-case hexadecimal) followed by
// the value: scalars on one line, containers one element per line indented
// by one space per level. Texts under the keys "token", "passwd", "password"
// and "auth_token" (in any letter case) are partly masked. "null" for a null
// pointer. Only reads the value; any thread may call it while nobody writes.
XQT_EXPORT std::string VariantToString(const Variant* value);

// The same, with the texts under any map key of `keys` masked entirely, or,
// when `leave_out` is set, those entries omitted (the size line still
// counts them).
XQT_EXPORT std::string VariantToStringWithout(const Variant* value,
                                              const std::set<std::string>& keys,
                                              bool leave_out);

// Prints "DumpVaraint[<address>]:", a line break, the value and a line break
// to the standard output.
XQT_EXPORT void DumpVariant(const Variant& value);

// For a Map: every key mapped to AsCStr() of its value (a non-text value
// gives the empty text, with AsCStr's mismatch line); empty for other kinds.
XQT_EXPORT std::map<std::string, std::string> VariantToStdMap(const Variant& value);

}  // namespace base::variant

#endif  // XQT_VARIANT_VARIANT_TO_STRING_H_
