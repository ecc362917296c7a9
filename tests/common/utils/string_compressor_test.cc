/*
 * Runs the string compressors as a sender and receiver pair and against streams made by zlib
 * itself. One object carries one continuous stream across calls, so pieces must reach the receiver
 * in the order they were compressed, though they may be cut at any byte. The parameterized tests
 * run for both the gzip and the zlib framing; the later ones deal with gzip and with what happens
 * when the two are mixed.
 */
#include "xqt/utils/string_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using util::stringhelp::CreateStringGzipCompressor;
using util::stringhelp::CreateStringZlibCompressor;
using util::stringhelp::StringCompressor;

// A complete stream made by zlib itself; window bits 31 for gzip, 15 for zlib.
std::string OneShot(const std::string& data, int window_bits) {
  // The braces zero the structure, which gives zlib null allocator pointers and so its default
  // allocators.
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The single deflate call returns Z_STREAM_END only if everything fits. compressBound reckons
  // with the zlib wrapper, and the extra 64 bytes leave room for the longer gzip header and
  // trailer.
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string Text(size_t size) {
  std::string text;
  // A fixed seed gives the same text on each run, and unsigned arithmetic makes the overflow below
  // a defined wrap-around.
  uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += "<message id='" + std::to_string(state % 1000) + "'>hello</message>";
  }
  text.resize(size);
  return text;
}

class StringCompressorTest : public ::testing::TestWithParam<bool> {
 protected:
  // A true parameter picks gzip and false picks zlib; a sender and a receiver made in one test
  // therefore share the framing.
  std::unique_ptr<StringCompressor> Make() {
    return GetParam() ? CreateStringGzipCompressor() : CreateStringZlibCompressor();
  }
};

TEST_P(StringCompressorTest, EachPieceDecodesAsSoonAsItIsSent) {
  auto sender = Make();
  auto receiver = Make();
  const std::vector<std::string> pieces = {"<stream>", "", Text(100), Text(70000), "x", Text(5)};
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string wire, plain;
    if (pieces[i].empty()) {
      // A call with nothing to do is what zlib calls a buffer error.
      EXPECT_FALSE(sender->Compress(pieces[i], &wire));
      // Nothing was sent, so the receiver gets no call for this piece. The later pieces show that
      // the stream goes on after the failed call.
      continue;
    }
    ASSERT_TRUE(sender->Compress(pieces[i], &wire)) << i;
    ASSERT_TRUE(receiver->Decompress(wire, &plain)) << i;
    EXPECT_EQ(plain, pieces[i]) << i;
  }
}

TEST_P(StringCompressorTest, ContinuousStreamCutAnywhere) {
  auto sender = Make();
  std::string wire;
  const std::string text = Text(20000);
  for (size_t at = 0; at < text.size(); at += 3000) {
    std::string piece;
    ASSERT_TRUE(sender->Compress(text.substr(at, 3000), &piece));
    wire += piece;
  }
  // With slices of one byte many calls complete no output. They must still succeed, and what they
  // hold back must come out in a later call.
  for (size_t slice : {1u, 7u, 64u, 1000u}) {
    auto receiver = Make();
    std::string plain;
    for (size_t at = 0; at < wire.size(); at += slice) {
      std::string out;
      ASSERT_TRUE(receiver->Decompress(wire.data() + at, std::min(slice, wire.size() - at), &out))
          << slice << " at " << at;
      plain += out;
    }
    EXPECT_EQ(plain, text) << slice;
  }
}

TEST_P(StringCompressorTest, OutputIsNotHeldBackUntilTheNextCall) {
  // Highly compressible: all input is consumed long before all output is out.
  const std::string text(1 << 20, 'z');
  auto sender = Make();
  std::string wire;
  ASSERT_TRUE(sender->Compress(text, &wire));
  // Makes sure the input is small: about 16 KB at most has to expand to 1 MiB within one
  // Decompress call.
  ASSERT_LT(wire.size(), 16384u);
  auto receiver = Make();
  std::string plain;
  ASSERT_TRUE(receiver->Decompress(wire, &plain));
  EXPECT_EQ(plain.size(), text.size());
  EXPECT_EQ(plain, text);
}

TEST_P(StringCompressorTest, CorruptInputFails) {
  auto receiver = Make();
  std::string out;
  EXPECT_FALSE(receiver->Decompress(std::string("\xFF\xFF\xFF\xFF garbage", 12), &out));
  EXPECT_FALSE(receiver->Decompress("", &out));
}

INSTANTIATE_TEST_SUITE_P(Framing,
                         StringCompressorTest,
                         ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "Gzip" : "Zlib"; });

TEST(StringGzipCompressorTest, GzipMemberFedOneByteAtATime) {
  const std::string text = Text(5000);
  const std::string member = OneShot(text, 31);
  auto receiver = CreateStringGzipCompressor();
  std::string plain;
  for (char byte : member) {
    std::string out;
    // The header bytes come first and yield no text, yet each call has to succeed.
    ASSERT_TRUE(receiver->Decompress(&byte, 1, &out));
    plain += out;
  }
  EXPECT_EQ(plain, text);
  // After the end of the member: nothing more, and success.
  std::string out = "stale";
  // Input after the end is ignored, and the old content of the output is cleared, not kept or
  // appended to.
  EXPECT_TRUE(receiver->Decompress("more", &out));
  EXPECT_EQ(out, "");
}

TEST(StringGzipCompressorTest, FramingsDoNotMix) {
  const std::string text = "framing";
  std::string out;
  // Each attempt uses a new object, so a failed stream cannot affect the next check.
  EXPECT_FALSE(CreateStringZlibCompressor()->Decompress(OneShot(text, 31), &out));
  EXPECT_FALSE(CreateStringGzipCompressor()->Decompress(OneShot(text, 15), &out));
  EXPECT_TRUE(CreateStringZlibCompressor()->Decompress(OneShot(text, 15), &out));
  EXPECT_EQ(out, text);
}

TEST(StringGzipCompressorTest, GzipOutputIsAGzipMember) {
  auto sender = CreateStringGzipCompressor();
  std::string wire;
  ASSERT_TRUE(sender->Compress("body", &wire));
  ASSERT_GE(wire.size(), 10u);
  // Gzip data starts with 1F 8B. The casts matter because a signed char would turn 8B into a
  // negative number.
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(wire[1]), 0x8B);
}

}  // namespace
