/*
 * Pins down the text form of Variant, which logs rely on, down to spaces and newlines. The text is
 * a header with the object's address and kind, followed by a body; the helpers rebuild the header
 * so that most tests can compare the body alone. The later tests cover masking by key name, keys
 * chosen by the caller, the dump to standard output and flattening to a std::map. Since the
 * address is part of the text, values must be compared in place and not through copies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/log_capture.h"
#include "xqt/variant/variant.h"
#include "xqt/variant/variant_to_string.h"

namespace {

using base::variant::Variant;
using base::variant::VariantToString;
using base::variant::VariantToStringWithout;
using base::variant::VariantType;

// Lower-case hex without a prefix; expectations for pointers add "0x" themselves, while the header
// has none.
std::string Hex(uintptr_t number) {
  std::ostringstream out;
  out << std::hex << number;
  return out.str();
}

// Takes a reference because the header shows the address of this very object; passing by value
// would give a different one.
std::string Header(const Variant& value) {
  return "Variant[" + Hex(reinterpret_cast<uintptr_t>(&value)) + ", " +
         Hex(static_cast<uint32_t>(value.type())) + "]:";
}

// The text form without its header.
std::string Body(const Variant& value) {
  // Confirms the header first, so that cutting off its length cannot remove part of the body
  // unnoticed.
  std::string text = VariantToString(&value);
  EXPECT_EQ(text.rfind(Header(value), 0), 0u) << text;
  return text.substr(Header(value).size());
}

TEST(VariantToStringTest, NullPointerIsNull) {
  EXPECT_EQ(VariantToString(nullptr), "null");
  EXPECT_EQ(VariantToStringWithout(nullptr, {"k"}, true), "null");
}

TEST(VariantToStringTest, Scalars) {
  int target = 0;
  auto pointee = std::make_shared<int>(1);
  struct Case {
    Variant value;
    std::string body;
  } cases[] = {
      {Variant(), "null\n"},
      {Variant(true), "true\n"},
      {Variant(false), "false\n"},
      {Variant(5), "5ll\n"},
      {Variant(-5), "-5ll\n"},
      {Variant(VariantType::Int32), "0ll\n"},
      {Variant(2.5), "2.5d\n"},
      {Variant(1e20), "1e+20d\n"},
      {Variant(1.0 / 3), "0.333333d\n"},
      {Variant("text"), "\"text\"\n"},
      {Variant(""), "\"\"\n"},
      {Variant(L"wide \u00c4"), "L\"wide \xc3\x84\"\n"},
      {Variant(static_cast<void*>(&target)),
       "0x" + Hex(reinterpret_cast<uintptr_t>(&target)) + "\n"},
      {Variant(static_cast<const void*>(nullptr)), "0x0\n"},
      {Variant(std::shared_ptr<void>(pointee)),
       "shared:0x" + Hex(reinterpret_cast<uintptr_t>(pointee.get())) + "\n"},
  };
  // Iterates by reference to keep the objects, and so their addresses, in place.
  for (const Case& c : cases) {
    EXPECT_EQ(Body(c.value), c.body);
    // The number base is back to decimal after the header and pointers.
    EXPECT_EQ(Body(c.value), c.body);
  }
  // The kind is printed in hex, so Map, number 11, appears as b. The cut keeps the last three
  // characters, provided both addresses have the same number of digits.
  EXPECT_EQ(Header(Variant(VariantType::Map)).substr(Header(Variant()).size() - 3), "b]:");
}

TEST(VariantToStringTest, ContainersIndentOneSpacePerLevel) {
  Variant empty_array(VariantType::Array);
  EXPECT_EQ(Body(empty_array), "array.len:0 => [\n]\n");
  Variant empty_map(VariantType::Map);
  EXPECT_EQ(Body(empty_map), "map.size:0 => {\n}\n");

  Variant array;
  array.Add(1);
  array.Add(Variant());
  Variant inner;
  inner["k"] = "v";
  array.Add(inner);
  // Eleven elements bring in the two-digit index 10, which is printed without padding. The list
  // goes into array[2], the array's own copy, not into inner.
  for (int i = 0; i < 11; ++i)
    array[2]["list"].Add(i);
  std::string expected =
      "array.len:3 => [\n"
      " 0: 1ll\n"
      " 1: null\n"
      " 2: map.size:2 => {\n";
  // Map order is the map's own; print the entries in the order it gives.
  for (const auto& entry : array[2].AsMap()) {
    if (entry.first == "k") {
      expected += "  'k': \"v\"\n";
    } else {
      expected += "  'list': array.len:11 => [\n";
      for (int i = 0; i < 11; ++i)
        expected += "   " + std::to_string(i) + ": " + std::to_string(i) + "ll\n";
      // Entries are indented by their depth, but closing brackets stand at the start of the line
      // at every depth.
      expected += "]\n";
    }
  }
  expected += "}\n]\n";
  EXPECT_EQ(Body(array), expected);
  // An unchanged value prints the same twice.
  EXPECT_EQ(VariantToString(&array), VariantToString(&array));
}

TEST(VariantToStringTest, SensitiveKeysAreMaskedInAnyLetterCase) {
  struct Case {
    const char* key;
    const char* printed;
  } cases[] = {
      {"token", "abc***jkl"},       {"passwd", "abc***jkl"},   {"password", "abc***jkl"},
      {"auth_token", "abc***jkl"},  {"Password", "abc***jkl"}, {"TOKEN", "abc***jkl"},
      {"Auth_Token", "abc***jkl"},  {"user", "abcdefghijkl"},  {"tokens", "abcdefghijkl"},
      {"my_token", "abcdefghijkl"},
  };
  // A masked text keeps its first and last three characters, so the 12 letters become abc***jkl.
  // The whole key has to match: "tokens" and "my_token" merely contain a listed name and print in
  // full.
  for (const Case& c : cases) {
    Variant map;
    map[c.key] = "abcdefghijkl";
    EXPECT_EQ(Body(map),
              std::string("map.size:1 => {\n '") + c.key + "': \"" + c.printed + "\"\n}\n")
        << c.key;
  }
}

TEST(VariantToStringTest, MaskingReachesArraysButNotNestedMaps) {
  Variant map;
  // The elements have no key of their own, so they take over the sensitivity of "password". Only
  // the text is masked; the number 5 prints as it is.
  map["password"].Add("abcdefghijkl");
  map["password"].Add(5);
  Variant nested;
  nested["password"]["plain"] = "abcdefghijkl";
  nested["password"]["token"] = "abcdefghijkl";

  EXPECT_EQ(Body(map),
            "map.size:1 => {\n"
            " 'password': array.len:2 => [\n"
            "  0: \"abc***jkl\"\n"
            "  1: 5ll\n"
            "]\n"
            "}\n");
  std::string nested_text = Body(nested);
  // Inside a nested map each entry is judged by its own key again, so "plain" prints in full even
  // though it lies under "password".
  EXPECT_NE(nested_text.find("  'plain': \"abcdefghijkl\"\n"), std::string::npos);
  EXPECT_NE(nested_text.find("  'token': \"abc***jkl\"\n"), std::string::npos);
}

TEST(VariantToStringTest, CallerKeysAreMaskedWhollyOrLeftOut) {
  Variant map;
  map["secret"] = "abcdef";
  map["other"] = Variant();
  map["list"].Add("xyz");
  const std::set<std::string> keys = {"secret", "list"};

  // With false, the named entries stay but each character becomes a star: "abcdef" gives six,
  // "xyz" three. No characters are kept, unlike with the built-in key names.
  std::string masked = VariantToStringWithout(&map, keys, false);
  EXPECT_EQ(masked.rfind(Header(map), 0), 0u);
  EXPECT_NE(masked.find(" 'secret': \"******\"\n"), std::string::npos) << masked;
  EXPECT_NE(masked.find(" 'list': array.len:1 => [\n  0: \"***\"\n]\n"), std::string::npos)
      << masked;
  EXPECT_NE(masked.find(" 'other': null\n"), std::string::npos) << masked;

  std::string left_out = VariantToStringWithout(&map, keys, true);
  // With true, the entries vanish from the output, yet the printed size still counts all 3.
  EXPECT_EQ(left_out, Header(map) + "map.size:3 => {\n 'other': null\n}\n");
  // The caller's keys are exact.
  EXPECT_NE(VariantToStringWithout(&map, {"SECRET"}, true).find("abcdef"), std::string::npos);
}

TEST(VariantToStringTest, DumpVariantPrintsTheBody) {
  Variant value(7);
  ::testing::internal::CaptureStdout();
  base::variant::DumpVariant(value);
  // Compared to the letter, prefix included. The body ends its own line and the dump adds one more
  // newline.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "DumpVaraint[" + Hex(reinterpret_cast<uintptr_t>(&value)) + "]:\n7ll\n\n");
}

TEST(VariantToStringTest, VariantToStdMapFlattensTexts) {
  xqt::testing::LogCapture log;
  Variant map;
  map["b"] = "2";
  map["a"] = "1";
  map["n"] = 3;
  auto flat = base::variant::VariantToStdMap(map);
  EXPECT_EQ(flat, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"n", ""}}));
  // The expected message contains the address of the entry in map, so the flattening has to read
  // entries in place. The number still gets a key, with an empty text.
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{"This not a string! content = " + VariantToString(&map["n"])});
  log.Clear();
  // A value that is not a map gives an empty result without a message.
  EXPECT_TRUE(base::variant::VariantToStdMap(Variant("x")).empty());
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
