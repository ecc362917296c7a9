/*
 * Round-trips text between wide characters and UTF-8 and checks that the decoder, the encoder and
 * the validator agree on malformed input. Bad input is answered with an empty string, not an
 * exception or partial text.
 */
#include "xqt/utils/string_helpers.h"

#include <gtest/gtest.h>

namespace {

using util::stringhelp::IsValidUtf8;
using util::stringhelp::StringToWString;
using util::stringhelp::UnicodeToUtf8;

TEST(Utf8CodecTest, RoundTripsEveryLength) {
  // One character for each UTF-8 length, 1 to 4 bytes, so utf8 holds 10 bytes. The last needs a
  // 32-bit wchar_t.
  std::wstring wide = {L'a', static_cast<wchar_t>(0xE9), static_cast<wchar_t>(0x4E2D),
                       static_cast<wchar_t>(0x1F600)};
  std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(UnicodeToUtf8(wide), utf8);
  EXPECT_EQ(StringToWString(utf8), wide);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(StringToWString(""), L"");
}

TEST(Utf8CodecTest, MalformedInputGivesEmptyText) {
  const char* bad[] = {
      "\xC3\x28",          // bad continuation
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "ab\xE4\xB8",        // truncated
      "\xFF",
  };
  for (const char* text : bad) {
    // No valid prefix survives: "ab" before the truncated sequence is dropped too.
    EXPECT_EQ(StringToWString(text), L"") << text;
    EXPECT_FALSE(IsValidUtf8(text));
  }
  EXPECT_EQ(UnicodeToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
  EXPECT_EQ(UnicodeToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "");
}

}  // namespace
