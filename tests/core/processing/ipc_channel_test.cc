/*
 * Runs real client and server channels over a pipe and over TCP, against a separate Python process
 * or against each other. Channels are created with io_ for their work and callback_ for delegate
 * calls and replies, while the test thread waits on latches that the recorders open after storing
 * what they saw. The handshake secret is process-wide and must be in place before a channel
 * connects, which SetUp sees to. A delegate is set before Connect so that no event goes unheard. A
 * failed connect or listen arrives as a delegate call carrying a code, not as a result of the
 * starting call.
 */
#include "xqt/processing/ipc_channel.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/processing/ipc_base_connection_impl.h"
#include "core/processing/ipc_frame.h"
#include "core/processing/ipc_pipe_path.h"
#include "platform/local_socket.h"
#include "tests/core/processing/ipc_peer.h"
#include "tests/support/eventually.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"
#include "xqt/base/mutex.h"
#include "xqt/threading/looper_thread.h"

namespace {

using base::processing::CreateIPCClientChannel;
using base::processing::CreateIPCMessage;
using base::processing::CreateIPCServerChannel;
using base::processing::IPCClientChannel;
using base::processing::IPCMessage;
using base::processing::IPCServerChannel;
using base::threading::LooperThread;
using xqt::testing::Latch;

// The key and IV go both to SetIPCHandshakeSecret and to the Python peer's command line, so the
// two ends agree. Their lengths, 32 and 16 characters, matter: shorter values are rejected when
// the secret is set.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
// The token our client must hold after connecting to the Python server. It has 24 characters, the
// same length the tests expect of tokens from our own server.
const std::string kPeerToken = "0123456789abcdef01234567";

// A transport and handshake version.
struct Transport {
  const char* label;
  int type;  // 0 pipe, 1 TCP
  // Sent to both sides: into the channel request and to the peer as --version. A mismatch would
  // end the handshake.
  int version;
};
// Some tests pick an entry by index, [0] for the pipe and [1] for TCP version 1, so new entries
// belong at the end.
const Transport kTransports[] = {{"pipe", 0, 1}, {"tcp-v1", 1, 1}, {"tcp-v2", 1, 2}};

// The body the peer sends and the application echoes, in each kind.
std::shared_ptr<IPCMessage> Echo(int type, const std::shared_ptr<IPCMessage>& request) {
  // A pipe message carries raw bytes, a TCP message typed fields, so each kind needs its own way
  // to build and read a body. The reads must mirror what Ping writes, in the same order.
  if (type == 0) {
    IPCMessage::Request spec;
    spec.response = true;
    spec.type = request->GetType();
    // The sequence is copied from the request because it ties the reply to the request waiting for
    // it; the sender checks that the two are equal.
    spec.sequence = request->GetSequence();
    auto response = CreateIPCMessage(spec);
    // Six is the full length of the body Ping writes for a pipe: one byte 0x05 and the five
    // characters of "ping!".
    std::string bytes = request->ReadFixedBytes(6);
    response->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return response;
  }
  auto response = CreateIPCMessage(request->GetType(), request->GetSequence(), true);
  response->WriteString(request->ReadString());
  response->WriteUInt32(request->ReadUInt32());
  return response;
}

std::shared_ptr<IPCMessage> Ping(int type, uint32_t message_type) {
  if (type == 0) {
    auto message = CreateIPCMessage(message_type);
    // The hex escape ends at 'p', which is no hex digit, so the literal holds 6 bytes before its
    // terminator. The length is passed explicitly and leaves the terminator out.
    message->WriteBytes("\x05ping!", 6);
    return message;
  }
  auto message = CreateIPCMessage(message_type, 0, false);
  message->WriteString("ping");
  message->WriteUInt32(7);
  return message;
}

// The delegate of one channel. Echoes requests when asked to, except
// those of type 99, which it leaves unanswered.
class ChannelRecorder : public IPCClientChannel::Delegate {
 public:
  // The type picks the body layout Echo uses and must match the transport of the channel. Echoing
  // is off by default, for the client side; ServerRecorder turns it on for the channels it
  // accepts.
  explicit ChannelRecorder(int type = 1, bool echo = false) : type_(type), echo_(echo) {}

  void OnConnected(IPCClientChannel* channel) override {
    token = channel->GetToken();
    connected.CountDown();
  }
  // The echo is handed to Send before the message is recorded, so once message_latch opens the
  // reply is already on its way. Type 99 gets no reply, which lets a test run into the reply
  // time-out.
  void OnMessage(IPCClientChannel* channel, std::shared_ptr<IPCMessage> message) override {
    if (echo_ && message->GetType() != 99)
      channel->Send(Echo(type_, message), nullptr, nullptr);
    {
      // Held just for the push, so that a thread woken by the latch does not find the lock still
      // taken.
      base::MutexLock hold(lock);
      messages.push_back(message);
    }
    message_latch.CountDown();
  }
  // Both values are stored before the latch opens, so a test may read them as soon as its wait
  // returns. The counter shows whether a second report follows, which the latch alone could not.
  void OnDisconnected(IPCClientChannel*, int why) override {
    reason = why;
    ++disconnects;
    disconnected.CountDown();
  }

  Latch connected{1};
  Latch disconnected{1};
  Latch message_latch{1};
  // Starts at -1, apart from the reasons 0 and 1 the tests look for, so a disconnect that was not
  // reported cannot pass as one.
  std::atomic<int> reason{-1};
  std::atomic<int> disconnects{0};
  std::string token;  // written before `connected` opens
  base::Mutex lock;
  std::vector<std::shared_ptr<IPCMessage>> messages XQT_GUARDED_BY(lock);

 private:
  const int type_;
  const bool echo_;
};

// Keeps the accepted channels alive through shared pointers and gives each its own echoing
// recorder. Both vectors grow together under one lock, so the same index names a channel and its
// recorder.
class ServerRecorder : public IPCServerChannel::Delegate {
 public:
  explicit ServerRecorder(int type, int expected_connections = 1)
      : type_(type), accepted(expected_connections) {}
  ~ServerRecorder() override {
    base::MutexLock hold(lock);
    channels.clear();  // silences them before their recorders go
  }

  void OnNewConnection(std::shared_ptr<IPCClientChannel> channel) override {
    auto recorder = std::make_unique<ChannelRecorder>(type_, true);
    // The channel gets a raw pointer. Moving the unique_ptr into the vector, or the vector growing
    // later, leaves the recorder itself at the same address, so the pointer stays valid.
    channel->SetDelegate(recorder.get());
    {
      base::MutexLock hold(lock);
      recorders.push_back(std::move(recorder));
      channels.push_back(channel);
    }
    accepted.CountDown();
  }
  void OnListenResult(int result) override {
    code = result;
    ++listen_results;
    listening.CountDown();
  }

  // Returns null for an index not accepted yet, so callers wait on `accepted` first. The pointer
  // lives as long as this ServerRecorder and is used without the lock, through the recorder's own
  // latches and atomics.
  ChannelRecorder* recorder(size_t index) {
    base::MutexLock hold(lock);
    return index < recorders.size() ? recorders[index].get() : nullptr;
  }

  const int type_;
  Latch listening{1};
  Latch accepted;
  // Starts at 1, which is neither success (0) nor a libuv error (negative), so an unreported
  // result fails a check for either.
  std::atomic<int> code{1};
  std::atomic<int> listen_results{0};
  base::Mutex lock;
  std::vector<std::unique_ptr<ChannelRecorder>> recorders XQT_GUARDED_BY(lock);
  std::vector<std::shared_ptr<IPCClientChannel>> channels XQT_GUARDED_BY(lock);
};

class IPCChannelTest : public xqt::testing::LooperFixture {
 protected:
  // A failed ASSERT here keeps the test body from running, so a missing Python shows up as one
  // clear failure instead of many time-outs.
  void SetUp() override {
    LooperFixture::SetUp();
    ASSERT_FALSE(xqt::testing::IpcPeerPython().empty()) << "install python3 (Debian)";
    ASSERT_TRUE(base::processing::SetIPCHandshakeSecret(kKey, kIv));
    // Set anew for each test because the setting is process-wide and the test of hostile clients
    // lowers it to 1500.
    base::processing::SetIPCHandshakeDeadlineMs(10000);
    callback_ = LooperThread::WorkerLooper();
  }
  // Undoes the process-wide settings before the loopers go, including the expected peer user that
  // one test changes, so that nothing leaks into the next test.
  void TearDown() override {
    base::processing::ClearIPCHandshakeSecret();
    base::processing::ResetIPCExpectedPeerUserForTesting();
    LooperFixture::TearDown();
  }

  // The process id separates test programs running at the same time, the counter separates calls
  // within one. With seed 17 and process 4321 the first two names are "t17-4321-1" and
  // "t17-4321-2".
  static std::string UniqueName() {
    static int counter = 0;
    return "t" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           std::to_string(getpid()) + "-" + std::to_string(++counter);
  }
  static std::string PipePath(const std::string& name) {
    std::string path;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The test goes on after a failure.
    EXPECT_EQ(base::processing::IPCPipePath(name, &path), 0);
    return path;
  }

  std::unique_ptr<IPCClientChannel::Request> MakeRequest(const Transport& t,
                                                         const std::string& name,
                                                         int port) {
    // Fills in the name as well as the host and port whatever the transport, so one helper serves
    // both kinds; callers pass "" or 0 for what does not apply.
    auto request = std::make_unique<IPCClientChannel::Request>();
    request->connection_type = t.type;
    request->version = t.version;
    request->name = name;
    request->host = "127.0.0.1";
    request->port = static_cast<uint16_t>(port);
    // This is the address of the fixture's own buffer, so negotiation_ must not be resized while a
    // request refers to it. As a fixture member it outlives the local channels of the test body.
    request->custom_data = negotiation_.data();
    request->custom_data_length = static_cast<uint16_t>(negotiation_.size());
    return request;
  }

  // The Python peer as a server for our client; `address` is the port or
  // the socket path.
  bool StartPeerServer(const Transport& t,
                       const std::string& address,
                       xqt::testing::PeerProcess* peer,
                       const std::string& mode = "echo") {
    // Returns false if the process cannot be started or does not get ready. The name and value
    // pairs must stay together, as the peer receives them as plain arguments.
    std::vector<std::string> args = {"server", "--address", address,
                                     "--key",  kKey,        "--iv",
                                     kIv,      "--version", std::to_string(t.version),
                                     "--mode", mode};
    if (t.type == 0)
      args.push_back("--pipe");
    if (t.type == 1)
      return peer->Start(xqt::testing::IpcPeerArgv(args), std::stoi(address),
                         dir_.File("peer.log"));
    if (!peer->Spawn(xqt::testing::IpcPeerArgv(args), dir_.File("peer.log")))
      return false;
    // A pipe has no port to probe, so the appearance of the socket file serves as the sign that
    // the peer is up.
    return xqt::testing::Eventually([&] { return std::filesystem::exists(address); });
  }

  // Runs the Python peer as a client of our server to its end.
  int RunPeerClient(const Transport& t,
                    const std::string& address,
                    const std::string& mode,
                    std::string* out,
                    uint32_t bound = base::processing::kIPCHandshakeMaxBodyLength) {
    // Blocks until the peer has finished, so callers can check its result and its output in `out`
    // straight away. The bound travels as decimal text; by default it is the body limit that
    // applies during the handshake.
    std::vector<std::string> args = {"client",
                                     "--address",
                                     address,
                                     "--key",
                                     kKey,
                                     "--iv",
                                     kIv,
                                     "--version",
                                     std::to_string(t.version),
                                     "--mode",
                                     mode,
                                     "--bound",
                                     std::to_string(bound)};
    if (t.type == 0)
      args.push_back("--pipe");
    return xqt::testing::RunIpcPeer(args, out);
  }

  // A listening server of transport `t`; its address in `*address`.
  std::shared_ptr<IPCServerChannel> Listen(const Transport& t,
                                           ServerRecorder* recorder,
                                           std::string* address) {
    // The caller gets back an address the peer understands: the full socket path for a pipe, the
    // port as decimal text for TCP. A port is picked for a pipe too, where it has no use.
    std::string name = UniqueName();
    int port = xqt::testing::FreePort();
    auto server = CreateIPCServerChannel(MakeRequest(t, name, port), io_, recorder, callback_);
    server->StartListen();
    // StartListen returns before the outcome is known, so a client started without this wait could
    // arrive too early. The recorder must outlive the server, which is why tests declare it first.
    EXPECT_TRUE(recorder->listening.Wait());
    EXPECT_EQ(recorder->code.load(), 0);
    *address = t.type == 0 ? PipePath(name) : std::to_string(port);
    return server;
  }

  xqt::testing::TempDir dir_;
  std::shared_ptr<base::threading::Looper> callback_;
  // Must not be empty: a version 2 client without custom data ends its handshake before sending
  // anything.
  std::vector<uint8_t> negotiation_ = {0x10, 0x11, 0x12};
};

TEST_F(IPCChannelTest, OurClientTalksToTheIndependentServer) {
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.label);
    std::string name = UniqueName();
    int port = xqt::testing::FreePort();
    std::string address = t.type == 0 ? PipePath(name) : std::to_string(port);
    xqt::testing::PeerProcess peer;
    ASSERT_TRUE(StartPeerServer(t, address, &peer));
    ChannelRecorder recorder(t.type);
    auto channel = CreateIPCClientChannel(MakeRequest(t, name, port), io_, callback_);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->GetName(), name);
    // Before the handshake is done there is no token, and Send refuses with false instead of
    // queueing the message.
    EXPECT_EQ(channel->GetToken(), "");
    EXPECT_FALSE(channel->Send(Ping(t.type, 1), nullptr, nullptr));
    channel->SetDelegate(&recorder);
    channel->Connect();
    ASSERT_TRUE(recorder.connected.Wait()) << peer.Log();
    EXPECT_EQ(recorder.token, kPeerToken);
    // The server speaks first, with a request of its own.
    ASSERT_TRUE(recorder.message_latch.Wait());
    {
      base::MutexLock hold(recorder.lock);
      // Exactly one message may be here, because our client has sent nothing yet that could be
      // answered.
      ASSERT_EQ(recorder.messages.size(), 1u);
      EXPECT_EQ(recorder.messages[0]->GetType(), 4u);
    }
    Latch answered(1);
    std::shared_ptr<IPCMessage> response;
    auto request = Ping(t.type, 12);
    // The reply runs on callback_, so `response` is written there and read here; opening the latch
    // after the write orders the two. The lambda refers to locals, so the test has to wait before
    // leaving the scope.
    ASSERT_TRUE(channel->Send(
        request,
        [&](std::shared_ptr<IPCMessage> reply) {
          response = reply;
          answered.CountDown();
        },
        callback_));
    ASSERT_TRUE(answered.Wait());
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->IsResponse());
    // Compared with the request after sending rather than with the 0 it was built with, so the
    // check holds whatever sequence the request carries by then.
    EXPECT_EQ(response->GetSequence(), request->GetSequence());
    // The server going away ends the channel with reason 0.
    peer.Kill();
    ASSERT_TRUE(recorder.disconnected.Wait());
    EXPECT_EQ(recorder.reason.load(), 0);
    // Drops the channel while `answered` and `response`, which the reply callback refers to, still
    // exist. They are declared after the channel and would otherwise be destroyed before it.
    channel.reset();
  }
}

TEST_F(IPCChannelTest, IndependentClientTalksToOurServer) {
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.label);
    ServerRecorder recorder(t.type);
    std::string address;
    auto server = Listen(t, &recorder, &address);
    std::string out;
    // The peer leaves after its exchange, so both the connect and the disconnect of the accepted
    // end can be waited for afterwards.
    EXPECT_EQ(RunPeerClient(t, address, "echo", &out), 0) << out;
    ASSERT_TRUE(recorder.accepted.Wait());
    ChannelRecorder* accepted = recorder.recorder(0);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(accepted->connected.Wait());
    // The client learned the accepted end's token.
    EXPECT_EQ(out, accepted->token);
    EXPECT_EQ(accepted->token.size(), 24u);
    ASSERT_TRUE(accepted->disconnected.Wait());
    // Dropping the server must also remove its socket file. The file is polled for, since the
    // removal need not have happened when reset() returns.
    if (t.type == 0) {
      std::string path = address;
      server.reset();
      EXPECT_TRUE(xqt::testing::Eventually([&] { return !std::filesystem::exists(path); }));
    }
  }
}

// Every kind of hostile or broken client is refused, and the server goes
// on to serve the next one.
TEST_F(IPCChannelTest, HostileClientsAreRefusedAndTheServerKeepsListening) {
  // Long enough for a byte-by-byte opening message, short for the test.
  base::processing::SetIPCHandshakeDeadlineMs(1500);
  const char* modes[] = {"split",          "bad-key", "wrong-version", "huge",
                         "bound-plus-one", "garbage", "stall",         "huge-after"};
  for (const Transport& t : kTransports) {
    // Nine is the eight modes below plus the final echo client. The latch opens only after nine
    // calls of OnNewConnection, so a connection is announced before its handshake has succeeded,
    // and refused clients count too. Adding a mode means raising this number.
    ServerRecorder recorder(t.type, 9);
    std::string address;
    auto server = Listen(t, &recorder, &address);
    for (const char* mode : modes) {
      SCOPED_TRACE(std::string(t.label) + " " + mode);
      std::string out;
      // Wrapping in std::string compares the text; comparing two const char pointers would compare
      // addresses. This one mode is given the general body limit, the others the limit of the
      // handshake.
      uint32_t bound = std::string(mode) == "huge-after"
                           ? base::processing::kIPCMaxBodyLength
                           : base::processing::kIPCHandshakeMaxBodyLength;
      EXPECT_EQ(RunPeerClient(t, address, mode, &out, bound), 0) << out;
    }
    std::string out;
    EXPECT_EQ(RunPeerClient(t, address, "echo", &out), 0) << out;
    ASSERT_TRUE(recorder.accepted.Wait());
    // One result for the whole run shows that no refused client made the server report again or
    // restart.
    EXPECT_EQ(recorder.listen_results.load(), 1);
  }
}

TEST_F(IPCChannelTest, ManyChannelsOnOneServer) {
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.label);
    constexpr int kChannels = 6;
    ServerRecorder server_recorder(t.type, kChannels);
    std::string address;
    auto server = Listen(t, &server_recorder, &address);
    std::vector<std::unique_ptr<ChannelRecorder>> recorders;
    std::vector<std::shared_ptr<IPCClientChannel>> channels;
    // Listen hands back just the address, so the pipe name is recovered as the last part of the
    // path: "/some/dir/t17-4321-1" gives "t17-4321-1".
    std::string name = t.type == 0 ? std::filesystem::path(address).filename().string() : "";
    int port = t.type == 1 ? std::stoi(address) : 0;
    for (int i = 0; i < kChannels; ++i) {
      // Held by unique_ptr so that the vector can grow without moving a recorder that a channel
      // already points to.
      recorders.push_back(std::make_unique<ChannelRecorder>(t.type));
      channels.push_back(CreateIPCClientChannel(MakeRequest(t, name, port), io_, callback_));
      channels.back()->SetDelegate(recorders.back().get());
      channels.back()->Connect();
    }
    Latch answered(kChannels);
    std::atomic<int> good{0};
    for (int i = 0; i < kChannels; ++i) {
      ASSERT_TRUE(recorders[i]->connected.Wait());
      EXPECT_TRUE(channels[i]->Send(
          Ping(t.type, 3),
          [&](std::shared_ptr<IPCMessage> reply) {
            // A request that fails may bring an empty reply, so it is tested before use. The latch
            // counts down either way: a bad reply then shows as a low `good` and not as a stalled
            // wait.
            if (reply && reply->IsResponse())
              ++good;
            answered.CountDown();
          },
          callback_));
    }
    ASSERT_TRUE(answered.Wait());
    EXPECT_EQ(good.load(), kChannels);
    ASSERT_TRUE(server_recorder.accepted.Wait());
    // Tokens are each their own, and each client holds its accepted end's.
    std::vector<std::string> tokens;
    for (auto& recorder : recorders)
      tokens.push_back(recorder->token);
    // std::unique compares neighbours alone, so equal tokens must be brought together first. It
    // returns the end just when all six differ.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end());
    // Dropping our channels closes them without a call to their delegates.
    channels.clear();
    // Index i need not be the same connection on both sides, as the order of accepting is not tied
    // to the order of connecting. The loop covers all six of each, so the pairing does not matter.
    for (int i = 0; i < kChannels; ++i) {
      ChannelRecorder* accepted = server_recorder.recorder(static_cast<size_t>(i));
      ASSERT_TRUE(accepted);
      ASSERT_TRUE(accepted->disconnected.Wait());
      EXPECT_EQ(recorders[i]->disconnects.load(), 0);
    }
  }
}

TEST_F(IPCChannelTest, UnansweredRequestTimesOutWithAnEmptyResponse) {
  const Transport& t = kTransports[1];
  ServerRecorder server_recorder(t.type);
  std::string address;
  auto server = Listen(t, &server_recorder, &address);
  ChannelRecorder recorder(t.type);
  // The recorder accepting this connection leaves type 99 unanswered, so what ends the wait below
  // is the channel's own time limit and not a reply.
  auto channel = CreateIPCClientChannel(MakeRequest(t, "", std::stoi(address)), io_, callback_);
  channel->SetDelegate(&recorder);
  channel->Connect();
  ASSERT_TRUE(recorder.connected.Wait());
  Latch answered(1);
  std::atomic<bool> empty{false};
  ASSERT_TRUE(channel->Send(
      Ping(t.type, 99),
      [&](std::shared_ptr<IPCMessage> reply) {
        // The callback still runs when no reply came, with a null message. Callers therefore have
        // to test the pointer before using it.
        empty = !reply;
        answered.CountDown();
      },
      callback_));
  ASSERT_TRUE(answered.Wait());
  EXPECT_TRUE(empty.load());
}

TEST_F(IPCChannelTest, ServerFailuresAreReportedAsListenResults) {
  xqt::testing::LogCapture log;
  struct Case {
    const char* label;
    int type;
    std::string name;
    std::string host;
    int port;
    int expected;
  };
  xqt::testing::TempDir scratch;
  int busy_port = 0;
  // Holds a listening socket on the port until the end of the test, so that the first case finds
  // it taken.
  int busy = xqt::testing::ListenLoopback(1, &busy_port);
  ASSERT_GE(busy, 0);
  // The longest name that still fits: the maximum path less the directory and the slash between
  // them. With a maximum of 107 and a directory of 20 bytes that is 86, so 86 characters fit and
  // 87 are refused.
  const size_t room =
      xqt::platform::kMaxLocalSocketPath - xqt::platform::LocalSocketDirectory().size() - 1;
  // The expected codes are libuv's. "localhost" is refused although it would resolve, because the
  // host has to be a numeric address.
  const Case cases[] = {
      {"port in use", 1, "", "127.0.0.1", busy_port, UV_EADDRINUSE},
      {"host no literal", 1, "", "localhost", 0, UV_EINVAL},
      {"pipe path of 108 bytes", 0, std::string(room + 1, 'n'), "", 0, UV_ENAMETOOLONG},
      {"pipe name with a slash", 0, "a/b", "", 0, UV_EINVAL},
      {"pipe path of 107 bytes", 0, std::string(room, 'm'), "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ServerRecorder recorder(c.type);
    auto request = std::make_unique<IPCClientChannel::Request>();
    request->connection_type = c.type;
    request->name = c.name;
    request->host = c.host;
    request->port = static_cast<uint16_t>(c.port);
    auto server = CreateIPCServerChannel(std::move(request), io_, &recorder, callback_);
    server->StartListen();
    // Success and failure take the same way, through OnListenResult, so this wait ends in each
    // case.
    ASSERT_TRUE(recorder.listening.Wait());
    EXPECT_EQ(recorder.code.load(), c.expected);
    if (c.expected == 0) {
      // A second start says so and tells nothing more.
      server->StartListen();
      // The order counts: work on io_ may post to callback_, so io_ is drained first. After both,
      // a second report would have been counted.
      DrainIo();
      xqt::testing::DrainLooper(callback_);
      EXPECT_EQ(recorder.listen_results.load(), 1);
      EXPECT_EQ(log.Count(4, "already listen"), 1);
    }
  }
  close(busy);
}

TEST_F(IPCChannelTest, StalePipeIsRemovedAndALiveOneIsLeftAlone) {
  std::string name = UniqueName();
  std::string path = PipePath(name);
  // A socket file whose server died.
  std::string out;
  // The child binds the socket and exits. Closing a Unix socket does not remove its file, so a
  // path is left with nobody listening behind it.
  ASSERT_EQ(xqt::testing::RunProgram(
                {xqt::testing::IpcPeerPython(), "-c",
                 "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", path}),
            0);
  ASSERT_TRUE(std::filesystem::exists(path));
  ServerRecorder first(0);
  auto request = std::make_unique<IPCClientChannel::Request>();
  request->name = name;
  // Takes a copy so that the original request can be moved into the second server below and both
  // use the same name.
  auto server = CreateIPCServerChannel(std::make_unique<IPCClientChannel::Request>(*request), io_,
                                       &first, callback_);
  server->StartListen();
  ASSERT_TRUE(first.listening.Wait());
  EXPECT_EQ(first.code.load(), 0);
  // Masking with perms::all drops the set-id and sticky bits and leaves the nine access bits. The
  // socket must be 0600 and its directory 0700, which keeps other users out.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(xqt::platform::LocalSocketDirectory()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A second server on the same name finds the first one alive.
  ServerRecorder second(0);
  auto rival = CreateIPCServerChannel(std::move(request), io_, &second, callback_);
  rival->StartListen();
  ASSERT_TRUE(second.listening.Wait());
  EXPECT_EQ(second.code.load(), UV_EADDRINUSE);
  // A server that fails to start must leave the file alone, as it belongs to the live one.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(IPCChannelTest, PeerOfAnotherUserIsRefused) {
  xqt::testing::LogCapture log;
  const Transport& t = kTransports[0];
  std::string name = UniqueName();
  std::string address = PipePath(name);
  xqt::testing::PeerProcess peer;
  ASSERT_TRUE(StartPeerServer(t, address, &peer));
  // Expecting an id one above our own makes the peer, which runs as us, look like another user, so
  // no second account is needed. TearDown resets it.
  base::processing::SetIPCExpectedPeerUserForTesting(xqt::platform::CurrentUser() + 1);
  ChannelRecorder recorder(t.type);
  auto channel = CreateIPCClientChannel(MakeRequest(t, name, 0), io_, callback_);
  channel->SetDelegate(&recorder);
  channel->Connect();
  ASSERT_TRUE(recorder.disconnected.Wait());
  EXPECT_EQ(recorder.reason.load(), 0);
  // A wait of zero returns at once and reports whether the latch is open, so this shows that
  // OnConnected did not come before the disconnect.
  EXPECT_EQ(recorder.connected.Wait(std::chrono::milliseconds(0)), false);
  EXPECT_EQ(log.Count(3, "ipc peer runs as user"), 1);
}

TEST_F(IPCChannelTest, ConnectFailuresEndWithReasonZeroOrTheTimeOut) {
  struct Case {
    const char* label;
    int type;
    std::string name;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"refused port", 1, "", "127.0.0.1", xqt::testing::RefusingPort()},
      {"host no literal", 1, "", "localhost", 1},
      {"no pipe server", 0, UniqueName(), "", 0},
      {"empty pipe name", 0, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelRecorder recorder(c.type);
    auto request = std::make_unique<IPCClientChannel::Request>();
    request->connection_type = c.type;
    request->name = c.name;
    request->host = c.host;
    request->port = static_cast<uint16_t>(c.port);
    // Creation succeeds for these requests even where the host or name is unusable; the fault is
    // reported later, through OnDisconnected.
    auto channel = CreateIPCClientChannel(std::move(request), io_, callback_);
    channel->SetDelegate(&recorder);
    channel->Connect();
    ASSERT_TRUE(recorder.disconnected.Wait());
    EXPECT_EQ(recorder.reason.load(), 0);
  }
  // An unknown connection type is the exception: creation itself returns null. The lambda is
  // called on the spot to build the request inside the expression.
  EXPECT_EQ(CreateIPCClientChannel(
                [] {
                  auto request = std::make_unique<IPCClientChannel::Request>();
                  request->connection_type = 2;
                  return request;
                }(),
                io_, callback_),
            nullptr);
}

TEST_F(IPCChannelTest, ConnectTimeOutReportsReasonOneOnce) {
  // A listener whose accept queue is full drops further connection
  // attempts, so a connect there gets no answer.
  int port = 0;
  int listener = xqt::testing::ListenLoopback(0, &port);
  ASSERT_GE(listener, 0);
  std::vector<int> fillers;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, so that connect returns at once even when the listener does not answer. The
    // descriptors stay open to the end, which keeps the queue full.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);  // in progress
    fillers.push_back(fd);
  }
  ChannelRecorder recorder(1);
  const Transport& t = kTransports[1];
  auto channel = CreateIPCClientChannel(MakeRequest(t, "", port), io_, callback_);
  channel->SetDelegate(&recorder);
  // Has to come before Connect to apply to this attempt. Reason 1 marks the time-out, where other
  // failed connects give 0.
  channel->SetConnectTimeout(300);
  channel->Connect();
  ASSERT_TRUE(recorder.disconnected.Wait());
  EXPECT_EQ(recorder.reason.load(), 1);
  // Gives a late second report the chance to arrive before the count is checked.
  DrainIo(100);
  xqt::testing::DrainLooper(callback_);
  EXPECT_EQ(recorder.disconnects.load(), 1);
  for (int fd : fillers)
    close(fd);
  close(listener);
}

TEST_F(IPCChannelTest, ReconnectAfterTheServerCameBack) {
  const Transport& t = kTransports[1];
  ServerRecorder first(t.type);
  std::string address;
  auto server = Listen(t, &first, &address);
  int port = std::stoi(address);
  ChannelRecorder one(t.type);
  auto channel = CreateIPCClientChannel(MakeRequest(t, "", port), io_, callback_);
  channel->SetDelegate(&one);
  channel->Connect();
  ASSERT_TRUE(one.connected.Wait());
  // The client may be connected before the recorder has stored the accepted channel. Without this
  // wait the clear below could find an empty vector and leave the connection open.
  ASSERT_TRUE(first.accepted.Wait());
  // The server goes, with its accepted channel: the client hears reason 0.
  server.reset();
  {
    // Dropping the server is not enough, since the recorder shares ownership of the accepted
    // channel and would keep it open.
    base::MutexLock hold(first.lock);
    first.channels.clear();
  }
  ASSERT_TRUE(one.disconnected.Wait());
  // A new server on the same port and a new channel.
  ServerRecorder second(t.type);
  auto request = MakeRequest(t, "", port);
  auto again = CreateIPCServerChannel(std::move(request), io_, &second, callback_);
  again->StartListen();
  ASSERT_TRUE(second.listening.Wait());
  ASSERT_EQ(second.code.load(), 0);
  ChannelRecorder two(t.type);
  channel = CreateIPCClientChannel(MakeRequest(t, "", port), io_, callback_);
  channel->SetDelegate(&two);
  channel->Connect();
  ASSERT_TRUE(two.connected.Wait());
}

}  // namespace
