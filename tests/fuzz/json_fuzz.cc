// Parse and print round trips over random bytes: whatever parses prints, and
// what it prints parses back to a value that prints the same. Access of every
// kind on the parsed value must not crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <jansson.h>

#include "xqt/json/json_value.h"

namespace {

// Walks the value through every accessor, to bounded depth.
size_t Touch(const base::json::JsonValue& value, int depth) {
  size_t seen = value.AsString().size() + static_cast<size_t>(value.AsInteger() & 1) +
                (value.AsReal() > 0) + value.AsBoolean() + value.IsNull();
  if (depth > 32)
    return seen;
  for (unsigned i = 0; i < value.Size(); ++i)
    seen += Touch(value[i], depth + 1);
  for (auto it = value.begin(); it != value.end(); ++it) {
    seen += std::string(it.first()).size();
    seen += value.Contain(it.first());
    seen += Touch(it.second(), depth + 1);
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte picks the decoding flags; the rest is the text.
  static const unsigned kFlags[] = {0,
                                    JSON_DECODE_ANY,
                                    JSON_DECODE_ANY | JSON_ALLOW_NUL,
                                    JSON_REJECT_DUPLICATES,
                                    JSON_DISABLE_EOF_CHECK,
                                    JSON_DECODE_INT_AS_REAL | JSON_DECODE_ANY};
  const unsigned flags = kFlags[data[0] % (sizeof kFlags / sizeof kFlags[0])];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const unsigned len = static_cast<unsigned>(size - 1);

  base::json::JsonValue value;
  if (value.ParseFromJson(text, len, flags) != base::json::JsonValue::kSuccess) {
    if (value.type() != base::json::JsonType::kNone || !value.ToStyledString().empty())
      std::abort();
    return 0;
  }
  volatile size_t seen = Touch(value, 0);
  (void)seen;

  const std::string printed = value.ToStyledString();
  if (printed.empty())
    std::abort();
  base::json::JsonValue again;
  if (again.ParseFromJson(printed.data(), static_cast<unsigned>(printed.size()),
                          JSON_DECODE_ANY | JSON_ALLOW_NUL) != base::json::JsonValue::kSuccess)
    std::abort();
  if (again.type() != value.type() || again.ToStyledString() != printed)
    std::abort();

  // Copies share: building through a copy shows in the source.
  base::json::JsonValue copy = value;
  if (value.IsObject()) {
    copy.SetJsonObject("\x01fuzz", base::json::JsonValue(1));
    if (!value.Contain("\x01fuzz"))
      std::abort();
  } else if (value.IsArray()) {
    unsigned before = value.Size();
    copy.AddaJsonObject(base::json::JsonValue());
    if (value.Size() != before + 1)
      std::abort();
  }
  return 0;
}
