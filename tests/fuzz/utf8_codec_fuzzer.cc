// The UTF-8 codec on arbitrary bytes: it accepts exactly what it calls
// valid, and what it accepts round-trips byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xqt/utils/string_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace sh = util::stringhelp;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = sh::StringToWString(text);
  const bool valid = sh::IsValidUtf8(text);
  if (valid != (!wide.empty() || text.empty()))
    std::abort();
  if (valid && sh::UnicodeToUtf8(wide) != text)
    std::abort();
  for (wchar_t c : wide) {
    if (static_cast<uint32_t>(c) > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      std::abort();
  }
  // The same bytes read as wide characters (4 at a time) must either encode
  // and decode back, or be refused as a whole.
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (!raw.empty())
    std::memcpy(&raw[0], data, raw.size() * sizeof(wchar_t));
  const std::string encoded = sh::UnicodeToUtf8(raw);
  if (!encoded.empty() && sh::StringToWString(encoded) != raw)
    std::abort();
  return 0;
}
