/*
 * Checks a JSON handle built on jansson: construction, typed reads, member access, iteration,
 * building, sharing, parsing and printing. A handle refers to a shared value, so changes made
 * through one copy or through a member handle show up in the others. Reads of the wrong kind give
 * a default instead of an error. JSON null and "holds nothing" (kNone) are separate states: null
 * can grow into an object or array, while kNone, left by refused input or a failed parse, accepts
 * nothing until it is reset or given a new value. LogCapture confirms which refusals are logged.
 */
#include <gtest/gtest.h>

#include <jansson.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "xqt/json/json_value.h"

namespace {

using base::json::JsonType;
using base::json::JsonValue;

// The type tests of a handle, as one text ("O A S I R N T F B 0" letters for
// the true ones), so a table can state them at once.
std::string Kinds(const JsonValue& v) {
  // The letters are added in a fixed order because callers compare the whole text. Group tests
  // follow their members: an integer gives "IN", and true gives "TB". A handle that holds nothing
  // passes no test and gives an empty text, unlike null, which gives "0".
  std::string kinds;
  kinds += v.IsObject() ? "O" : "";
  kinds += v.IsArray() ? "A" : "";
  kinds += v.IsString() ? "S" : "";
  kinds += v.IsInteger() ? "I" : "";
  kinds += v.IsReal() ? "R" : "";
  kinds += v.IsNumber() ? "N" : "";
  kinds += v.IsTrue() ? "T" : "";
  kinds += v.IsFalse() ? "F" : "";
  kinds += v.IsBoolean() ? "B" : "";
  kinds += v.IsNull() ? "0" : "";
  return kinds;
}

TEST(JsonValueTest, ConstructionGivesEachKind) {
  struct Case {
    JsonValue value;
    JsonType type;
    const char* kinds;
    const char* printed;
  } cases[] = {
      {JsonValue(), JsonType::kNull, "0", "null"},
      {JsonValue(true), JsonType::kTrue, "TB", "true"},
      {JsonValue(false), JsonType::kFalse, "FB", "false"},
      {JsonValue(-7), JsonType::kInteger, "IN", "-7"},
      {JsonValue(1LL << 40), JsonType::kInteger, "IN", "1099511627776"},
      {JsonValue(2.5), JsonType::kReal, "RN", "2.5"},
      {JsonValue("t\"x"), JsonType::kString, "S", "\"t\\\"x\""},
      {JsonValue(std::string("s")), JsonType::kString, "S", "\"s\""},
      {JsonValue(JsonType::kObject), JsonType::kObject, "O", "{}"},
      {JsonValue(JsonType::kArray), JsonType::kArray, "A", "[]"},
  };
  // The row with 1LL << 40, printed as 1099511627776, does not fit in 32 bits and so shows that
  // integers keep their full width.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(c.value.type(), c.type);
    EXPECT_EQ(Kinds(c.value), c.kinds);
    EXPECT_EQ(c.value.ToStyledString(), c.printed);
  }
}

TEST(JsonValueTest, RefusedInputsHoldNothingAndAnswerEveryCall) {
  xqt::testing::LogCapture log;
  std::vector<JsonValue> empty;
  // The cast selects the constructor that takes a C string; a bare nullptr would not state which
  // overload is meant.
  empty.emplace_back(static_cast<const char*>(nullptr));
  empty.emplace_back("\xff\xfe not utf-8");
  JsonValue failed;
  // The single byte "{" is an unfinished object. The handle held null before the call, and the
  // failed parse leaves it holding nothing instead of keeping the old value.
  EXPECT_EQ(failed.ParseFromJson("{", 1, 0), JsonValue::kFailure);
  empty.push_back(failed);
  for (JsonValue& v : empty) {
    EXPECT_EQ(v.type(), JsonType::kNone);
    EXPECT_EQ(Kinds(v), "");
    EXPECT_EQ(v.Size(), 0u);
    EXPECT_EQ(v.AsInteger(), 0);
    EXPECT_EQ(v.AsReal(), 0.0);
    EXPECT_EQ(v.AsString(), "");
    EXPECT_FALSE(v.AsBoolean());
    // The handle itself is not null, as its empty Kinds text shows, but a lookup through it
    // returns a handle to JSON null. Chained lookups therefore keep working.
    EXPECT_TRUE(v["k"].IsNull());
    EXPECT_TRUE(v[0].IsNull());
    EXPECT_FALSE(v.Contain("k"));
    EXPECT_FALSE(v.begin() != v.end());
    EXPECT_EQ(v.ToStyledString(), "");
    EXPECT_FALSE(v.SetJsonObject("k", JsonValue(1)));
    EXPECT_FALSE(v.AddaJsonObject(JsonValue(1)));
    JsonValue copy = v;
    EXPECT_EQ(copy.type(), JsonType::kNone);
  }
  // Each of the three handles logs one record for SetJsonObject and one for AddaJsonObject; the
  // reads above add none with these prefixes.
  EXPECT_EQ(log.CountStartingWith("value type is not object"), empty.size());
  EXPECT_EQ(log.CountStartingWith("value type is not array"), empty.size());
  // Reset brings back JSON null.
  empty[0].Reset();
  EXPECT_TRUE(empty[0].IsNull());
}

TEST(JsonValueTest, OtherKindsForAContainerAreLoggedAndGiveNull) {
  xqt::testing::LogCapture log;
  // Only kObject and kArray can be built from a type alone. Every other type tried here, kNone
  // included, ends as JSON null with one level-1 record, which makes four in total.
  for (JsonType type : {JsonType::kNull, JsonType::kString, JsonType::kTrue, JsonType::kNone}) {
    JsonValue v(type);
    EXPECT_TRUE(v.IsNull());
  }
  EXPECT_EQ(log.Messages(), std::vector<std::string>(4, "unexpected jansson type"));
  EXPECT_EQ(log.Levels(), std::vector<int>(4, 1));
}

TEST(JsonValueTest, AccessNeverConvertsBetweenKinds) {
  // The integer 3 read as a real gives 0.0, not 3.0. A caller that accepts both number kinds must
  // check the type first, since a default looks the same as a stored zero.
  EXPECT_EQ(JsonValue(3).AsReal(), 0.0);
  EXPECT_EQ(JsonValue(3.0).AsInteger(), 0);
  EXPECT_EQ(JsonValue(3).AsString(), "");
  EXPECT_EQ(JsonValue("3").AsInteger(), 0);
  EXPECT_FALSE(JsonValue(1).AsBoolean());
  // This false is the stored value, while the line above gets false because an integer is not a
  // boolean.
  EXPECT_FALSE(JsonValue(false).AsBoolean());
  EXPECT_TRUE(JsonValue(true).AsBoolean());
  EXPECT_EQ(JsonValue(3).AsInteger(), 3);
  EXPECT_EQ(JsonValue(3.5).AsReal(), 3.5);
  // These three go through the implicit conversions, which must give the same results as the As
  // calls for a matching kind.
  double real = JsonValue(1.5);
  long long integer = JsonValue(9);
  bool flag = JsonValue(true);
  EXPECT_EQ(real, 1.5);
  EXPECT_EQ(integer, 9);
  EXPECT_TRUE(flag);
}

TEST(JsonValueTest, MembersAndElements) {
  JsonValue root;
  // The length is the exact byte count of the literal, 41. A smaller number would cut off the
  // closing brace and fail the parse, so it must change along with the text.
  ASSERT_EQ(root.ParseFromJson(R"({"a":1,"b":[true,"x",null],"c":{"d":2.5}})", 41, 0),
            JsonValue::kSuccess);
  EXPECT_EQ(root["a"].AsInteger(), 1);
  EXPECT_EQ(root[std::string("a")].AsInteger(), 1);
  EXPECT_EQ(root["b"].Size(), 3u);
  EXPECT_TRUE(root["b"][0].IsTrue());
  EXPECT_EQ(root["b"][1u].AsString(), "x");
  EXPECT_TRUE(root["b"][2].IsNull());
  // Index 3 is one past the end of a three-element array. It reads as null, just like the real
  // null at index 2, so only Size tells the two apart.
  EXPECT_TRUE(root["b"][3].IsNull());
  EXPECT_TRUE(root["b"][-1].IsNull());
  EXPECT_TRUE(root["b"]["k"].IsNull());
  EXPECT_EQ(root["c"]["d"].AsReal(), 2.5);
  EXPECT_TRUE(root["c"][0].IsNull());
  EXPECT_EQ(root.Size(), 0u);  // objects have no size here
  EXPECT_TRUE(root.Contain("c"));
  EXPECT_FALSE(root.Contain("z"));
  // Asking a number for a member is answered with false, not treated as an error.
  EXPECT_FALSE(root["a"].Contain("a"));

  // A missing member reads as null and does not appear in the source.
  EXPECT_TRUE(root["missing"].IsNull());
  EXPECT_FALSE(root.Contain("missing"));
  EXPECT_EQ(root.ToStyledString(), R"({"a": 1, "b": [true, "x", null], "c": {"d": 2.5}})");
}

TEST(JsonValueTest, IterationVisitsObjectMembersOnly) {
  JsonValue object;
  object.SetJsonObject("a", JsonValue(1));
  object.SetJsonObject("b", JsonValue("two"));
  std::vector<std::string> keys;
  std::string values;
  // The iterator offers the key as first() and a value handle as second(). Printing the values
  // gives 1 and "two" with its quotes, hence the joined text below.
  for (auto it = object.begin(); it != object.end(); ++it) {
    keys.push_back(it.first());
    values += it.second().ToStyledString();
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(values, "1\"two\"");

  JsonValue array(JsonType::kArray);
  array.AddaJsonObject(JsonValue(1));
  // The array is not empty, yet its begin equals its end: elements have to be reached by index and
  // Size.
  for (const JsonValue& v : {array, JsonValue("s"), JsonValue(), JsonValue(JsonType::kObject)})
    EXPECT_FALSE(v.begin() != v.end()) << v.ToStyledString();
}

TEST(JsonValueTest, BuildingOnNullMakesTheContainer) {
  xqt::testing::LogCapture log;
  JsonValue object;
  // The first member turns the null handle into an object. From then on its kind is fixed, so the
  // append three lines down is refused.
  EXPECT_TRUE(object.SetJsonObject("k", JsonValue("v")));
  EXPECT_TRUE(object.IsObject());
  EXPECT_EQ(object.ToStyledString(), R"({"k": "v"})");
  EXPECT_FALSE(object.AddaJsonObject(JsonValue(1)));
  EXPECT_EQ(object.Size(), 0u);

  JsonValue array;
  EXPECT_TRUE(array.AddaJsonObject(JsonValue(1)));
  EXPECT_TRUE(array.AddaJsonObject(JsonValue("b")));
  EXPECT_EQ(array.ToStyledString(), R"([1, "b"])");
  EXPECT_FALSE(array.SetJsonObject("k", JsonValue(1)));

  JsonValue number(5);
  EXPECT_FALSE(number.SetJsonObject("k", JsonValue(1)));
  EXPECT_FALSE(number.AddaJsonObject(JsonValue(1)));
  // Two per message: the object and the number refuse an append, while the array and the number
  // refuse a member.
  EXPECT_EQ(log.CountStartingWith("value type is not array"), 2u);
  EXPECT_EQ(log.CountStartingWith("value type is not object"), 2u);

  // Refused keys and values leave the object unchanged but still succeed.
  EXPECT_TRUE(object.SetJsonObject("\xff", JsonValue(1)));
  EXPECT_TRUE(object.SetJsonObject(nullptr, JsonValue(1)));
  EXPECT_TRUE(object.SetJsonObject("n", JsonValue(static_cast<const char*>(nullptr))));
  // Storing the object in itself would create a cycle, so it is left out. As with the other
  // refused inputs, true means only that the handle was an object, not that the member was stored.
  EXPECT_TRUE(object.SetJsonObject("self", object));
  EXPECT_EQ(object.ToStyledString(), R"({"k": "v"})");
  // Replacing a member.
  EXPECT_TRUE(object.SetJsonObject("k", JsonValue(2)));
  EXPECT_EQ(object.ToStyledString(), R"({"k": 2})");
}

TEST(JsonValueTest, CopiesShareTheValue) {
  JsonValue source(JsonType::kObject);
  JsonValue copy = source;
  // The object exists once and both handles refer to it, so the new member is visible through
  // source.
  copy.SetJsonObject("added", JsonValue(1));
  EXPECT_TRUE(source.Contain("added"));

  // Building through a member handle changes the member inside the root.
  JsonValue root;
  root.SetJsonObject("inner", JsonValue(JsonType::kObject));
  // The temporary handle returned by the lookup refers to the object inside root, so the change
  // outlives the temporary.
  root["inner"].SetJsonObject("x", JsonValue(true));
  EXPECT_EQ(root.ToStyledString(), R"({"inner": {"x": true}})");
  // ...but not through a missing one: that handle holds a detached null.
  root["missing"].SetJsonObject("y", JsonValue(1));
  EXPECT_FALSE(root.Contain("missing"));

  // Copies of null: the copy that builds becomes an object, the source not.
  JsonValue null_source;
  JsonValue null_copy(null_source);
  // Null cannot be extended in place. The handle that builds switches to a new object, and the
  // other one still refers to null.
  null_copy.SetJsonObject("k", JsonValue(1));
  EXPECT_TRUE(null_copy.IsObject());
  EXPECT_TRUE(null_source.IsNull());

  // A value shared into two containers is one value.
  JsonValue shared(JsonType::kArray);
  JsonValue a, b;
  a.SetJsonObject("s", shared);
  b.AddaJsonObject(shared);
  // The append comes after shared was put into both containers, so the 7 can appear in them only
  // if they hold the same array and not copies.
  shared.AddaJsonObject(JsonValue(7));
  EXPECT_EQ(a.ToStyledString(), R"({"s": [7]})");
  EXPECT_EQ(b.ToStyledString(), R"([[7]])");

  // Assignment re-points, self-assignment changes nothing.
  JsonValue target(1);
  target = shared;
  // The size 1 comes from the array [7]; the integer that target held before is no longer
  // involved.
  EXPECT_EQ(target.Size(), 1u);
  JsonValue& same = target;
  target = same;
  EXPECT_EQ(target.Size(), 1u);
  // Re-pointing a handle to a value inside its own old value.
  JsonValue holder;
  holder.SetJsonObject("child", JsonValue(JsonType::kArray));
  JsonValue child = holder["child"];
  // The new value lives inside the object that holder is giving up, so the array must survive the
  // release of its old parent. The append through holder then shows in child, which proves that
  // both refer to the same array.
  holder = holder["child"];
  EXPECT_TRUE(holder.IsArray());
  holder.AddaJsonObject(JsonValue(1));
  EXPECT_EQ(child.Size(), 1u);
}

TEST(JsonValueTest, ParsingReadsExactlyTheGivenBytes) {
  JsonValue v;
  const char text[] = "[1]garbage";
  // Length 3 covers "[1]" and nothing more; including the next byte would make the trailing text
  // an error.
  EXPECT_EQ(v.ParseFromJson(text, 3, 0), JsonValue::kSuccess);
  EXPECT_EQ(v.ToStyledString(), "[1]");

  // The text need not end with a zero byte.
  std::vector<char> unterminated = {'{', '}'};
  EXPECT_EQ(v.ParseFromJson(unterminated.data(), 2, 0), JsonValue::kSuccess);
  EXPECT_TRUE(v.IsObject());

  // A zero byte inside the length is an error, not the end of the text.
  const char with_nul[] = "[1]\0[2]";
  // The 7 bytes are "[1]", one zero byte and "[2]". Stopping at the zero would wrongly succeed
  // with [1]. The handle held an object from the previous parse, and the failure drops it.
  EXPECT_EQ(v.ParseFromJson(with_nul, 7, 0), JsonValue::kFailure);
  EXPECT_EQ(v.type(), JsonType::kNone);
  const char nul_in_string[] = "[\"a\0b\"]";
  EXPECT_EQ(v.ParseFromJson(nul_in_string, 7, 0), JsonValue::kFailure);

  EXPECT_EQ(v.ParseFromJson("", 0, 0), JsonValue::kFailure);
  EXPECT_EQ(v.ParseFromJson(nullptr, 0, 0), JsonValue::kFailure);
  // A null pointer fails whatever length comes with it, so a caller gets kFailure rather than a
  // read through null.
  EXPECT_EQ(v.ParseFromJson(nullptr, 5, 0), JsonValue::kFailure);
}

TEST(JsonValueTest, ParsingFlagsArePassedToJansson) {
  // The rows come mostly in pairs that differ only in their flags: "5" fails without
  // JSON_DECODE_ANY, since a bare scalar is not accepted by default, and "[1] [2]" succeeds only
  // when the check for trailing text is off.
  struct Case {
    const char* text;
    unsigned flags;
    JsonValue::Result result;
    JsonType type;
  } cases[] = {
      {"5", 0, JsonValue::kFailure, JsonType::kNone},
      {"5", JSON_DECODE_ANY, JsonValue::kSuccess, JsonType::kInteger},
      {"\"s\"", JSON_DECODE_ANY, JsonValue::kSuccess, JsonType::kString},
      {"1.0", JSON_DECODE_ANY | JSON_DECODE_INT_AS_REAL, JsonValue::kSuccess, JsonType::kReal},
      {"1", JSON_DECODE_ANY | JSON_DECODE_INT_AS_REAL, JsonValue::kSuccess, JsonType::kReal},
      {"{\"a\":1,\"a\":2}", 0, JsonValue::kSuccess, JsonType::kObject},
      {"{\"a\":1,\"a\":2}", JSON_REJECT_DUPLICATES, JsonValue::kFailure, JsonType::kNone},
      {"[1] [2]", 0, JsonValue::kFailure, JsonType::kNone},
      {"[1] [2]", JSON_DISABLE_EOF_CHECK, JsonValue::kSuccess, JsonType::kArray},
      {"[\"\\u0000\"]", 0, JsonValue::kFailure, JsonType::kNone},
      {"[\"\\u0000\"]", JSON_ALLOW_NUL, JsonValue::kSuccess, JsonType::kArray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonValue v;
    EXPECT_EQ(v.ParseFromJson(c.text, static_cast<unsigned>(std::strlen(c.text)), c.flags),
              c.result);
    EXPECT_EQ(v.type(), c.type);
    EXPECT_EQ(v.IsNumber(), c.type == JsonType::kInteger || c.type == JsonType::kReal);
  }
}

TEST(JsonValueTest, EmbeddedZeroInAStringSurvives) {
  JsonValue v(std::string("a\0b", 3));
  EXPECT_EQ(v.AsString(), std::string("a\0b", 3));
  EXPECT_EQ(v.ToStyledString(), "\"a\\u0000b\"");
}

}  // namespace
