/*
 * Checks the helpers that replace part of a text with asterisks, and an ASCII lower-casing helper,
 * mostly through tables of input and expected output. A text too short to have a middle comes back
 * whole from the general mask and the phone mask, while the sensitive mask still puts asterisks
 * into it unless it is empty.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "xqt/utils/convert.h"

namespace {

using namespace util::convert;

TEST(MaskConvertTest, ConvertMask) {
  struct Case {
    const char* text;
    unsigned head;
    unsigned tail;
    const char* expected;
  } cases[] = {
      {"abcdef", 2, 2, "ab**ef"},
      {"abcdef", 3, 3, "abcdef"},
      {"abcdef", 4, 3, "abcdef"},
      {"abcdef", 0, 0, "******"},
      {"abcdef", 0, 6, "abcdef"},
      {"abcdef", 6, 0, "abcdef"},
      {"abcdef", 1, 0, "a*****"},
      {"", 0, 0, ""},
      // head + tail wraps to 1 in 32 bits: nothing may be masked or read.
      {"abcdef", UINT_MAX, 2, "abcdef"},
      {"abcdef", 2, UINT_MAX, "abcdef"},
      {"abcdef", UINT_MAX, UINT_MAX, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.head) + " " + std::to_string(c.tail));
    EXPECT_EQ(ConvertMask(c.text, c.head, c.tail), c.expected);
  }
  // Bytes, not characters: a two-byte character is masked as two bytes.
  EXPECT_EQ(ConvertMask("a\xc3\x84"
                        "b",
                        1, 1),
            "a**b");
}

TEST(MaskConvertTest, ConvertPhoneMask) {
  // Three digits stay in front and four behind, so eight digits have one to hide and seven have
  // none.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"12345678901", "123****8901"},
      {"12345678", "123*5678"},
      {"1234567", "1234567"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertPhoneMask(c.text), c.expected) << c.text;
}

TEST(MaskConvertTest, ConvertSensitiveMask) {
  // From four characters up, the cases keep (n - 1) / 3 at each end: 7 gives 2 and 10 gives 3. The
  // run of asterisks is three long however many characters it replaces.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"abcdefghijkl", "abc***jkl"},
      {"abcdefghij", "abc***hij"},
      {"abcdefghi", "ab***hi"},
      {"abcdefg", "ab***fg"},
      {"abcdef", "a***f"},
      {"abcd", "a***d"},
      {"abc", "***c"},
      {"ab", "***b"},
      {"a", "***a"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertSensitiveMask(c.text), c.expected) << c.text;
}

TEST(MaskConvertTest, ToLowerChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ToLower("AbC-\xc3\x84"), "abc-\xc3\x84");
  // The signs sit just outside A-Z and a-z in ASCII, so a range check that is off by one would
  // show here.
  EXPECT_EQ(ToLower("XYZ@[`{09"), "xyz@[`{09");
  EXPECT_EQ(ToLower(""), "");
  EXPECT_EQ(ToLower(nullptr), "");
}

}  // namespace
