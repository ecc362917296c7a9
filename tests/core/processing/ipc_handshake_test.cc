/*
 * Steps the client and server handshake handlers by hand, with two in-memory ends in place of
 * sockets. What one end sends is encoded and appended to the other's inbox, and a handler reads it
 * there on its next call. A full exchange is the client's opening, the server's reply, the
 * client's answer and the server's confirmation, after which both handlers are done. The secret is
 * shared by both ends, so a test that needs different keys has to swap it between two steps.
 * Outcomes are read from the handler states, the recorded errors and the captured log.
 */
#include "core/processing/ipc_handshake.h"

#include <flatbuffers/flexbuffers.h>
#include <gtest/gtest.h>
#include <uv.h>

#include <memory>
#include <string>
#include <vector>

#include "core/processing/ipc_frame.h"
#include "core/processing/ipc_secret.h"
#include "core/processing/ipc_socket_message_impl.h"
#include "tests/support/log_capture.h"
#include "xqt/processing/ipc_channel.h"

namespace {

using base::processing::CreateIPCHandshakeHandler;
using base::processing::IPCAbstractHandshakeHandler;
using base::processing::IPCFrameStatus;
using base::processing::IPCMessage;
using base::processing::IPCSocketMessageImpl;
using base::processing::State;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";

// One end of an in-memory connection: what it sends lands in its peer's
// inbox, and it remembers what it sent and how it ended.
class FakeEnd : public base::processing::IPCHandshakeConnection {
 public:
  // The server end is built with its token; the client starts empty and receives one through
  // SetToken during the handshake.
  explicit FakeEnd(std::string token = std::string()) : token_(std::move(token)) {}

  // Returns null while a frame is still incomplete, without recording an error, so the handler can
  // be called again once more bytes are there. An oversized or malformed frame is recorded as
  // UV_EPROTO.
  std::shared_ptr<IPCMessage> ReadMessage() override {
    IPCFrameStatus status;
    auto message =
        IPCSocketMessageImpl::Decode(inbox, base::processing::kIPCHandshakeMaxBodyLength, &status);
    if (status == IPCFrameStatus::kTooLarge || status == IPCFrameStatus::kMalformed)
      HandleError(UV_EPROTO);
    return message;
  }
  void SendHandshakeMessage(std::shared_ptr<IPCMessage> message) override {
    auto frame = message->Encode();
    // Remembered even when no peer is linked, so a test can take a frame from here and deliver it
    // in its own way.
    sent.push_back(message);
    if (peer)
      peer->inbox.append(frame->begin(), frame->end());
  }
  void HandleConnected() override { ++connected; }
  // Records and does nothing else, so a test can see the exact list of errors, including a second
  // one that should not be there.
  void HandleError(int code) override { errors.push_back(code); }
  void SetToken(const std::string& token) override { token_ = token; }
  const std::string& token() const override { return token_; }
  const uint8_t* custom_data() const override { return custom.empty() ? nullptr : custom.data(); }
  uint16_t custom_data_length() const override { return static_cast<uint16_t>(custom.size()); }

  // Not owned. Assigning a fresh FakeEnd also sets this to null, which is why Run links the two
  // ends each time.
  FakeEnd* peer = nullptr;
  std::string inbox;
  std::vector<std::shared_ptr<IPCMessage>> sent;
  std::vector<int> errors;
  int connected = 0;
  std::vector<uint8_t> custom;

 private:
  std::string token_;
};

// Builds the custom data of a version 2 client: a FlexBuffers vector of strings. Finish has to
// come before GetBuffer, which needs a completed buffer.
std::vector<uint8_t> Negotiation(const std::vector<std::string>& strings) {
  flexbuffers::Builder builder;
  builder.Vector([&] {
    for (const auto& text : strings)
      builder.String(text);
  });
  builder.Finish();
  return builder.GetBuffer();
}

class IPCHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(base::processing::SetIPCHandshakeSecret(kKey, kIv)); }
  void TearDown() override { base::processing::ClearIPCHandshakeSecret(); }

  // Runs the steps the way a connection does: the client once its connect
  // completes, then each end at every arrival, until nothing moves.
  void Run(IPCAbstractHandshakeHandler* client_handler,
           IPCAbstractHandshakeHandler* server_handler) {
    client.peer = &server;
    server.peer = &client;
    client_handler->DoClientHandshake(&client);
    // Two rounds suffice: in the first the server replies and the client answers, in the second
    // the server confirms and the client finishes. The fixed limit of four ends the loop even when
    // a handshake is stuck.
    for (int round = 0; round < 4; ++round) {
      if (!server.inbox.empty() && server_handler->state() != base::processing::kHandshakeDone)
        server_handler->DoServerHandshake(&server);
      if (!client.inbox.empty() && client_handler->state() != base::processing::kHandshakeDone)
        client_handler->DoClientHandshake(&client);
    }
  }

  xqt::testing::LogCapture log;
  FakeEnd client;
  FakeEnd server{"0123456789abcdef01234567"};
};

TEST_F(IPCHandshakeTest, BothVersionsCompleteWithFourRequestsOfTypeZero) {
  for (uint8_t version : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(version));
    // Fresh ends for each version, since counters, errors and sent messages would otherwise add
    // up.
    client = FakeEnd();
    server = FakeEnd("0123456789abcdef01234567");
    client.custom = Negotiation({"my-app", "secret-part"});
    auto client_handler = CreateIPCHandshakeHandler(version);
    auto server_handler = CreateIPCHandshakeHandler(version);
    Run(client_handler.get(), server_handler.get());
    EXPECT_EQ(client_handler->state(), base::processing::kHandshakeDone);
    EXPECT_EQ(server_handler->state(), base::processing::kHandshakeDone);
    EXPECT_EQ(client.connected, 1);
    EXPECT_EQ(server.connected, 1);
    EXPECT_TRUE(client.errors.empty());
    EXPECT_TRUE(server.errors.empty());
    EXPECT_EQ(client.token(), server.token());
    ASSERT_EQ(client.sent.size(), 2u);
    ASSERT_EQ(server.sent.size(), 2u);
    for (const auto* end : {&client, &server}) {
      for (const auto& message : end->sent) {
        EXPECT_EQ(message->GetType(), 0u);
        EXPECT_TRUE(message->IsRequest());
        EXPECT_FALSE(message->IsResponse());
      }
    }
  }
  // The identifier is logged as hex; the second string never is.
  EXPECT_EQ(log.Count(7, "identifier:" + base::processing::IPCHexForLog("my-app")), 1);
  for (const auto& line : log.Messages())
    EXPECT_EQ(line.find(base::processing::IPCHexForLog("secret-part")), std::string::npos) << line;
  EXPECT_EQ(CreateIPCHandshakeHandler(3), nullptr);
  EXPECT_EQ(CreateIPCHandshakeHandler(0), nullptr);
}

TEST_F(IPCHandshakeTest, VersionMismatchEndsTheConnection) {
  struct Case {
    uint8_t client_version;
    uint8_t server_version;
    const char* line;
  };
  for (const Case& c : {Case{1, 2, "unsupported ver:1"}, Case{2, 1, "unsupported ver:2"}}) {
    client = FakeEnd();
    server = FakeEnd("0123456789abcdef01234567");
    client.custom = Negotiation({"id", "x"});
    // Cleared for each case so that the count below covers this case alone.
    log.Clear();
    auto client_handler = CreateIPCHandshakeHandler(c.client_version);
    auto server_handler = CreateIPCHandshakeHandler(c.server_version);
    Run(client_handler.get(), server_handler.get());
    EXPECT_EQ(server.errors, std::vector<int>{UV_EOF});
    // The server refuses the opening message itself, so it has not moved on from its first state.
    EXPECT_EQ(server_handler->state(), base::processing::kHandshakeNone);
    EXPECT_EQ(log.Count(3, c.line), 1);
  }
}

TEST_F(IPCHandshakeTest, WrongKeyIsRefusedAndLoggedAsHex) {
  // Stepped by hand, as Run leaves no point at which to change the secret between two steps.
  auto client_handler = CreateIPCHandshakeHandler(1);
  auto server_handler = CreateIPCHandshakeHandler(1);
  client.peer = &server;
  server.peer = &client;
  client_handler->DoClientHandshake(&client);
  server_handler->DoServerHandshake(&server);
  // The client answers with another key.
  ASSERT_TRUE(base::processing::SetIPCHandshakeSecret("another key of 32 bytes, exactly", kIv));
  client_handler->DoClientHandshake(&client);
  // Restored before the server checks the answer, so the server uses the same key in both of its
  // steps and just the client's answer is off.
  ASSERT_TRUE(base::processing::SetIPCHandshakeSecret(kKey, kIv));
  server_handler->DoServerHandshake(&server);
  EXPECT_EQ(server.errors, std::vector<int>{UV_EOF});
  EXPECT_EQ(server.connected, 0);
  EXPECT_EQ(client_handler->state(), base::processing::kHandshakeAnswered);
  EXPECT_EQ(server_handler->state(), base::processing::kHandshakeStarted);
  ASSERT_EQ(log.Count(3, "enc error:"), 1);
  for (const auto& line : log.Messages()) {
    if (line.rfind("enc error:", 0) == 0) {
      // The prefix "enc error:" is 10 characters long, so the search starts right behind it and
      // fails on the first character that is no lower-case hex digit.
      EXPECT_EQ(line.find_first_not_of("0123456789abcdef", 10), std::string::npos) << line;
    }
  }
}

TEST_F(IPCHandshakeTest, VersionTwoWithoutCustomDataSendsNothing) {
  auto client_handler = CreateIPCHandshakeHandler(2);
  client_handler->DoClientHandshake(&client);
  EXPECT_TRUE(client.sent.empty());
  EXPECT_EQ(client.errors, std::vector<int>{UV_EOF});
  EXPECT_EQ(client_handler->state(), base::processing::kHandshakeNone);
  EXPECT_EQ(log.Count(1, "handshake v2 must do negotiation with custom data"), 1);
}

TEST_F(IPCHandshakeTest, OddNegotiationDataIsReadInsideItsBuffer) {
  // One string only, garbage, and a cut-short buffer: the handshake goes on.
  std::vector<uint8_t> whole = Negotiation({"only-one"});
  // The last two bytes of a FlexBuffer describe the type and width of its root, so cutting them
  // leaves a buffer whose end no longer describes its content.
  const std::vector<std::vector<uint8_t>> data = {
      whole, {0xff, 0xff, 0xff}, std::vector<uint8_t>(whole.begin(), whole.end() - 2)};
  for (const auto& custom : data) {
    client = FakeEnd();
    server = FakeEnd("0123456789abcdef01234567");
    client.custom = custom;
    auto client_handler = CreateIPCHandshakeHandler(2);
    auto server_handler = CreateIPCHandshakeHandler(2);
    Run(client_handler.get(), server_handler.get());
    EXPECT_EQ(server.connected, 1);
    EXPECT_EQ(client.connected, 1);
  }
  // Three runs but one log line: the damaged buffers yield no identifier, yet they do not stop the
  // handshake.
  EXPECT_EQ(log.Count(7, "identifier:" + base::processing::IPCHexForLog("only-one")), 1);
}

TEST_F(IPCHandshakeTest, OpeningMessageSplitAcrossReadsIsAwaited) {
  auto client_handler = CreateIPCHandshakeHandler(1);
  auto server_handler = CreateIPCHandshakeHandler(1);
  client_handler->DoClientHandshake(&client);
  // The client has no peer here, so nothing has reached the server yet. The frame is taken from
  // the sent list and fed in by hand.
  auto encoded = client.sent[0]->Encode();
  std::string frame(encoded->begin(), encoded->end());
  // The handler runs after each byte. Until the last one it must neither fail nor reply, which the
  // single sent message at the end confirms.
  for (size_t at = 0; at < frame.size(); ++at) {
    server.inbox.push_back(frame[at]);
    server_handler->DoServerHandshake(&server);
    EXPECT_TRUE(server.errors.empty());
  }
  EXPECT_EQ(server_handler->state(), base::processing::kHandshakeStarted);
  EXPECT_EQ(server.sent.size(), 1u);
}

TEST_F(IPCHandshakeTest, HostileOpeningFramesAreRefused) {
  struct Case {
    std::string bytes;
    int error;
  };
  // Just a header, with no body behind it: the length is refused as soon as it is read. Stored low
  // byte first, 0x01 and 0x10 make 0x1001, or 4097.
  std::string huge(16, '\0');
  huge[0] = '\x01';
  huge[1] = '\x10';  // 4097 bytes: the handshake cap plus one
  // The explicit length of 16 is needed because the literal contains zero bytes, at which a plain
  // C string would end. Its length field says 4, matching the four bytes appended, so the frame is
  // complete and fails on its content.
  std::string garbage =
      std::string("\x04\0\0\0\x01\0\0\0\0\0\0\0\x01\0\0\0", 16) + "\xff\xff\xff\xff";
  for (const Case& c : {Case{huge, UV_EPROTO}, Case{garbage, UV_EPROTO}}) {
    server = FakeEnd("0123456789abcdef01234567");
    server.inbox = c.bytes;
    auto server_handler = CreateIPCHandshakeHandler(1);
    server_handler->DoServerHandshake(&server);
    EXPECT_EQ(server.errors, std::vector<int>{c.error});
    EXPECT_TRUE(server.sent.empty());
  }
}

TEST_F(IPCHandshakeTest, EncipheredTokenWithAZeroByteStillMatches) {
  // CTR with a fixed key and IV XORs a fixed key stream, so a hexadecimal
  // token enciphers to a zero byte where it equals the stream: find a key
  // whose stream holds a hexadecimal character and put it there.
  const std::string kHex = "0123456789abcdef";
  std::string token;
  // Stops at the first key that yields a token and leaves that key set as the secret; the cipher
  // call and the handshake below depend on it.
  for (char variant = 'a'; variant <= 'z' && token.empty(); ++variant) {
    std::string key = kKey;
    key[0] = variant;
    ASSERT_TRUE(base::processing::SetIPCHandshakeSecret(key, kIv));
    std::string stream;
    // Zero XOR the stream is the stream itself, so enciphering 24 zero bytes reveals the part a
    // 24-character token will meet.
    ASSERT_TRUE(base::processing::IPCHandshakeCipher(std::string(24, '\0'), &stream));
    for (size_t at = 0; at < stream.size() && token.empty(); ++at) {
      if (kHex.find(stream[at]) != std::string::npos) {
        token = std::string(24, '0');
        // If the stream holds 'a' at position 5, the token gets 'a' there, and 'a' XOR 'a' gives
        // the zero byte. The other positions stay '0'.
        token[at] = stream[at];
      }
    }
  }
  ASSERT_FALSE(token.empty());
  std::string enciphered;
  ASSERT_TRUE(base::processing::IPCHandshakeCipher(token, &enciphered));
  ASSERT_NE(enciphered.find('\0'), std::string::npos);
  server = FakeEnd(token);
  auto client_handler = CreateIPCHandshakeHandler(1);
  auto server_handler = CreateIPCHandshakeHandler(1);
  Run(client_handler.get(), server_handler.get());
  EXPECT_EQ(server.connected, 1);
  // The whole token has to arrive. A comparison that treated the enciphered bytes as a C string
  // would stop at the zero byte.
  EXPECT_EQ(client.token(), token);
}

TEST_F(IPCHandshakeTest, NoSecretMeansNoHandshake) {
  // Takes back what SetUp installed. The client then fails at its first step, before it has sent
  // anything.
  base::processing::ClearIPCHandshakeSecret();
  auto client_handler = CreateIPCHandshakeHandler(1);
  client_handler->DoClientHandshake(&client);
  EXPECT_TRUE(client.sent.empty());
  EXPECT_EQ(client.errors, std::vector<int>{UV_EOF});
  EXPECT_EQ(log.Count(3, "secret is not set"), 1);
  // Key and IV are checked separately: each call has one value of the right length and one that is
  // too short.
  EXPECT_FALSE(base::processing::SetIPCHandshakeSecret("short", kIv));
  EXPECT_FALSE(base::processing::SetIPCHandshakeSecret(kKey, "short"));
}

}  // namespace
