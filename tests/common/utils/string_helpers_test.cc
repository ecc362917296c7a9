/*
 * Checks the string helpers, mostly with tables whose rows are the edge cases: empty text, empty
 * separators, null pointers, embedded zero bytes and malformed encodings. The conversion tests go
 * both ways between wide text and a named charset or locale, and expect an empty result where a
 * text cannot be converted. Some of them set LC_ALL for the whole process, so their order and
 * their own settings matter.
 */
#include "xqt/utils/string_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace sh = util::stringhelp;
using Pieces = std::vector<std::string>;

TEST(StringHelpersTest, SplitTable) {
  struct Case {
    const char* text;
    const char* separator;
    // Empty pieces are kept except one at the very end: "a," gives one piece, and "," gives the
    // empty piece before the separator but not the one after it. An empty separator gives no
    // pieces at all.
    Pieces pieces;
  } cases[] = {
      {"a,b", ",", {"a", "b"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"a,", ",", {"a"}},
      {"a,b,", ",", {"a", "b"}},
      {",", ",", {""}},
      {"", ",", {}},
      {"abc", "", {}},
      {"abc", ",", {"abc"}},
      {"a::b::::c", "::", {"a", "b", "", "c"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sh::Split(c.text, c.separator), c.pieces) << c.text << " / " << c.separator;
}

TEST(StringHelpersTest, JoinTable) {
  EXPECT_EQ(sh::Join({}, ","), "");
  EXPECT_EQ(sh::Join({"a"}, ","), "a");
  EXPECT_EQ(sh::Join({"a", "", "b"}, ", "), "a, , b");
  // Join undoes Split when no piece is dropped.
  EXPECT_EQ(sh::Join(sh::Split("x,,y,z", ","), ","), "x,,y,z");
}

TEST(StringHelpersTest, TrimRemovesSpacesOnly) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"\t x", "\t x", "\t x", "\t x"},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"x\n ", "x\n ", "x\n", "x\n"},
  };
  for (const auto& c : cases) {
    // The trim functions change their argument, so each one gets its own copy.
    std::string left = c.text, right = c.text, both = c.text;
    sh::LeftTrim(left);
    sh::RightTrim(right);
    sh::Trim(both);
    EXPECT_EQ(left, c.left) << '"' << c.text << '"';
    EXPECT_EQ(right, c.right) << '"' << c.text << '"';
    EXPECT_EQ(both, c.both) << '"' << c.text << '"';
  }
}

TEST(StringHelpersTest, ReplaceAllDoesNotRescanInsertedText) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    // In "aaa" the first "aa" becomes "b" and the search goes on behind it, where a single "a" is
    // left: "ba". Replacing "a" by "aa" would never end if inserted text were searched again.
    const char* result;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},        {"aaa", "a", "aa", "aaaaaa"}, {"abc", "", "x", "abc"},
      {"abcabc", "bc", "", "aa"},      {"xyz", "q", "r", "xyz"},     {"", "a", "b", ""},
      {"a.b.c", ".", "::", "a::b::c"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    sh::ReplaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.result) << c.text << " " << c.from << "->" << c.to;
  }
}

TEST(StringHelpersTest, PrefixAndSpaceTests) {
  EXPECT_FALSE(sh::StartsWith("ab", "abc"));
  EXPECT_TRUE(sh::StartsWith("abc", ""));
  EXPECT_TRUE(sh::StartsWith("abc", "ab"));
  EXPECT_FALSE(sh::StartsWith("abc", "b"));

  EXPECT_FALSE(sh::IsPureSpace(""));
  EXPECT_TRUE(sh::IsPureSpace("\t"));
  EXPECT_TRUE(sh::IsPureSpace(" \t\n\v\f\r"));
  EXPECT_FALSE(sh::IsPureSpace(" x "));
  // Bytes at or above 0x80 are classified as unsigned values, never as
  // negative table indexes, and are not white space.
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    EXPECT_FALSE(sh::IsPureSpace(std::string(1, static_cast<char>(byte)))) << byte;
}

TEST(StringHelpersTest, EqualsGuardsNull) {
  EXPECT_TRUE(sh::Equals("abc", "abc"));
  EXPECT_FALSE(sh::Equals("abc", "abd"));
  EXPECT_FALSE(sh::Equals("abc", "ab"));
  EXPECT_FALSE(sh::Equals(nullptr, "a"));
  EXPECT_FALSE(sh::Equals("a", nullptr));
  // Two null pointers count as equal, but null differs from any text.
  EXPECT_TRUE(sh::Equals(nullptr, nullptr));
}

TEST(StringHelpersTest, AppendBufferString) {
  std::vector<uint8_t> buffer = {1};
  EXPECT_FALSE(sh::AppendBufferString(nullptr, "x"));
  EXPECT_FALSE(sh::AppendBufferString(&buffer, ""));
  EXPECT_EQ(buffer.size(), 1u);
  // The explicit length keeps the zero byte, so three bytes are appended behind the one already
  // there.
  EXPECT_TRUE(sh::AppendBufferString(&buffer, std::string("a\0b", 3)));
  EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 'a', 0, 'b'}));
}

TEST(StringHelpersTest, ToStringWithWidth) {
  EXPECT_EQ(base::ToStringWithWidth(std::string("ab"), 4), "00ab");
  EXPECT_EQ(base::ToStringWithWidth(std::string("ab"), 0), "ab");
  // The width is a minimum: a longer text is padded with nothing and not cut.
  EXPECT_EQ(base::ToStringWithWidth(std::string("ab"), 1), "ab");
  EXPECT_EQ(base::ToStringWithWidth(7, 3), "007");
  EXPECT_EQ(base::ToStringWithWidth(12345, 0), "12345");
  EXPECT_EQ(base::ToStringWithWidth("text", 0), "text");
}

TEST(StringHelpersTest, SingleWideCharacterToUtf8) {
  EXPECT_EQ(sh::UnicodeToUtf8(L'a'), "a");
  EXPECT_EQ(sh::UnicodeToUtf8(static_cast<wchar_t>(0x4E2D)), "\xE4\xB8\xAD");
  // Needs a wchar_t wider than 16 bits, since the cast would otherwise drop the upper part of the
  // value.
  EXPECT_EQ(sh::UnicodeToUtf8(static_cast<wchar_t>(0x1F600)), "\xF0\x9F\x98\x80");
  // Half of a surrogate pair is no character on its own, so the result is empty.
  EXPECT_EQ(sh::UnicodeToUtf8(static_cast<wchar_t>(0xDC00)), "");
}

TEST(LocaleConvertTest, Cp936RoundTripAndRejections) {
  const std::wstring chinese = {static_cast<wchar_t>(0x4E2D), static_cast<wchar_t>(0x6587), L'a'};
  EXPECT_EQ(sh::UnicodeToCp936(chinese),
            "\xD6\xD0\xCE\xC4"
            "a");
  // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
  // would become part of it.
  EXPECT_EQ(sh::Cp936ToUnicode("\xD6\xD0\xCE\xC4"
                               "a"),
            chinese);
  EXPECT_EQ(sh::Cp936ToUnicode("plain ascii"), L"plain ascii");
  EXPECT_EQ(sh::Cp936ToUnicode("\xD6"), L"");  // cut-off double byte
  // One character without a place in the code page empties the whole result.
  EXPECT_EQ(sh::UnicodeToCp936(std::wstring(1, static_cast<wchar_t>(0x1F600))), "");
  EXPECT_EQ(sh::UnicodeToCharset(L"x", "NO-SUCH-CHARSET"), "");
  EXPECT_EQ(sh::CharsetToUnicode("\xE9", "ISO-8859-1"),
            std::wstring(1, static_cast<wchar_t>(0xE9)));
}

TEST(LocaleConvertTest, MissingUserLocaleGivesEmptyText) {
  // LC_ALL stays set after this test, so any later test that depends on it must set its own value
  // first, as the next one does.
  ASSERT_EQ(setenv("LC_ALL", "xx_NOWHERE.NOCHARSET", 1), 0);
  EXPECT_EQ(sh::UnicodeToLocale(L"abc"), "");
}

TEST(LocaleConvertTest, UserLocaleOutputIsNotCutToTwoBytesPerCharacter) {
  ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
  // Three bytes per character in UTF-8: more than 2 x length + 2 in all.
  std::wstring text(8, static_cast<wchar_t>(0x4E2D));
  std::string expected;
  for (int i = 0; i < 8; ++i)
    expected += "\xE4\xB8\xAD";
  EXPECT_EQ(sh::UnicodeToLocale(text), expected);

  // The changed variable has to take effect at the next call, so the locale cannot be remembered
  // from the call above.
  ASSERT_EQ(setenv("LC_ALL", "C", 1), 0);
  EXPECT_EQ(sh::UnicodeToLocale(L"abc"), "abc");
  EXPECT_EQ(sh::UnicodeToLocale(text), "");  // no mapping in ASCII
}

TEST(LocaleConvertTest, LocaleToUnicodeThroughTheFacet) {
  EXPECT_EQ(sh::LocaleToUnicode("abc", std::locale::classic()), L"abc");
  // The constructor throws if the system does not have this locale.
  std::locale utf8("C.UTF-8");
  EXPECT_EQ(sh::LocaleToUnicode("\xE4\xB8\xAD", utf8),
            std::wstring(1, static_cast<wchar_t>(0x4E2D)));
  // A character cut off after two of its three bytes gives an empty result, as does a byte that
  // UTF-8 never uses.
  EXPECT_EQ(sh::LocaleToUnicode("\xE4\xB8", utf8), L"");
  EXPECT_EQ(sh::LocaleToUnicode("\xFF", utf8), L"");
  EXPECT_EQ(sh::LocaleToUnicode("", utf8), L"");
}

TEST(LocalizedCompareTest, IgnoresCaseAndIsAStrictWeakOrder) {
  EXPECT_TRUE(sh::CompareLocalizedString("apple", "Banana"));
  EXPECT_FALSE(sh::CompareLocalizedString("Banana", "apple"));
  // Texts that differ only in case are equivalent, so neither may come before the other. Sorting
  // relies on this.
  EXPECT_FALSE(sh::CompareLocalizedString("abc", "ABC"));
  EXPECT_FALSE(sh::CompareLocalizedString("ABC", "abc"));
  EXPECT_TRUE(sh::CompareLocalizedString("ab", "abc"));
  // Text that is not UTF-8 compares as the empty text.
  EXPECT_TRUE(sh::CompareLocalizedString("\xC3\x28", "a"));
  EXPECT_FALSE(sh::CompareLocalizedString("\xC3\x28", ""));

  std::vector<std::string> words = {"delta", "Alpha", "charlie", "bravo", "ALPHA", "Charlie"};
  // A stable sort keeps equivalent words in their input order, which makes the expected list
  // definite: "Alpha" stays before "ALPHA" and "charlie" before "Charlie".
  std::stable_sort(words.begin(), words.end(), sh::CompareLocalizedString);
  EXPECT_EQ(words,
            (std::vector<std::string>{"Alpha", "ALPHA", "bravo", "charlie", "Charlie", "delta"}));
}

}  // namespace
