/*
 * Pins down the behaviour of Variant: its kinds, conversions, copying, equality, container access
 * and the exact log messages for wrong use. Tests run on a fixture that captures the log, act on a
 * value, then check both the answer and what was logged. A mismatch does not throw; it logs one
 * message and answers a fallback, so the log is half of the contract. Expected messages are built
 * with VariantToString on the same object, because that text contains the object's address. The
 * log checks also empty the log, so their order within a test matters.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "xqt/variant/variant.h"
#include "xqt/variant/variant_to_string.h"

namespace {

using base::variant::Variant;
using base::variant::VariantToString;
using base::variant::VariantType;

// Fixture that pairs a test with a log capture. Both helpers clear the log after reading it, so a
// check covers just what happened since the previous one, and calling either twice in a row makes
// the second see an empty log.
class VariantTest : public ::testing::Test {
 protected:
  // The one message logged since the last call, or "" when none or several.
  std::string OnlyMessage() {
    std::vector<std::string> messages = log_.Messages();
    log_.Clear();
    // Two messages give "" just as none does, so comparing with a non-empty text also proves that
    // nothing else was logged.
    return messages.size() == 1 ? messages[0] : std::string();
  }
  bool NothingLogged() {
    bool none = log_.Messages().empty();
    log_.Clear();
    return none;
  }

  // GoogleTest builds a new fixture for each test, so messages do not carry over from one test to
  // the next.
  xqt::testing::LogCapture log_;
};

// Builds a map with five entries of different kinds. It starts from Null: the first keyed write
// turns it into a map, and the first Add on the new entry "a" turns that into an array, giving [1,
// 2].
Variant MakeMap() {
  Variant map;
  map["s"] = "text";
  map["i"] = 5;
  map["d"] = 2.5;
  map["b"] = true;
  map["a"].Add(1);
  map["a"].Add(2);
  return map;
}

TEST_F(VariantTest, TheThirteenKinds) {
  int target = 0;
  struct Case {
    Variant value;
    VariantType type;
  } cases[] = {
      {Variant(), VariantType::Null},
      {Variant(true), VariantType::Boolean},
      {Variant("s"), VariantType::String},
      {Variant(L"w"), VariantType::WString},
      {Variant(VariantType::Int32), VariantType::Int32},
      {Variant(VariantType::Uint32), VariantType::Uint32},
      {Variant(5), VariantType::Integer},
      {Variant(VariantType::Uint64), VariantType::Uint64},
      {Variant(1.5), VariantType::Double},
      {Variant(static_cast<void*>(&target)), VariantType::Ptr},
      {Variant(Variant::Array{Variant(1)}), VariantType::Array},
      {Variant(Variant::Map{{"k", Variant(1)}}), VariantType::Map},
      {Variant(std::shared_ptr<void>(std::make_shared<int>(1))), VariantType::AnyShared},
  };
  using Predicate = bool (Variant::*)() const;
  // Must stay in the numeric order of VariantType, since the loop below compares the position in
  // this table with the enum value. A new kind needs an entry here, a case above and a higher loop
  // bound.
  const Predicate predicates[] = {
      &Variant::IsNull,      &Variant::IsBoolean, &Variant::IsString,  &Variant::IsWString,
      &Variant::IsInt32,     &Variant::IsUint32,  &Variant::IsInteger, &Variant::IsUint64,
      &Variant::IsDouble,    &Variant::IsPtr,     &Variant::IsArray,   &Variant::IsMap,
      &Variant::IsAnyShared,
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(c.value.type(), c.type);
    // Calls all 13 predicates on the value and expects true at one position only. For Variant(5),
    // kind 6 is IsInteger and the other twelve must say false.
    for (int kind = 0; kind < 13; ++kind)
      EXPECT_EQ((c.value.*predicates[kind])(), kind == static_cast<int>(c.type)) << kind;
  }
  EXPECT_TRUE(NothingLogged());
}

// A value built from a kind alone is usable at once: the matching accessor returns empty or zero
// content and logs nothing, so callers need no separate initialisation.
TEST_F(VariantTest, KindConstructorGivesEmptyContent) {
  EXPECT_STREQ(Variant(VariantType::String).AsCStr(), "");
  EXPECT_STREQ(Variant(VariantType::WString).AsCWStr(), L"");
  EXPECT_TRUE(Variant(VariantType::Array).AsArray().empty());
  EXPECT_TRUE(Variant(VariantType::Map).AsMap().empty());
  EXPECT_EQ(Variant(VariantType::AnyShared).AsAnyShared(), nullptr);
  EXPECT_EQ(Variant(VariantType::Double).AsDouble(), 0.0);
  EXPECT_FALSE(Variant(VariantType::Boolean).AsBoolean());
  EXPECT_TRUE(NothingLogged());
}

// Whatever integer type goes in, the stored kind is Integer. Int32 and Uint32 arise here just by
// naming the kind, which is why the predicates for the narrower kinds are expected to fail.
TEST_F(VariantTest, EveryIntegerConstructorStoresTheSigned64BitKind) {
  struct Case {
    Variant value;
    long long integer;
    unsigned long long uint64;
  } cases[] = {
      {Variant(-1), -1, std::numeric_limits<unsigned long long>::max()},
      {Variant(4294967295u), 4294967295LL, 4294967295ULL},
      {Variant(-5L), -5, static_cast<unsigned long long>(-5LL)},
      {Variant(std::numeric_limits<long long>::min()), std::numeric_limits<long long>::min(),
       1ULL << 63},
      {Variant(std::numeric_limits<unsigned long long>::max()), -1,
       std::numeric_limits<unsigned long long>::max()},
  };
  // Signed and unsigned reads view the same 64 bits. 4294967295u keeps its value because it is
  // widened as unsigned, while the largest unsigned 64-bit number has all bits set and so reads as
  // -1 when signed.
  for (const Case& c : cases) {
    EXPECT_TRUE(c.value.IsInteger());
    EXPECT_FALSE(c.value.IsInt32());
    EXPECT_FALSE(c.value.IsUint64());
    EXPECT_EQ(c.value.AsInteger(), c.integer);
    EXPECT_EQ(c.value.AsUint64(), c.uint64);
  }
  EXPECT_EQ(Variant(5).AsInt32(), 5);
  EXPECT_EQ(Variant(-1).AsUint32(), 4294967295u);
  // Narrow reads keep the low 32 bits without a range check or a message: 4294967296 is 2 to the
  // power 32, so adding 7 leaves 7.
  EXPECT_EQ(Variant(4294967296LL + 7).AsInt32(), 7);
  // These go through the implicit conversions, which must agree with the named accessors: -3
  // survives narrowing to int and wraps modulo 2 to the power 64 when read as unsigned.
  int narrowed = Variant(-3);
  unsigned long long wide = Variant(-3);
  EXPECT_EQ(narrowed, -3);
  EXPECT_EQ(wide, static_cast<unsigned long long>(-3LL));
  EXPECT_TRUE(NothingLogged());
}

TEST_F(VariantTest, MismatchesAreLoggedWithTheTextFormAndAnswerTheFallback) {
  // The Int32 kind is not the Integer kind, so even AsInt32 treats it as a mismatch: the answer is
  // 0, but a message is logged.
  Variant int32(VariantType::Int32);
  EXPECT_EQ(int32.AsInt32(), 0);
  EXPECT_EQ(OnlyMessage(), "This not a interger! content = " + VariantToString(&int32));

  Variant text("abc");
  // Taken once and reused below. This works because the failed reads change neither the kind, the
  // content nor the address of the value, which are what the text form shows.
  const std::string content = VariantToString(&text);
  (void)text.AsBoolean();
  EXPECT_EQ(OnlyMessage(), "This not a boolean! content = " + content);
  EXPECT_STREQ(text.AsCWStr(), L"");
  EXPECT_EQ(OnlyMessage(), "This not a wstring! content = " + content);
  EXPECT_EQ(text.AsWStr(), L"");
  EXPECT_EQ(OnlyMessage(), "This not a wstring! content = " + content);
  EXPECT_EQ(text.AsPtr(), nullptr);
  EXPECT_EQ(OnlyMessage(), "type_ is nullptr! content = " + content);
  EXPECT_EQ(text.AsAnyShared(), nullptr);
  EXPECT_EQ(OnlyMessage(), "This not any shared! content = " + content);
  EXPECT_TRUE(text.AsArray().empty());
  EXPECT_EQ(OnlyMessage(), "This not array! content = " + content);
  EXPECT_TRUE(text.AsMap().empty());
  EXPECT_EQ(OnlyMessage(), "This not a map! content = " + content);
  EXPECT_STREQ(text.AsCStr(), "abc");
  EXPECT_TRUE(NothingLogged());

  Variant number(7);
  EXPECT_STREQ(number.AsCStr(), "");
  EXPECT_EQ(OnlyMessage(), "This not a string! content = " + VariantToString(&number));
  EXPECT_EQ(number.AsStr(), "");
  EXPECT_EQ(OnlyMessage(), "This not a string! content = " + VariantToString(&number));
  // Fallbacks read the payload: the first byte, or the bits.
  EXPECT_TRUE(number.AsBoolean());
  // The payload of 7 has a non-zero first byte, so AsBoolean gave true. For the double, the same
  // eight bytes are copied into bits to get the expected value; no numeric conversion takes place,
  // so the result is not 7.0.
  double bits;
  long long seven = 7;
  std::memcpy(&bits, &seven, sizeof bits);
  EXPECT_EQ(number.AsDouble(), bits);
  // Read straight from the capture because two calls have logged by now and OnlyMessage would
  // return "". The messages must appear in call order.
  EXPECT_EQ(log_.Messages(),
            (std::vector<std::string>{"This not a boolean! content = " + VariantToString(&number),
                                      "This not a double! content = " + VariantToString(&number)}));
  log_.Clear();
  Variant three(3.0);
  // The IEEE 754 bits of 3.0, which is 1.5 times 2: the exponent field is 1023 + 1 = 0x400, and
  // the fraction one half sets the top mantissa bit, giving 0x4008 followed by zeros.
  EXPECT_EQ(three.AsInteger(), 0x4008000000000000LL);
  EXPECT_EQ(OnlyMessage(), "This not a interger! content = " + VariantToString(&three));
  // Null answers zero everywhere.
  Variant null_value;
  EXPECT_FALSE(null_value.AsBoolean());
  EXPECT_EQ(null_value.AsInteger(), 0);
  EXPECT_EQ(null_value.AsDouble(), 0.0);
  // Whether Null reads log is not checked here; the log is emptied so that the level check below
  // sees one message.
  log_.Clear();
  // Every message is level 1.
  Variant(1).AsDouble();
  EXPECT_EQ(log_.Levels(), std::vector<int>{1});
}

// Writable accessors return a reference even on a mismatch, so they need something to refer to.
// That object must look fresh on each call, or one caller's write would show up in another
// caller's fallback.
TEST_F(VariantTest, MismatchedContainerAccessNeverSharesWhatTheCallerMayChange) {
  Variant text("abc");
  // Writing through the fallback of one mismatch does not leak into the next
  // one, nor into the value.
  text.AsArray().push_back(Variant(1));
  EXPECT_TRUE(text.AsArray().empty());
  text.AsMap()["k"] = 1;
  EXPECT_TRUE(text.AsMap().empty());
  // The assignment compiles and runs but is lost: it lands in a fallback, and the next lookup of
  // the same key answers Null again.
  text["k"] = 5;
  EXPECT_TRUE(text["k"].IsNull());
  text[0] = 6;
  EXPECT_TRUE(text[0].IsNull());
  text.Get(0u) = 7;
  EXPECT_TRUE(text.Get(0u).IsNull());
  EXPECT_TRUE(text.IsString());
  EXPECT_STREQ(text.AsCStr(), "abc");
  // The shared null of const lookups stays null.
  const Variant& const_text = text;
  // Const lookups cannot be written through. After the writes above they must still answer Null
  // and empty containers, which proves that those writes reached no object that const callers see.
  EXPECT_TRUE(const_text["k"].IsNull());
  EXPECT_TRUE(const_text.AsArray().empty());
  EXPECT_TRUE(const_text.AsMap().empty());
}

TEST_F(VariantTest, CopiesShareTextsAndCopyContainersDeeply) {
  Variant text("shared");
  Variant text_copy = text;
  // Compares addresses, not characters: both values must point at the same buffer.
  EXPECT_EQ(text.AsCStr(), text_copy.AsCStr());
  Variant wide(L"wide");
  Variant wide_copy(wide);
  EXPECT_EQ(wide.AsCWStr(), wide_copy.AsCWStr());
  auto pointee = std::make_shared<int>(3);
  Variant any{std::shared_ptr<void>(pointee)};
  {
    Variant any_copy = any;
    // Three owners: pointee, any and any_copy. When the inner scope ends the count drops to 2, so
    // a copy takes one reference and gives it back.
    EXPECT_EQ(pointee.use_count(), 3);
    EXPECT_EQ(any_copy.AsAnyShared().get(), pointee.get());
  }
  EXPECT_EQ(pointee.use_count(), 2);

  Variant source;
  source["list"].Add(1);
  source["list"].Add("two");
  Variant copy = source;
  // Changing the copy's array must leave the source alone: the copy ends with 3 elements starting
  // with 10, the source keeps 2 starting with 1.
  copy["list"].Add(3);
  copy["list"][0] = 10;
  EXPECT_EQ(source["list"].AsArray().size(), 2u);
  EXPECT_EQ(source["list"][0].AsInteger(), 1);
  EXPECT_EQ(copy["list"].AsArray().size(), 3u);
  // Texts inside copied containers are still shared.
  EXPECT_EQ(source["list"][1].AsCStr(), copy["list"][1].AsCStr());
  EXPECT_TRUE(NothingLogged());
}

TEST_F(VariantTest, MovesLeaveNullAndTakeOwnEntries) {
  Variant map = MakeMap();
  // Remembered before the move. Finding the same address afterwards shows that the text buffer was
  // handed over rather than duplicated.
  const char* chars = map["s"].AsCStr();
  Variant moved = std::move(map);
  EXPECT_TRUE(map.IsNull());
  EXPECT_EQ(moved["s"].AsCStr(), chars);

  // Assigning a map one of its own entries, by copy and by move.
  Variant by_copy = MakeMap();
  // The right-hand side lives inside the map that is about to be replaced. The assignment has to
  // secure the entry before it releases the old map, or it would read destroyed memory.
  by_copy = by_copy["a"];
  EXPECT_EQ(by_copy, Variant(Variant::Array{Variant(1), Variant(2)}));
  Variant by_move = MakeMap();
  by_move = std::move(by_move["a"]);
  EXPECT_EQ(by_move, Variant(Variant::Array{Variant(1), Variant(2)}));
  Variant nested;
  nested["x"]["y"] = "deep";
  // The same hazard two levels down: releasing the outer map would also end the inner map that
  // owns the text.
  nested = nested["x"]["y"];
  EXPECT_STREQ(nested.AsCStr(), "deep");

  // Self-assignment changes nothing.
  Variant self = MakeMap();
  Variant& alias = self;
  // alias refers to the same object, so both assignments have equal source and target. A move that
  // cleared its source last would leave Null here.
  self = alias;
  self = std::move(alias);
  EXPECT_EQ(self, MakeMap());

  Variant reset = MakeMap();
  reset.Reset();
  EXPECT_TRUE(reset.IsNull());
  EXPECT_TRUE(NothingLogged());
}

// Equality needs the same kind first, then equal content. Doubles compare with a small tolerance,
// texts by characters, pointers and shared pointers by address, and containers element by element.
TEST_F(VariantTest, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  int a = 0, b = 0;
  auto pointee = std::make_shared<int>(1);
  // Some rows need arithmetic. 0.1 + 0.2 misses 0.3 by about 5.6e-17 and still counts as equal.
  // Near 1e20 neighbouring doubles lie 16384 apart, so that pair differs by one step and is
  // unequal. Infinity minus infinity is NaN, so a comparison by difference cannot find two
  // infinities equal.
  struct Case {
    Variant left;
    Variant right;
    bool equal;
  } cases[] = {
      {Variant(), Variant(), true},
      {Variant(1), Variant(1.0), false},
      {Variant(1), Variant(1), true},
      {Variant(1), Variant(2), false},
      {Variant(VariantType::Int32), Variant(0), false},
      {Variant(VariantType::Int32), Variant(VariantType::Int32), true},
      {Variant(0.1 + 0.2), Variant(0.3), true},
      {Variant(1e20), Variant(1e20 + 16384.0), false},
      {Variant(nan), Variant(nan), false},
      {Variant(inf), Variant(inf), false},
      {Variant(true), Variant(true), true},
      {Variant(true), Variant(false), false},
      {Variant("x"), Variant(std::string("x")), true},
      {Variant("x"), Variant("y"), false},
      {Variant(L"x"), Variant(L"x"), true},
      {Variant("x"), Variant(L"x"), false},
      {Variant(static_cast<void*>(&a)), Variant(static_cast<void*>(&a)), true},
      {Variant(static_cast<void*>(&a)), Variant(static_cast<void*>(&b)), false},
      {Variant(std::shared_ptr<void>(pointee)), Variant(std::shared_ptr<void>(pointee)), true},
      {Variant(std::shared_ptr<void>(pointee)),
       Variant(std::shared_ptr<void>(std::make_shared<int>(1))), false},
      {Variant(Variant::Array{Variant(1), Variant("a")}),
       Variant(Variant::Array{Variant(1), Variant("a")}), true},
      {Variant(Variant::Array{Variant(1), Variant("a")}), Variant(Variant::Array{Variant(1)}),
       false},
      {Variant(Variant::Array{Variant(1), Variant("a")}),
       Variant(Variant::Array{Variant("a"), Variant(1)}), false},
      {MakeMap(), MakeMap(), true},
      {MakeMap(), Variant(Variant::Map{{"s", Variant("text")}}), false},
      {Variant(Variant::Map{{"k", Variant(1)}}), Variant(Variant::Map{{"j", Variant(1)}}), false},
      {Variant(Variant::Map{{"k", Variant(1)}}), Variant(Variant::Map{{"k", Variant(2)}}), false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // Both operators are checked so that they stay exact opposites, including for NaN and
    // infinity.
    EXPECT_EQ(cases[i].left == cases[i].right, cases[i].equal) << i;
    EXPECT_EQ(cases[i].left != cases[i].right, !cases[i].equal) << i;
  }
  // A value equals itself, even a NaN.
  Variant not_a_number(nan);
  // The same object on both sides, unlike the NaN row in the table, which compares two separate
  // values and expects false.
  EXPECT_TRUE(not_a_number == not_a_number);
  EXPECT_TRUE(NothingLogged());
}

TEST_F(VariantTest, KeyAccessBuildsMapsAndConstLookupsCreateNothing) {
  Variant root;
  // root starts as Null. Each writable lookup by key turns a Null into a map and adds the missing
  // entry, so one statement builds both levels.
  root["outer"]["inner"] = 1;
  ASSERT_TRUE(root.IsMap());
  ASSERT_TRUE(root["outer"].IsMap());
  EXPECT_EQ(root["outer"]["inner"], Variant(1));

  const Variant& const_root = root;
  EXPECT_TRUE(const_root["missing"].IsNull());
  // The const lookup added nothing, so "outer" is still alone. The writable lookup that follows
  // inserts a Null entry merely by being evaluated, which raises the size to 2.
  EXPECT_EQ(root.AsMap().size(), 1u);
  EXPECT_TRUE(root["missing"].IsNull());
  EXPECT_EQ(root.AsMap().size(), 2u);

  // Const lookups on Null are silent; on another kind they log.
  const Variant null_value;
  EXPECT_TRUE(null_value["k"].IsNull());
  EXPECT_TRUE(NothingLogged());
  const Variant text("t");
  EXPECT_TRUE(text["k"].IsNull());
  EXPECT_EQ(OnlyMessage(),
            "This is not a map and is not null! content = " + VariantToString(&text));
  // A writable lookup converts Null but not other kinds: the text stays a text, the 1 is discarded
  // and one message is logged.
  Variant writable_text("t");
  writable_text["k"] = 1;
  EXPECT_EQ(OnlyMessage(),
            "This is not a map and is not null! content = " + VariantToString(&writable_text));
  EXPECT_TRUE(writable_text.IsString());
}

TEST_F(VariantTest, IndexingByPositionAndByDecimalKey) {
  Variant array;
  for (int i = 0; i < 5; ++i)
    array.Add(i * 10);
  // On an array, int, unsigned and Get address the same element. The reference is writable, and an
  // element may change its kind, as the next assignment shows.
  EXPECT_EQ(array[3], Variant(30));
  EXPECT_EQ(array[3u], Variant(30));
  EXPECT_EQ(array.Get(3u), Variant(30));
  array[3] = "changed";
  EXPECT_STREQ(array.Get(3u).AsCStr(), "changed");

  Variant map;
  map["3"] = "three";
  map["-2"] = "minus two";
  map["18446744073709551615"] = "max";
  // On a map the number is written out in decimal and used as a string key, so 3, 3u and 3LL all
  // find "3". The sign is kept for -2, and the largest unsigned 64-bit value must not turn into
  // "-1".
  EXPECT_STREQ(map[3].AsCStr(), "three");
  EXPECT_STREQ(map[3u].AsCStr(), "three");
  EXPECT_STREQ(map[3LL].AsCStr(), "three");
  EXPECT_STREQ(map[-2].AsCStr(), "minus two");
  EXPECT_STREQ(map[std::numeric_limits<unsigned long long>::max()].AsCStr(), "max");
  const Variant& const_map = map;
  EXPECT_STREQ(const_map[3LL].AsCStr(), "three");
  EXPECT_STREQ(const_map.Get(3LL).AsCStr(), "three");
  EXPECT_STREQ(map.Get(3LL).AsCStr(), "three");
  EXPECT_TRUE(NothingLogged());

  // A 64-bit index on an Array is a key, so the Array is a non-map.
  const Variant& const_array = array;
  // The width of the index type decides the meaning: array[3] is a position, array[3LL] is the key
  // "3". Changing a variable from int to long long therefore changes what the lookup does.
  EXPECT_TRUE(const_array[3LL].IsNull());
  EXPECT_EQ(OnlyMessage(),
            "This is not a map and is not null! content = " + VariantToString(&array));
  // On Null a 32-bit index is a decimal key too.
  Variant null_value;
  null_value[7] = 1;
  EXPECT_TRUE(null_value.IsMap());
  EXPECT_TRUE(null_value.Has("7"));
  EXPECT_TRUE(NothingLogged());
}

TEST_F(VariantTest, ArrayIndexOutOfRangeOrNegativeIsAMismatch) {
  Variant array(Variant::Array{Variant(1), Variant(2)});
  const Variant& const_array = array;
  // Captured before the accesses, so matching it later also shows that the failed accesses left
  // the array's text form unchanged.
  const std::string content = VariantToString(&array);
  struct Case {
    const char* name;
    // The lambdas spell out their reference return type. With a deduced type they would return a
    // copy, and the reference handed on by the std::function would dangle.
    std::function<const Variant&()> access;
  } cases[] = {
      {"const [7]", [&]() -> const Variant& { return const_array[7]; }},
      {"const [-1]", [&]() -> const Variant& { return const_array[-1]; }},
      {"const [2u]", [&]() -> const Variant& { return const_array[2u]; }},
      {"const Get(7u)", [&]() -> const Variant& { return const_array.Get(7u); }},
      {"[2]", [&]() -> const Variant& { return array[2]; }},
      {"[-1]", [&]() -> const Variant& { return array[-1]; }},
      {"[INT_MIN]", [&]() -> const Variant& { return array[std::numeric_limits<int>::min()]; }},
      {"[UINT_MAX]",
       [&]() -> const Variant& { return array[std::numeric_limits<unsigned>::max()]; }},
      {"Get(2u)", [&]() -> const Variant& { return array.Get(2u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.access().IsNull());
    std::string message = OnlyMessage();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The number after the prefix is left open, since its printed form for negative and huge
    // indexes is not part of the check.
    EXPECT_EQ(message.rfind("Index out of range! index = ", 0), 0u) << message;
    EXPECT_NE(message.find(", content = " + content), std::string::npos) << message;
  }
  // The array is unchanged by the writable fallbacks.
  array[5] = "written";
  EXPECT_EQ(array, Variant(Variant::Array{Variant(1), Variant(2)}));
  log_.Clear();

  // Position access on kinds that are not arrays.
  Variant map = MakeMap();
  // Get by position never falls back to a decimal key, unlike operator[]. The writable and const
  // forms log different words, and neither includes the content.
  EXPECT_TRUE(map.Get(0u).IsNull());
  EXPECT_EQ(OnlyMessage(), "This is not a array");
  const Variant& const_map = map;
  EXPECT_TRUE(const_map.Get(0u).IsNull());
  EXPECT_EQ(OnlyMessage(), "not a array");
}

TEST_F(VariantTest, GetHasSetRemove) {
  Variant map = MakeMap();
  const Variant& const_map = map;
  EXPECT_STREQ(const_map.Get("s").AsCStr(), "text");
  EXPECT_TRUE(const_map.Get("none").IsNull());
  EXPECT_TRUE(NothingLogged());
  const Variant null_value;
  // Get on a const Null logs, whereas const operator[] on Null is silent. A missing key in a real
  // map is silent for both.
  EXPECT_TRUE(null_value.Get("k").IsNull());
  EXPECT_EQ(OnlyMessage(), "not a map, key = k");
  EXPECT_TRUE(null_value.Get(4LL).IsNull());
  EXPECT_EQ(OnlyMessage(), "not a map, key = 4");

  EXPECT_TRUE(map.Has("s"));
  EXPECT_FALSE(map.Has("none"));
  // Asking a Null for a key is an ordinary "no"; asking a number is a mismatch and gets logged.
  EXPECT_FALSE(null_value.Has("s"));
  EXPECT_TRUE(NothingLogged());
  Variant number(1);
  EXPECT_FALSE(number.Has("s"));
  EXPECT_EQ(OnlyMessage(), "This not a map! content = " + VariantToString(&number));

  Variant target;
  target.Set("a", Variant(1));
  Variant two(2);
  target.Set("b", two);
  // A numeric key is stored under its decimal text, so it is found again as "9".
  target.Set(9, Variant("nine"));
  EXPECT_EQ(target["a"], Variant(1));
  EXPECT_EQ(target["b"], Variant(2));
  EXPECT_STREQ(target["9"].AsCStr(), "nine");
  // Setting an entry to itself, by copy and by move, keeps it.
  target.Set("a", target["a"]);
  target.Set("b", std::move(target["b"]));
  EXPECT_EQ(target["a"], Variant(1));
  EXPECT_EQ(target["b"], Variant(2));
  // Setting a map into its own entry stores what the map was.
  Variant self;
  self["x"] = 1;
  // The value stored is a snapshot from before the call: "copy" holds just "x", not another
  // "copy".
  self.Set("copy", self);
  EXPECT_EQ(self["copy"], Variant(Variant::Map{{"x", Variant(1)}}));
  EXPECT_TRUE(NothingLogged());

  // Remove hands the entry back to the caller. Removing a missing key from a map gives Null
  // silently; any use on a value that is not a map, Null included, gives Null and logs.
  Variant removed = map.Remove("s");
  EXPECT_STREQ(removed.AsCStr(), "text");
  EXPECT_FALSE(map.Has("s"));
  EXPECT_TRUE(map.Remove("s").IsNull());
  EXPECT_TRUE(NothingLogged());
  EXPECT_TRUE(number.Remove("s").IsNull());
  EXPECT_EQ(OnlyMessage(), "This not a map! content = " + VariantToString(&number));
  Variant null_map;
  EXPECT_TRUE(null_map.Remove(1).IsNull());
  EXPECT_EQ(OnlyMessage(), "This not a map! content = " + VariantToString(&null_map));
}

TEST_F(VariantTest, AddAndAddFront) {
  Variant array;
  // The first Add turns Null into an array. The contents then go [2], [1, 2], [0, 1, 2], [0, 1, 2,
  // 3], and finally a copy of element 0 is appended. That last argument refers into storage which
  // growth may move.
  array.Add(2);
  EXPECT_TRUE(array.IsArray());
  Variant one(1);
  array.AddFront(one);
  array.AddFront(Variant(0));
  Variant three(3);
  array.Add(three);
  // Appending one of its own elements appends a copy of it.
  array.Add(array[0]);
  EXPECT_EQ(array,
            Variant(Variant::Array{Variant(0), Variant(1), Variant(2), Variant(3), Variant(0)}));
  Variant front;
  front.AddFront(Variant("f"));
  EXPECT_EQ(front, Variant(Variant::Array{Variant("f")}));
  EXPECT_TRUE(NothingLogged());

  Variant text("t");
  const std::string content = VariantToString(&text);
  // Temporaries and named values take separate overloads, so each is tried. The message of
  // AddFront for a temporary lacks the word "is", and the comparison is exact.
  text.Add(Variant(1));
  EXPECT_EQ(OnlyMessage(), "This is not a array and is not null! content = " + content);
  text.Add(one);
  EXPECT_EQ(OnlyMessage(), "This is not a array and is not null! content = " + content);
  text.AddFront(one);
  EXPECT_EQ(OnlyMessage(), "This is not a array and is not null! content = " + content);
  text.AddFront(Variant(1));
  EXPECT_EQ(OnlyMessage(), "This is not a array and not null! content = " + content);
  EXPECT_STREQ(text.AsCStr(), "t");
  Variant map = MakeMap();
  map.Add(1);
  // Requires one message without fixing its words, since OnlyMessage returns "" for none or
  // several.
  EXPECT_NE(OnlyMessage(), "");
  EXPECT_EQ(map, MakeMap());
}

TEST_F(VariantTest, KeyedGetters) {
  Variant map = MakeMap();
  map["w"] = L"wide";
  int target = 0;
  map["p"] = static_cast<void*>(&target);
  EXPECT_TRUE(map.GetBoolean("b"));
  EXPECT_STREQ(map.GetCStr("s"), "text");
  EXPECT_STREQ(map.GetWString("w"), L"wide");
  EXPECT_EQ(map.GetDouble("d"), 2.5);
  EXPECT_EQ(map.GetInteger("i"), 5);
  // The entry is stored as Integer, and the narrower and unsigned getters accept it without a
  // message.
  EXPECT_EQ(map.GetInt32("i"), 5);
  EXPECT_EQ(map.GetUint32("i"), 5u);
  EXPECT_EQ(map.GetUint64("i"), 5u);
  EXPECT_EQ(map.GetPtr("p"), &target);
  EXPECT_EQ(map.GetString("s"), "text");
  EXPECT_TRUE(NothingLogged());

  // Defaults answer for missing keys and other kinds, silently.
  map["three"] = 3.0;
  // The default replaces the bit-level fallback: 3.0 is a Double, so the answer is 7 and not its
  // bits.
  EXPECT_EQ(map.GetInteger("three", 7), 7);
  EXPECT_EQ(map.GetInteger("none", 7), 7);
  EXPECT_EQ(map.GetInteger("i", 7), 5);
  EXPECT_FALSE(map.GetBoolean("none", false));
  EXPECT_STREQ(map.GetCStr("i", "dflt"), "dflt");
  EXPECT_STREQ(map.GetWString("s", L"dflt"), L"dflt");
  EXPECT_EQ(map.GetDouble("i", 1.5), 1.5);
  EXPECT_EQ(map.GetPtr("s", nullptr), nullptr);
  const std::string fallback = "fallback";
  // Compares addresses. The getter returns the caller's own default or the string inside the map,
  // never a copy, so the default must outlive the use of the result. The temporary default below
  // is fine because it is compared within the same expression.
  EXPECT_EQ(&map.GetString("i", fallback), &fallback);
  EXPECT_EQ(&map.GetString("s", fallback), &map["s"].AsStr());
  EXPECT_EQ(map.GetString("none", std::string("moved")), "moved");
  EXPECT_EQ(map.GetUint64(5LL, 9ULL), 9u);
  EXPECT_TRUE(NothingLogged());

  // Without a default: a present value of another kind gets the accessor's
  // message, a missing one the key and the container.
  EXPECT_EQ(map.GetInteger("three"), 0x4008000000000000LL);
  EXPECT_EQ(OnlyMessage(), "This not a interger! content = " + VariantToString(&map["three"]));
  // Bound to a reference and read after the call, so the empty answer must outlive the call that
  // returned it.
  const std::string& missing = map.GetString("absent");
  EXPECT_EQ(missing, "");
  EXPECT_EQ(OnlyMessage(), "key = absent, this = " + VariantToString(&map));
  EXPECT_EQ(map.GetInteger(42LL), 0);
  EXPECT_EQ(OnlyMessage(), "key = 42, this = " + VariantToString(&map));

  Variant by_number;
  by_number[1LL] = 11;
  by_number[2LL] = "two";
  EXPECT_EQ(by_number.GetInteger(1LL), 11);
  EXPECT_EQ(by_number.GetString(2LL), "two");
  // The second argument is the default, not another key; it goes unused because "1" is present.
  EXPECT_EQ(by_number.GetInteger(1LL, 0LL), 11);
  EXPECT_TRUE(NothingLogged());
}

TEST_F(VariantTest, ConversionOperators) {
  Variant text("abc");
  // The pointer and the string reference lead into the Variant's text, so text has to stay alive
  // while they are read. Numbers and flags are copied out, which is why temporaries suffice for
  // them.
  const char* chars = text;
  const std::string& same = text;
  EXPECT_STREQ(chars, "abc");
  EXPECT_EQ(same, "abc");
  double number = Variant(1.25);
  bool flag = Variant(true);
  EXPECT_EQ(number, 1.25);
  EXPECT_TRUE(flag);
  Variant wide_text(L"w");
  const wchar_t* wide = wide_text;
  EXPECT_STREQ(wide, L"w");
  EXPECT_TRUE(NothingLogged());
}

}  // namespace
