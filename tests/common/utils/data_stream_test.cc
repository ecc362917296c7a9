/*
 * Pins down the stream's byte layout, its read position and its handling of lengths that do not
 * fit. Writes append to one buffer and reads move a separate position through it, so values must
 * be read back in the order and with the types they were written. A read that lacks bytes returns
 * zero or an empty string, and the tests compare captured log lines to see that it was reported.
 */
#include "xqt/utils/data_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/utils/data_stream_impl.h"
#include "tests/support/log_lines.h"

namespace {

using util::datastream::CreateDataStream;
using util::datastream::DataStream;
using Bytes = std::vector<uint8_t>;

TEST(DataStreamTest, WritesLittleEndianLayout) {
  struct Case {
    const char* what;
    std::function<void(DataStream&)> write;
    Bytes bytes;
  } cases[] = {
      {"uint8", [](DataStream& s) { s.WriteUint8(0x80); }, {0x80}},
      {"uint16", [](DataStream& s) { s.WriteUint16(0x1234); }, {0x34, 0x12}},
      {"int32 -1", [](DataStream& s) { s.WriteInt32(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"uint32", [](DataStream& s) { s.WriteUint32(0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
      {"string", [](DataStream& s) { s.WriteString("abc"); }, {3, 0, 0, 0, 'a', 'b', 'c'}},
      {"empty string", [](DataStream& s) { s.WriteString(""); }, {0, 0, 0, 0}},
      {"raw bytes", [](DataStream& s) { s.WriteBytes("xy", 2); }, {'x', 'y'}},
  };
  for (const Case& c : cases) {
    // A fresh stream per case, so the buffer holds the bytes of that one write.
    auto stream = CreateDataStream();
    c.write(*stream);
    EXPECT_EQ(*stream->GetBuffer(), c.bytes) << c.what;
  }
}

TEST(DataStreamTest, ReadsBackInOrderAndKeepsTheBuffer) {
  auto stream = CreateDataStream();
  stream->WriteUint8(7);
  stream->WriteUint16(65535);
  stream->WriteInt32(-123456);
  stream->WriteUint32(4000000000u);
  // The explicit length keeps the embedded zero byte; built from the bare literal, the string
  // would end after "a".
  stream->WriteString(std::string("a\0b", 3));
  stream->WriteBytes("raw", 3);
  EXPECT_EQ(stream->ReadUint8(), 7);
  EXPECT_EQ(stream->ReadUint16(), 65535);
  EXPECT_EQ(stream->ReadInt32(), -123456);
  EXPECT_EQ(stream->ReadUint32(), 4000000000u);
  EXPECT_EQ(stream->ReadString(), std::string("a\0b", 3));
  EXPECT_EQ(stream->ReadBytes(3), "raw");
  // Reading removed nothing.
  EXPECT_EQ(stream->GetBuffer()->size(), 1u + 2 + 4 + 4 + 7 + 3);

  // Reset leaves exactly the new bytes, read from the start.
  const uint8_t five[] = {1, 2, 3, 4, 5};
  EXPECT_TRUE(stream->Reset(five, sizeof(five)));
  EXPECT_EQ(*stream->GetBuffer(), Bytes(five, five + 5));
  EXPECT_EQ(stream->ReadUint8(), 1);
}

TEST(DataStreamTest, ShortReadsLogAndLeaveThePosition) {
  xqt::testing::LogCapture capture;
  auto stream = CreateDataStream();
  EXPECT_EQ(stream->ReadUint8(), 0);
  EXPECT_EQ(xqt::testing::LogLines(capture),
            std::vector<std::string>{"1 size is not enough:0 pointer:0"});
  capture.Clear();

  EXPECT_EQ(stream->ReadBytes(0), "");  // no log for an empty read
  EXPECT_TRUE(xqt::testing::LogLines(capture).empty());

  const uint8_t bytes[] = {3, 0, 0, 0, 0x61};
  stream->Reset(bytes, sizeof(bytes));
  // The length 3 is read and moves the position to 4, but only one of the five bytes is left, so
  // the text read fails and logs that state.
  EXPECT_EQ(stream->ReadString(), "");
  EXPECT_EQ(xqt::testing::LogLines(capture),
            std::vector<std::string>{"1 size is not enough:5 pointer:4 len:3"});
  EXPECT_EQ(stream->ReadUint8(), 0x61);  // the position stayed after the length
  // The position is now 5, at the end, so the wider reads each return 0.
  EXPECT_EQ(stream->ReadUint16(), 0);
  EXPECT_EQ(stream->ReadInt32(), 0);
  EXPECT_EQ(stream->ReadUint32(), 0);
}

TEST(DataStreamTest, HugeLengthsNeitherWrapNorRead) {
  xqt::testing::LogCapture capture;
  auto stream = CreateDataStream();
  stream->WriteUint32(0xFFFFFFFFu);  // a length no buffer can hold
  stream->WriteUint8(9);
  // The four length bytes are consumed even though the text is refused, which is why the next read
  // finds the 9.
  EXPECT_EQ(stream->ReadString(), "");
  EXPECT_EQ(stream->ReadUint8(), 9);
  // A length near SIZE_MAX must not wrap position + len past the check.
  stream->Reset("abcd", 4);
  // Moves the position to 1, so that adding SIZE_MAX wraps to 0 and would pass a plain `position +
  // len <= size` check. SIZE_MAX - 1 gives exactly SIZE_MAX, the largest sum that does not wrap.
  EXPECT_EQ(stream->ReadUint8(), 'a');
  EXPECT_EQ(stream->ReadBytes(SIZE_MAX), "");
  EXPECT_EQ(stream->ReadBytes(SIZE_MAX - 1), "");
  EXPECT_EQ(stream->ReadBytes(3), "bcd");
  // One line for the refused string and one for each of the two oversized ReadBytes calls.
  EXPECT_EQ(xqt::testing::LogLinesContaining(capture, "size is not enough:").size(), 3u);
}

TEST(DataStreamTest, RefusesStringsOf4GiBOrMore) {
  xqt::testing::LogCapture capture;
  util::datastream::DataStreamImpl stream;
  const char small[] = "x";
  // Only the length is looked at before refusing, so nothing past `small`
  // is read (the address sanitizer would see it).
  stream.WriteStringBytes(small, size_t{1} << 32);
  EXPECT_TRUE(stream.GetBuffer()->empty());
  EXPECT_EQ(xqt::testing::LogLinesContaining(capture, "string too long:4294967296").size(), 1u);
  stream.WriteStringBytes(small, 1);
  EXPECT_EQ(*stream.GetBuffer(), (Bytes{1, 0, 0, 0, 'x'}));
}

}  // namespace
