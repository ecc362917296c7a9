/*
 * Turns a Variant into readable text, for a returned string or for stdout, and flattens a map
 * variant into string pairs. The text functions write a header with the value's address into a
 * string stream, then hand that stream to a VariantWriter, which recurses through arrays and maps
 * from level 0. Two flags go down with the recursion and choose how strings are printed; map keys
 * decide them, and the caller's key set can also drop entries.
 */
#include "xqt/variant/variant_to_string.h"

#include <cstdint>
#include <cstdio>
#include <ios>
#include <sstream>

#include "xqt/utils/convert.h"
#include "xqt/utils/string_helpers.h"

namespace base::variant {

namespace {

// Keys whose texts are always partly masked. Matched in any letter case: a
// "Password" key holds a password as much as "password" does.
bool IsSensitiveKey(const std::string& key) {
  std::string lower = util::convert::ToLower(key.c_str());
  return lower == "auth_token" || lower == "passwd" || lower == "password" || lower == "token";
}

}  // namespace

// Writes the body of a value: one line per scalar, containers one element per
// line indented by one space per level.
class VariantWriter {
 public:
  // Only references to the stream and the key set are kept, so both must outlive the writer.
  VariantWriter(std::ostream& out, const std::set<std::string>& keys, bool leave_out)
      : out_(out), keys_(keys), leave_out_(leave_out) {}

  void Write(const Variant& value, unsigned level, bool sensitive, bool mask_all) {
    switch (value.type_) {
      case VariantType::Null:
        out_ << "null\n";
        break;
      case VariantType::Boolean:
        out_ << (value.value_.flag ? "true" : "false") << '\n';
        break;
      case VariantType::String:
        WriteText(value.ValueStr(), sensitive, mask_all);
        break;
      case VariantType::WString:
        out_ << 'L';
        WriteText(util::stringhelp::UnicodeToUtf8(value.ValueWStr()), sensitive, mask_all);
        break;
      case VariantType::Int32:
      case VariantType::Uint32:
      case VariantType::Integer:
      case VariantType::Uint64:
        out_ << static_cast<long long>(value.value_.integer) << "ll\n";
        break;
      case VariantType::Double:
        out_ << value.value_.number << "d\n";
        break;
      case VariantType::Ptr:
        // std::hex sticks to the stream, so std::dec must follow, or later sizes, indexes and
        // integers would print in hex.
        out_ << "0x" << std::hex << reinterpret_cast<uintptr_t>(value.value_.address) << std::dec
             << '\n';
        break;
      case VariantType::AnyShared:
        out_ << "shared:0x" << std::hex << reinterpret_cast<uintptr_t>(value.value_.any->get())
             << std::dec << '\n';
        break;
      case VariantType::Array: {
        const Variant::Array& elements = value.ValueArray();
        out_ << "array.len:" << elements.size() << " => [\n";
        for (size_t i = 0; i < elements.size(); ++i) {
          Indent(level + 1);
          out_ << i << ": ";
          // Elements take over the array's flags, so strings listed directly under a "password"
          // key are masked like a single one.
          Write(elements[i], level + 1, sensitive, mask_all);
        }
        out_ << "]\n";
        break;
      }
      case VariantType::Map: {
        const Variant::Map& entries = value.ValueMap();
        out_ << "map.size:" << entries.size() << " => {\n";
        for (const auto& entry : entries) {
          bool listed = keys_.count(entry.first) != 0;
          // A dropped entry still counts in the size printed above: three entries with one listed
          // give "map.size:3" and two entries.
          if (listed && leave_out_)
            continue;
          Indent(level + 1);
          out_ << '\'' << entry.first << "': ";
          // A listed key sets both flags, a built-in sensitive key only the first.
          Write(entry.second, level + 1, listed || IsSensitiveKey(entry.first), listed);
        }
        out_ << "}\n";
        break;
      }
    }
  }

 private:
  void WriteText(const std::string& text, bool sensitive, bool mask_all) {
    out_ << '"';
    // Tested first, so a key that is both listed and sensitive, such as a listed "token", gets the
    // mask for listed keys.
    if (mask_all)
      out_ << util::convert::ConvertMask(text, 0, 0);
    else if (sensitive)
      out_ << util::convert::ConvertSensitiveMask(text);
    else
      out_ << text;
    out_ << "\"\n";
  }

  void Indent(unsigned level) {
    for (unsigned i = 0; i < level; ++i)
      out_ << ' ';
  }

  std::ostream& out_;
  const std::set<std::string>& keys_;
  bool leave_out_;
};

std::string VariantToString(const Variant* value) {
  static const std::set<std::string> kNoKeys;
  return VariantToStringWithout(value, kNoKeys, false);
}

std::string VariantToStringWithout(const Variant* value,
                                   const std::set<std::string>& keys,
                                   bool leave_out) {
  // A null pointer gives bare "null", with neither header nor line break; a Variant of type Null
  // gets both.
  if (!value)
    return "null";
  std::ostringstream out;
  // The type number is in hex as well, so type 10 would show as "a"; decimal is restored before
  // the body.
  out << "Variant[" << std::hex << reinterpret_cast<uintptr_t>(value) << ", "
      << static_cast<uint32_t>(value->type()) << "]:" << std::dec;
  VariantWriter(out, keys, leave_out).Write(*value, 0, false, false);
  return out.str();
}

void DumpVariant(const Variant& value) {
  static const std::set<std::string> kNoKeys;
  std::ostringstream out;
  out << "DumpVaraint[" << std::hex << reinterpret_cast<uintptr_t>(&value) << "]:\n" << std::dec;
  VariantWriter(out, kNoKeys, false).Write(value, 0, false, false);
  out << '\n';
  // The text goes in as an argument, so a percent sign inside a value is not read as a format.
  std::printf("%s", out.str().c_str());
  std::fflush(stdout);
}

// Anything but a map gives an empty result, and nested values are reduced to whatever AsCStr
// returns for them.
std::map<std::string, std::string> VariantToStdMap(const Variant& value) {
  std::map<std::string, std::string> flat;
  if (!value.IsMap())
    return flat;
  for (const auto& entry : value.AsMap())
    flat[entry.first] = entry.second.AsCStr();
  return flat;
}

}  // namespace base::variant
