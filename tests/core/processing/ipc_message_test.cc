/*
 * Checks how channel messages are written, framed and read back, for both kinds: the socket kind,
 * whose body is a verified flexbuffer, and the stream kind, whose body is plainly packed values.
 * The same 16-byte header stands before either body. A test writes values into a message from
 * CreateIPCMessage, encodes it, and gives the bytes to a Decode that takes one frame off the front
 * of its buffer; odd or broken frames are built by hand with Header.
 */
#include "xqt/processing/ipc_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/processing/ipc_frame.h"
#include "core/processing/ipc_message_impl.h"
#include "core/processing/ipc_socket_message_impl.h"
#include "tests/core/processing/ipc_peer.h"
#include "tests/support/log_capture.h"

namespace {

using base::processing::CreateIPCMessage;
using base::processing::IPCFrameStatus;
using base::processing::IPCMessage;
using base::processing::IPCMessageImpl;
using base::processing::IPCSocketMessageImpl;
using base::processing::kIPCHandshakeMaxBodyLength;
using base::processing::kIPCMaxBodyLength;

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Lays out the 16-byte frame header by hand, each word with its lowest byte first, so the tests do
// not lean on the encoder they check. A body length of 14 gives the bytes 0e 00 00 00; flags are 1
// for a request and 2 for a response.
std::string Header(uint32_t body_len, uint32_t sequence, uint32_t type, uint32_t flags) {
  std::string out;
  for (uint32_t word : {body_len, sequence, type, flags})
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<char>(word >> shift));
  return out;
}

std::string HexToBytes(const std::string& hex) {
  std::string out;
  // Digits are taken in pairs, and a lone last character is left out. A line break after the
  // peer's hex output is therefore skipped instead of reaching stoi, which throws on it.
  for (size_t at = 0; at + 1 < hex.size(); at += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  return out;
}

std::string BytesToHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

std::string EncodedSocketFrame() {
  // The three-argument form makes a socket message, the form with only a type or a Request a
  // stream message. Sequence 77 is kept as given; 0 would draw one from the counter.
  auto message = CreateIPCMessage(5, 77, false);
  message->WriteByte(7);
  message->WriteUInt32(70000);
  message->WriteString("ab");
  auto frame = message->Encode();
  return AsText(*frame);
}

TEST(IPCMessageTest, SocketMessageRoundTripsAndReportsReadsPastTheEnd) {
  xqt::testing::LogCapture log;
  std::string buffer = EncodedSocketFrame();
  auto message = IPCSocketMessageImpl::Decode(buffer);
  ASSERT_TRUE(message);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(message->GetType(), 5u);
  EXPECT_EQ(message->GetSequence(), 77u);
  EXPECT_TRUE(message->IsRequest());
  EXPECT_FALSE(message->IsResponse());
  EXPECT_EQ(message->ReadByte(), 7);
  EXPECT_EQ(message->ReadUInt32(), 70000u);
  EXPECT_EQ(message->ReadString(), "ab");
  // The frame holds three elements, so this fourth read asks for index 3: it gives zero and one
  // log line, not a failure.
  EXPECT_EQ(message->ReadUInt32(), 0u);
  EXPECT_EQ(log.Count(1, "index 3 out of bounds!"), 1);
}

TEST(IPCMessageTest, FlagsFollowTheResponseBit) {
  EXPECT_TRUE(CreateIPCMessage(1, 0, true)->IsResponse());
  EXPECT_FALSE(CreateIPCMessage(1, 0, true)->IsRequest());
  EXPECT_TRUE(CreateIPCMessage(1, 0, false)->IsRequest());
  IPCMessage::Request request;
  request.response = true;
  EXPECT_TRUE(CreateIPCMessage(request)->IsResponse());
  EXPECT_TRUE(CreateIPCMessage(3)->IsRequest());
  EXPECT_EQ(CreateIPCMessage(3)->GetType(), 3u);
}

TEST(IPCMessageTest, EachKindHasItsOwnSequenceCounter) {
  uint32_t socket_first = CreateIPCMessage(0, 0, false)->GetSequence();
  uint32_t stream_first = CreateIPCMessage(0)->GetSequence();
  // Sequence 0 asks for the next number of the kind's own counter. The stream message made in
  // between does not move the socket counter, and the explicit 9 below uses up no number, so the
  // next automatic one is socket_first + 2.
  EXPECT_EQ(CreateIPCMessage(0, 0, false)->GetSequence(), socket_first + 1);
  EXPECT_EQ(CreateIPCMessage(0, 9, false)->GetSequence(), 9u);
  EXPECT_EQ(CreateIPCMessage(0, 0, false)->GetSequence(), socket_first + 2);
  EXPECT_EQ(CreateIPCMessage(0)->GetSequence(), stream_first + 1);
}

TEST(IPCMessageTest, EmbeddedZeroEndsReadStringButNotReadBytes) {
  // The length 3 is needed: built from the literal alone, the string would end at the zero byte
  // and hold just "a".
  const std::string text("a\0b", 3);
  for (int read_bytes = 0; read_bytes < 2; ++read_bytes) {
    // Each way of reading gets a freshly decoded message, as a read moves on to the next element.
    auto message = CreateIPCMessage(0, 1, false);
    message->WriteString(text);
    std::string buffer = AsText(*message->Encode());
    auto decoded = IPCSocketMessageImpl::Decode(buffer);
    ASSERT_TRUE(decoded);
    if (read_bytes)
      EXPECT_EQ(AsText(decoded->ReadBytes()), text);
    else
      EXPECT_EQ(decoded->ReadString(), "a");
  }
}

TEST(IPCMessageTest, WritesAfterTheFirstEncodeNeverReachTheBody) {
  xqt::testing::LogCapture log;
  auto message = CreateIPCMessage(0, 1, false);
  message->WriteByte(1);
  auto first = message->Encode();
  message->WriteByte(2);
  // The first Encode fixes the body, so the 2 written after it is in neither frame and the second
  // read below finds nothing.
  auto second = message->Encode();
  EXPECT_EQ(*first, *second);
  // The encoded message reads its own body.
  EXPECT_EQ(message->ReadByte(), 1);
  EXPECT_EQ(message->ReadByte(), 0);
}

TEST(IPCMessageTest, EmptyBodyIsAMessageWithNothingToReadOrEncode) {
  xqt::testing::LogCapture log;
  std::string buffer = Header(0, 3, 4, 1);
  auto message = IPCSocketMessageImpl::Decode(buffer);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->ReadByte(), 0);
  EXPECT_EQ(log.Count(1, "you should decode payload first!"), 1);
  EXPECT_EQ(message->Encode(), nullptr);
  EXPECT_EQ(log.Count(1, "you should init payload first!"), 1);
}

// Both deframers cut frames the same way.
template <typename Decoder>
void CheckDeframing(Decoder decode) {
  // The buffer will hold frames of 18 and 16 bytes, then 19 bytes of a frame that needs 21. The
  // bodiless second frame shows that a bare header is already whole.
  std::string one = Header(2, 1, 0, 1) + "xy";
  std::string two = Header(0, 2, 0, 1);
  std::string part = Header(5, 3, 0, 1) + "abc";
  // One byte short of a header, so not even the length can be trusted to be there; the bytes must
  // stay for the next call.
  std::string buffer = one.substr(0, 15);
  EXPECT_EQ(decode(buffer), nullptr);
  EXPECT_EQ(buffer.size(), 15u);
  buffer = one + two + part;
  auto first = decode(buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetSequence(), 1u);
  auto second = decode(buffer);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetSequence(), 2u);
  EXPECT_EQ(decode(buffer), nullptr);
  EXPECT_EQ(buffer, part);
}

TEST(IPCMessageTest, DeframersTakeOneWholeFrameAtATime) {
  CheckDeframing([](std::string& buffer) { return IPCMessageImpl::Decode(buffer); });
  // The socket deframer verifies bodies: give it well-formed ones.
  auto body = [](uint32_t seq) {
    auto message = CreateIPCMessage(0, seq, false);
    message->WriteByte(1);
    return AsText(*message->Encode());
  };
  // Cut two bytes into the body: the header is whole, but the frame is not.
  std::string part = body(3).substr(0, 18);
  std::string buffer = body(1) + body(2) + part;
  EXPECT_EQ(IPCSocketMessageImpl::Decode(buffer)->GetSequence(), 1u);
  EXPECT_EQ(IPCSocketMessageImpl::Decode(buffer)->GetSequence(), 2u);
  EXPECT_EQ(IPCSocketMessageImpl::Decode(buffer), nullptr);
  EXPECT_EQ(buffer, part);
}

TEST(IPCMessageTest, LengthCapIsTheBoundAndTheBoundPlusOneIsRefused) {
  struct Case {
    uint32_t cap;
    uint32_t body_len;
    IPCFrameStatus expected;
  };
  // Each buffer declares a length but carries three body bytes. At the cap the decoder waits for
  // more; one past it, it refuses from the header alone, before the body comes. The length
  // 0xffffffff would wrap to 15 if the header's 16 were added in 32 bits. Either way the 19 bytes
  // stay in the buffer.
  const Case cases[] = {
      {kIPCHandshakeMaxBodyLength, kIPCHandshakeMaxBodyLength, IPCFrameStatus::kNeedMore},
      {kIPCHandshakeMaxBodyLength, kIPCHandshakeMaxBodyLength + 1, IPCFrameStatus::kTooLarge},
      {kIPCMaxBodyLength, kIPCMaxBodyLength, IPCFrameStatus::kNeedMore},
      {kIPCMaxBodyLength, kIPCMaxBodyLength + 1, IPCFrameStatus::kTooLarge},
      {kIPCMaxBodyLength, 0xffffffffu, IPCFrameStatus::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_len);
    for (int socket = 0; socket < 2; ++socket) {
      std::string buffer = Header(c.body_len, 1, 0, 1) + "abc";
      IPCFrameStatus status = IPCFrameStatus::kFrame;
      auto message = socket ? IPCSocketMessageImpl::Decode(buffer, c.cap, &status)
                            : IPCMessageImpl::Decode(buffer, c.cap, &status);
      EXPECT_EQ(message, nullptr);
      EXPECT_EQ(status, c.expected);
      EXPECT_EQ(buffer.size(), 19u);
    }
  }
}

TEST(IPCMessageTest, LargeBodyIsWarnedAtEveryCallUntilWhole) {
  xqt::testing::LogCapture log;
  // Three calls see this length, with the header alone, with one byte missing and with the whole
  // frame, and each logs it once.
  const uint32_t length = 1000001;
  std::string buffer = Header(length, 1, 0, 1);
  EXPECT_EQ(IPCMessageImpl::Decode(buffer), nullptr);
  buffer += std::string(length - 1, 'x');
  EXPECT_EQ(IPCMessageImpl::Decode(buffer), nullptr);
  buffer += "x";
  auto message = IPCMessageImpl::Decode(buffer);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->ReadFixedBytes(3), "xxx");
  EXPECT_EQ(log.Count(4, "body_len:1000001"), 3);
}

TEST(IPCMessageTest, MalformedFlexBodyIsDroppedWithAClearError) {
  xqt::testing::LogCapture log;
  // Bodies the verifier must refuse: too short, offsets outside the buffer.
  const std::string bodies[] = {std::string("\x01", 1), std::string("\x01\x02", 2),
                                std::string("\xff\xff\x2a\x01", 4), std::string(64, '\xff')};
  for (const std::string& body : bodies) {
    std::string buffer = Header(static_cast<uint32_t>(body.size()), 8, 0, 1) + body + "rest";
    IPCFrameStatus status = IPCFrameStatus::kFrame;
    EXPECT_EQ(IPCSocketMessageImpl::Decode(buffer, kIPCMaxBodyLength, &status), nullptr);
    EXPECT_EQ(status, IPCFrameStatus::kMalformed);
    // A malformed frame is taken off whole, unlike one that is too large, so decoding can go on at
    // the next frame.
    EXPECT_EQ(buffer, "rest");
  }
  EXPECT_EQ(log.Count(3, "no valid flexbuffer"), 4);
}

TEST(IPCMessageTest, CreateFromBytesTakesTheFirstWholeFrame) {
  std::string frame = EncodedSocketFrame();
  auto bytes = std::make_unique<std::vector<uint8_t>>(frame.begin(), frame.end());
  // Bytes after the first frame are ignored, while a frame lacking its last byte, below, gives
  // null.
  bytes->insert(bytes->end(), {1, 2, 3});
  auto message = CreateIPCMessage(std::move(bytes));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->ReadByte(), 7);
  auto partial = std::make_unique<std::vector<uint8_t>>(frame.begin(), frame.end() - 1);
  EXPECT_EQ(CreateIPCMessage(std::move(partial)), nullptr);
}

TEST(IPCMessageTest, DataStreamMessageUsesTheStreamLayout) {
  auto message = CreateIPCMessage(IPCMessage::Request(6));
  message->WriteByte(1);
  message->WriteUInt32(0x01020304);
  message->WriteString("tok");
  message->WriteBytes("zz", 2);
  auto frame = message->Encode();
  // The body is 1 + 4 + (4 + 3) + 2 = 14 bytes. WriteString puts a four-byte length first, but
  // WriteBytes puts none, so the reader must know the count and uses ReadFixedBytes(2).
  std::string expected = Header(14, message->GetSequence(), 6, 1) +
                         std::string("\x01\x04\x03\x02\x01", 5) +
                         std::string("\x03\x00\x00\x00", 4) + "tokzz";
  EXPECT_EQ(AsText(*frame), expected);
  std::string buffer = expected;
  auto decoded = IPCMessageImpl::Decode(buffer);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->ReadByte(), 1);
  EXPECT_EQ(decoded->ReadUInt32(), 0x01020304u);
  EXPECT_EQ(decoded->ReadString(), "tok");
  EXPECT_EQ(decoded->ReadFixedBytes(2), "zz");
}

// The independent peer reads our frames and we read its frames.
TEST(IPCMessageTest, IndependentPeerAgreesOnTheWireFormat) {
  ASSERT_FALSE(xqt::testing::IpcPeerPython().empty()) << "install python3 (Debian)";
  std::string hex;
  ASSERT_EQ(xqt::testing::RunIpcPeer({"sample"}, &hex), 0) << hex;
  std::string buffer = HexToBytes(hex);
  auto theirs = IPCSocketMessageImpl::Decode(buffer);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->GetSequence(), 42u);
  EXPECT_EQ(theirs->GetType(), 9u);
  EXPECT_TRUE(theirs->IsResponse());
  EXPECT_EQ(theirs->ReadByte(), 7);
  EXPECT_EQ(theirs->ReadUInt32(), 70000u);
  EXPECT_EQ(theirs->ReadString(), "ab");
  EXPECT_EQ(AsText(theirs->ReadBytes()), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(theirs->ReadInt32(), -5);
  EXPECT_EQ(AsText(theirs->ReadBytes()), std::string("a\0b", 3));

  // The values need care to survive: 200 would be negative as a signed byte, 70000 does not fit 16
  // bits, and the bytes 0 and 255 are the two ends of their range. The peer gives strings and
  // bytes back as hex, so "hi" returns as 6869.
  auto ours = CreateIPCMessage(11, 1234, true);
  ours->WriteByte(200);
  ours->WriteUInt32(70000);
  ours->WriteString("hi");
  ours->WriteBytes(std::vector<uint8_t>{0, 255});
  ours->WriteInt32(-70000);
  std::string json;
  ASSERT_EQ(xqt::testing::RunIpcPeer({"decode", BytesToHex(*ours->Encode())}, &json), 0) << json;
  EXPECT_EQ(json,
            "{\"len\": " + std::to_string(ours->GetPayload().size()) +
                ", \"seq\": 1234, \"type\": 11, \"flags\": 2, \"elements\": [[\"u\", 200], [\"u\", "
                "70000], [\"s\", \"6869\"], [\"b\", \"00ff\"], [\"i\", -70000]]}");
}

}  // namespace
