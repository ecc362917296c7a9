// Conversions between wide text and locale or named character sets, through
// iconv and the standard conversion facets.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>

#include "xqt/utils/string_helpers.h"

namespace util::stringhelp {
namespace {

// glibc's name for the native wide-character encoding (UTF-32 here).
constexpr const char kWideCharset[] = "WCHAR_T";

class Iconv {
 public:
  Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Iconv() {
    if (valid())
      iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of [in, in + size) into `out`; false on any failure,
  // including a sequence cut off at the end.
  bool Convert(const char* in, size_t size, std::string& out) {
    char* source = const_cast<char*>(in);
    size_t left = size;
    out.resize(size * 2 + 16);
    size_t used = 0;
    while (true) {
      char* target = &out[used];
      size_t room = out.size() - used;
      size_t result = iconv(handle_, left ? &source : nullptr, &left, &target, &room);
      used = out.size() - room;
      if (result != static_cast<size_t>(-1)) {
        if (left == 0 && source != nullptr) {
          // Flush any shift state of stateful character sets.
          source = nullptr;
          continue;
        }
        break;
      }
      if (errno != E2BIG)
        return false;
      out.resize(out.size() * 2);
    }
    out.resize(used);
    return true;
  }

 private:
  iconv_t handle_;
};

}  // namespace

std::string UnicodeToCharset(const std::wstring& text, const char* charset) {
  if (charset == nullptr)
    return std::string();
  Iconv converter(charset, kWideCharset);
  std::string out;
  if (!converter.valid() || !converter.Convert(reinterpret_cast<const char*>(text.data()),
                                               text.size() * sizeof(wchar_t), out)) {
    return std::string();
  }
  return out;
}

std::wstring CharsetToUnicode(const std::string& text, const char* charset) {
  if (charset == nullptr)
    return std::wstring();
  Iconv converter(kWideCharset, charset);
  std::string bytes;
  if (!converter.valid() || !converter.Convert(text.data(), text.size(), bytes) ||
      bytes.size() % sizeof(wchar_t) != 0) {
    return std::wstring();
  }
  std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
  if (!bytes.empty())
    std::memcpy(&out[0], bytes.data(), bytes.size());
  return out;
}

std::string UnicodeToCp936(const std::wstring& text) {
  return UnicodeToCharset(text, "CP936");
}

std::wstring Cp936ToUnicode(const std::string& text) {
  return CharsetToUnicode(text, "CP936");
}

std::string UnicodeToLocale(const std::wstring& text) {
  // The user's default locale, as std::locale("") would build it; a locale
  // named by the environment that is not installed gives the empty text.
  locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0))
    return std::string();
  std::string charset = nl_langinfo_l(CODESET, user);
  freelocale(user);
  return UnicodeToCharset(text, charset.c_str());
}

std::wstring LocaleToUnicode(const std::string& text, std::locale locale) {
  try {
    using Facet = std::codecvt<wchar_t, char, std::mbstate_t>;
    const Facet& facet = std::use_facet<Facet>(locale);
    std::mbstate_t state{};
    // Every byte yields at most one wide character.
    std::wstring out(text.size() + 1, L'\0');
    const char* from_next = nullptr;
    wchar_t* to_next = nullptr;
    auto result = facet.in(state, text.data(), text.data() + text.size(), from_next, &out[0],
                           &out[0] + out.size(), to_next);
    if (result != std::codecvt_base::ok || from_next != text.data() + text.size())
      return std::wstring();
    out.resize(static_cast<size_t>(to_next - out.data()));
    return out;
  } catch (...) {
    return std::wstring();
  }
}

}  // namespace util::stringhelp
