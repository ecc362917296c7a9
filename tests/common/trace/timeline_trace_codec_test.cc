/*
 * Checks the saved form of a trace session in both directions against bytes assembled by hand. The
 * builder writes the layout independently of the codec, so an error made alike in encoding and
 * decoding cannot cancel out. The tests cover the exact layout, the refusal of damaged text with a
 * reason and an emptied result, and the largest text accepted.
 */
#include "common/trace/timeline_trace_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xqt/utils/crypto.h"

namespace {

using Node = base::trace::TimelineTrace::TraceSessionNode;

// Builds the saved bytes by hand, field by field.
class Bytes {
 public:
  // Each writer returns the object itself, so a chain of calls reads in the order the bytes are
  // stored.
  Bytes& U8(uint8_t value) {
    text_.push_back(static_cast<char>(value));
    return *this;
  }
  // Writes four bytes, lowest first, whatever the byte order of the host: 5 becomes 05 00 00 00.
  Bytes& U32(uint32_t value) {
    for (int i = 0; i < 4; ++i)
      text_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return *this;
  }
  // A string is its byte count in four bytes followed by the bytes, with no terminator, so "a"
  // takes five bytes.
  Bytes& Str(const std::string& value) {
    U32(static_cast<uint32_t>(value.size()));
    text_ += value;
    return *this;
  }
  std::string Base64() const { return util::crypto::Encode64(text_); }
  const std::string& raw() const { return text_; }

 private:
  std::string text_;
};

Node Logged(const std::string& name,
            int state,
            int64_t reserved,
            std::map<std::string, std::string> values) {
  Node node;
  node.name = name;
  node.logged = true;
  node.state = state;
  node.reserved = reserved;
  node.values = std::move(values);
  // Non-zero on purpose: the zeros expected after decoding then prove that these fields were
  // dropped.
  node.timestamp = 1234;  // neither is kept
  node.err = 7;
  return node;
}

// Session "s" with nodes a (logged, two values, reserved with a high half)
// and b (new).
TEST(TimelineTraceCodecTest, SavedBytesFollowTheLayout) {
  // The low 32 bits of 0x100000005 are 5, which is all the layout has room for. The values are
  // listed as z, k, but std::map orders them, so k is saved first.
  std::vector<Node> nodes = {Logged("a", 2, 0x100000005LL, {{"z", "1"}, {"k", "v"}}), Node()};
  Bytes expected;
  // Version, session name, node count, then the names of all nodes before the first node's
  // content.
  expected.U8(1).Str("s").U32(2).Str("a").Str("b");
  // A logged node is flag 1, name, state, low half of reserved, number of values, then key and
  // value pairs.
  expected.U8(1).Str("a").U32(2).U32(5).U32(2).Str("k").Str("v").Str("z").Str("1");
  // A node that was not logged is just its zero flag.
  expected.U8(0);
  EXPECT_EQ(base::trace::EncodeSession("s", {"a", "b"}, nodes), expected.Base64());

  base::trace::SavedSession decoded;
  std::string error;
  // Decodes the handmade text, so this half does not depend on the encoder's output.
  ASSERT_TRUE(base::trace::DecodeSession(expected.Base64(), &decoded, &error)) << error;
  EXPECT_EQ(decoded.name, "s");
  EXPECT_EQ(decoded.node_names, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(decoded.nodes.size(), 2u);
  EXPECT_TRUE(decoded.nodes[0].logged);
  EXPECT_EQ(decoded.nodes[0].name, "a");
  EXPECT_EQ(decoded.nodes[0].state, 2);
  EXPECT_EQ(decoded.nodes[0].reserved, 5);  // the low half only
  EXPECT_EQ(decoded.nodes[0].timestamp, 0u);
  EXPECT_EQ(decoded.nodes[0].err, 0);
  EXPECT_EQ(decoded.nodes[0].values, (std::map<std::string, std::string>{{"k", "v"}, {"z", "1"}}));
  EXPECT_FALSE(decoded.nodes[1].logged);
  // The name "b" lives in node_names; the node itself stays in its default form because nothing
  // but the flag was saved for it.
  EXPECT_EQ(decoded.nodes[1].name, "");
}

// Every count and length read is checked against what is left; none of
// these may allocate for a count it cannot hold.
TEST(TimelineTraceCodecTest, DamagedTextsAreRefusedWithAReason) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Apart from the first, second and last, the cases use the correct layout up to one defect, so
  // the check for that defect is the one reached. With "node count one past", two names are
  // promised but after "a" a single byte is left, too few for a length. As signed 32-bit numbers
  // 0xffffffff is -1 and 0x80000000 is the lowest value, so a check against an upper bound alone
  // would let them through. The last text is one character over the 2048 allowed.
  const std::vector<Case> cases = {
      {"not base64", "@@@@"},
      {"empty", ""},
      {"other version", Bytes().U8(2).Str("s").U32(0).Base64()},
      {"node count past the end", Bytes().U8(1).Str("s").U32(0x7fffffff).Base64()},
      {"node count one past", Bytes().U8(1).Str("s").U32(2).Str("a").U8(0).Base64()},
      {"negative node count", Bytes().U8(1).Str("s").U32(0xffffffff).Base64()},
      {"name length past the end", Bytes().U8(1).U32(0xfffffff0).Base64()},
      {"value count past the end", Bytes()
                                       .U8(1)
                                       .Str("s")
                                       .U32(1)
                                       .Str("a")
                                       .U8(1)
                                       .Str("a")
                                       .U32(1)
                                       .U32(0)
                                       .U32(0x40000000)
                                       .Base64()},
      {"negative value count", Bytes()
                                   .U8(1)
                                   .Str("s")
                                   .U32(1)
                                   .Str("a")
                                   .U8(1)
                                   .Str("a")
                                   .U32(1)
                                   .U32(0)
                                   .U32(0x80000000)
                                   .Base64()},
      {"value missing", Bytes()
                            .U8(1)
                            .Str("s")
                            .U32(1)
                            .Str("a")
                            .U8(1)
                            .Str("a")
                            .U32(1)
                            .U32(0)
                            .U32(1)
                            .Str("k")
                            .U32(3)
                            .Base64()},
      {"values out of key order", Bytes()
                                      .U8(1)
                                      .Str("s")
                                      .U32(1)
                                      .Str("a")
                                      .U8(1)
                                      .Str("a")
                                      .U32(1)
                                      .U32(0)
                                      .U32(2)
                                      .Str("z")
                                      .Str("1")
                                      .Str("k")
                                      .Str("2")
                                      .Base64()},
      {"a key given twice", Bytes()
                                .U8(1)
                                .Str("s")
                                .U32(1)
                                .Str("a")
                                .U8(1)
                                .Str("a")
                                .U32(1)
                                .U32(0)
                                .U32(2)
                                .Str("k")
                                .Str("1")
                                .Str("k")
                                .Str("2")
                                .Base64()},
      {"flag neither 0 nor 1", Bytes().U8(1).Str("s").U32(1).Str("a").U8(9).Base64()},
      {"node missing", Bytes().U8(1).Str("s").U32(1).Str("a").Base64()},
      {"bytes after the last node", Bytes().U8(1).Str("s").U32(0).U8(0).Base64()},
      {"longer than a session may be saved", std::string(2049, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::trace::SavedSession decoded;
    // Left over from an imagined earlier use, so the checks below show that a failed decode
    // empties the result instead of leaving old content in it.
    decoded.name = "stale";
    std::string error;
    EXPECT_FALSE(base::trace::DecodeSession(c.text, &decoded, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(decoded.name, "");
    EXPECT_TRUE(decoded.nodes.empty());
  }
}

// The longest text that may be saved decodes; the bound is on characters.
TEST(TimelineTraceCodecTest, LongestSavedTextDecodes) {
  // 48 bytes of layout around one value: 1536 bytes are 2048 characters.
  std::vector<Node> nodes = {Logged("a", 1, 0, {{"k", std::string(1488, 'x')}}), Node()};
  // The 48 bytes are version 1, session name 5, count 4, node names 10, flag 1, name 5, state 4,
  // reserved 4, value count 4, key 5, value length 4 and the second flag 1. With the 1488 of the
  // value that makes 1536, and 1536 / 3 * 4 is 2048 with no padding.
  std::string text = base::trace::EncodeSession("s", {"a", "b"}, nodes);
  // If the layout grows or the limit moves, this stops the test before it would check some length
  // other than the boundary.
  ASSERT_EQ(text.size(), base::trace::kMaxSavedSessionText);
  base::trace::SavedSession decoded;
  std::string error;
  EXPECT_TRUE(base::trace::DecodeSession(text, &decoded, &error)) << error;
  EXPECT_EQ(decoded.nodes[0].values.at("k").size(), 1488u);
}

}  // namespace
