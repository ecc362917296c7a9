// Inter-process channels on one machine, measured in one run against a raw
// peer: ping-pong of one request and its response at a time, 64 B and
// 64 KiB bodies, over the named pipe (a Unix socket) and TCP on loopback.
// The raw peer sends the same 16-byte header and body over blocking
// sockets, a thread at each end: the floor the channel's framing, handshake
// state, response matching and loopers add to.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "xqt/log/logger.h"
#include "xqt/processing/ipc_channel.h"
#include "xqt/threading/looper_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using base::processing::IPCClientChannel;
using base::processing::IPCMessage;
using base::processing::IPCServerChannel;

// Sets how many samples each run gathers as well as when it stops, so the library and the raw peer
// are compared over the same number of round trips.
constexpr int kRounds = 4000;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Result {
  double median_us;
  double per_second;
};

// Takes the samples by value because it sorts them, and needs at least one. With 4000 samples the
// median is the element at index 2000, the upper of the two middle values. The rate comes from the
// wall time of the whole run, so 4000 round trips in 0.2 s give 20000 per second.
Result Summarise(std::vector<double> samples, Clock::duration total) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2],
          samples.size() / std::chrono::duration<double>(total).count()};
}

// --- the library ----------------------------------------------------------

std::shared_ptr<IPCMessage> Message(int type, size_t size, uint32_t sequence, bool response) {
  std::string body(size, 'x');
  // Type 0 builds its message from a Request struct and type 1 from the plain overload; both end
  // up with the same type number, sequence and body.
  if (type == 0) {
    IPCMessage::Request request;
    request.response = response;
    request.type = 1;
    request.sequence = sequence;
    auto message = base::processing::CreateIPCMessage(request);
    message->WriteBytes(body.data(), static_cast<uint32_t>(body.size()));
    return message;
  }
  auto message = base::processing::CreateIPCMessage(1, sequence, response);
  message->WriteBytes(body.data(), static_cast<uint32_t>(body.size()));
  return message;
}

class Echo : public IPCClientChannel::Delegate {
 public:
  Echo(int type, size_t size) : type_(type), size_(size) {}
  void OnConnected(IPCClientChannel*) override {}
  void OnMessage(IPCClientChannel* channel, std::shared_ptr<IPCMessage> message) override {
    // The reply takes over the request's sequence, which ties it to the request it answers. Its
    // body is built anew rather than copied from what came in.
    channel->Send(Message(type_, size_, message->GetSequence(), true), nullptr, nullptr);
  }
  void OnDisconnected(IPCClientChannel*, int) override {}

 private:
  const int type_;
  const size_t size_;
};

// Keeps one Echo and one channel reference per accepted connection. The channel is handed a raw
// pointer to its Echo, so the Echo has to stay alive for as long as the channel may call it.
class Server : public IPCServerChannel::Delegate {
 public:
  Server(int type, size_t size) : type_(type), size_(size) {}
  // Lets go of the channels before echoes_ is destroyed, as they hold raw pointers into it.
  ~Server() override { channels_.clear(); }
  void OnNewConnection(std::shared_ptr<IPCClientChannel> channel) override {
    echoes_.push_back(std::make_unique<Echo>(type_, size_));
    channel->SetDelegate(echoes_.back().get());
    channels_.push_back(channel);
  }
  void OnListenResult(int code) override {
    // Both fields change under the lock, so a waiter that sees listened set also sees the code
    // that belongs to it.
    std::lock_guard<std::mutex> hold(lock);
    listen_code = code;
    listened = true;
    changed.notify_all();
  }

  std::mutex lock;
  std::condition_variable changed;
  bool listened = false;
  // Starts non-zero, the value Library() treats as failure, until a result is reported.
  int listen_code = 1;

 private:
  const int type_;
  const size_t size_;
  std::vector<std::unique_ptr<Echo>> echoes_;
  std::vector<std::shared_ptr<IPCClientChannel>> channels_;
};

// Only signals that the connection is up. OnMessage stays empty because Library() takes each reply
// in the callback it passes to Send().
class Client : public IPCClientChannel::Delegate {
 public:
  void OnConnected(IPCClientChannel*) override {
    std::lock_guard<std::mutex> hold(lock);
    connected = true;
    changed.notify_all();
  }
  void OnMessage(IPCClientChannel*, std::shared_ptr<IPCMessage>) override {}
  void OnDisconnected(IPCClientChannel*, int) override {}

  std::mutex lock;
  std::condition_variable changed;
  bool connected = false;
};

Result Library(int type, size_t size, const std::string& name, int port) {
  auto io = base::threading::LooperThread::IOLooper();
  auto other = base::threading::LooperThread::WorkerLooper();
  auto request = std::make_unique<IPCClientChannel::Request>();
  request->connection_type = type;
  request->name = name;
  request->host = "127.0.0.1";
  request->port = static_cast<uint16_t>(port);
  Server server(type, size);
  // The server gets a copy of the request, made before the original is moved into the client
  // channel below, so both ends agree on type, name and port.
  auto listener = base::processing::CreateIPCServerChannel(
      std::make_unique<IPCClientChannel::Request>(*request), io, &server, io);
  listener->StartListen();
  {
    std::unique_lock<std::mutex> hold(server.lock);
    // The result arrives through the delegate, possibly before this wait begins; testing the flag
    // covers that case.
    server.changed.wait(hold, [&] { return server.listened; });
    if (server.listen_code != 0) {
      std::fprintf(stderr, "listen failed: %d\n", server.listen_code);
      std::exit(1);
    }
  }
  Client client;
  auto channel = base::processing::CreateIPCClientChannel(std::move(request), other, other);
  // Set before Connect() so that OnConnected cannot be missed.
  channel->SetDelegate(&client);
  channel->Connect();
  {
    std::unique_lock<std::mutex> hold(client.lock);
    client.changed.wait(hold, [&] { return client.connected; });
  }
  std::vector<double> samples;
  samples.reserve(kRounds);
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  Clock::time_point sent;
  std::function<void()> next;
  // Sends one request and is called again from its reply callback, so a single request is in
  // flight at a time. It captures this function's locals by reference, itself included, so they
  // must outlive the last reply. samples and sent are used without the lock, which relies on
  // replies running on `other`, the looper that also starts the chain.
  next = [&] {
    // Tested before sending, so exactly kRounds requests go out.
    if (static_cast<int>(samples.size()) == kRounds) {
      std::lock_guard<std::mutex> hold(lock);
      finished = true;
      done.notify_all();
      return;
    }
    // Read before Message() runs, so building and filling the request counts towards the latency.
    sent = Clock::now();
    channel->Send(
        Message(type, size, 0, false),
        [&](std::shared_ptr<IPCMessage> reply) {
          if (!reply) {
            std::fprintf(stderr, "no response\n");
            std::exit(1);
          }
          samples.push_back(Micros(Clock::now() - sent));
          next();
        },
        other);
  };
  Clock::time_point start = Clock::now();
  other->Execute(next);
  {
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return finished; });
  }
  // Taken before the teardown, which would otherwise lower the message rate.
  Clock::duration total = Clock::now() - start;
  // client is a local of this function, so the channel must not keep a pointer to it.
  channel->SetDelegate(nullptr);
  channel.reset();
  listener.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the loopers close what is left
  return Summarise(samples, total);
}

// --- the raw peer -----------------------------------------------------------

bool ReadAll(int fd, void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = read(fd, at, size);
    if (got <= 0)
      return false;
    // A stream socket may deliver a frame in pieces: the 64 KiB case is 65552 bytes with its
    // header, so each pass continues where the last one stopped.
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    // write() may accept only part of the buffer, so the rest is offered again.
    ssize_t put = write(fd, at, size);
    if (put <= 0)
      return false;
    at += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Fills the whole frame with 'x', then lays the header over the first 16 bytes. A 64-byte body
// gives an 80-byte frame whose header words are 64, 1, 1 and flags.
std::vector<char> Frame(size_t size, uint32_t flags) {
  std::vector<char> frame(16 + size, 'x');
  uint32_t header[4] = {static_cast<uint32_t>(size), 1, 1, flags};  // little-endian host
  std::memcpy(frame.data(), header, sizeof header);
  return frame;
}

// Echo thread on `listener`; the client end in `client`.
Result Raw(bool unix_socket, size_t size) {
  int listener = -1;
  int client = -1;
  sockaddr_un local{};
  if (unix_socket) {
    local.sun_family = AF_UNIX;
    std::snprintf(local.sun_path, sizeof local.sun_path, "/tmp/xqt-ipc-bench-%d", getpid());
    // bind() fails if the path already exists, so a leftover socket file is removed first.
    unlink(local.sun_path);
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local);
    listen(listener, 4);
    client = socket(AF_UNIX, SOCK_STREAM, 0);
    // Succeeds before anyone calls accept(), since the listen backlog holds the connection until
    // the echo thread takes it.
    connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local);
  } else {
    int port = 0;
    listener = xqt::testing::ListenLoopback(4, &port);
    client = xqt::testing::ConnectLoopback(port);
    int one = 1;
    // Turns off Nagle's algorithm so small frames are not held back; the accepted end does the
    // same.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::thread echo([&] {
    int peer = accept(listener, nullptr, nullptr);
    int one = 1;
    if (!unix_socket)
      setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> frame = Frame(size, 2);
    std::vector<char> in(16 + size);
    // Both sides know the frame size in advance, so the header is never parsed. The loop ends when
    // a read or a write fails.
    while (ReadAll(peer, in.data(), in.size()) && WriteAll(peer, frame.data(), frame.size())) {
    }
    close(peer);
  });
  std::vector<char> frame = Frame(size, 1);
  std::vector<char> in(16 + size);
  std::vector<double> samples;
  samples.reserve(kRounds);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    Clock::time_point sent = Clock::now();
    if (!WriteAll(client, frame.data(), frame.size()) || !ReadAll(client, in.data(), in.size()))
      break;
    samples.push_back(Micros(Clock::now() - sent));
  }
  Clock::duration total = Clock::now() - start;
  // Must come before the join: closing this end makes the echo thread's read return 0, and without
  // that it would stay blocked.
  close(client);
  echo.join();
  close(listener);
  if (unix_socket)
    unlink(local.sun_path);
  return Summarise(samples, total);
}

// The last column divides the medians: 30 us against 20 us prints as x1.50.
void Print(const char* name, const Result& ours, const Result& raw) {
  std::printf("  %-22s xqt %8.1f us %9.0f msg/s | raw %8.1f us %9.0f msg/s | latency x%.2f\n", name,
              ours.median_us, ours.per_second, raw.median_us, raw.per_second,
              ours.median_us / raw.median_us);
}

}  // namespace

int main() {
  base::log::SetLogLevel(3);
  // Library() fetches its loopers from here, so this comes before the first run and the matching
  // call after the last.
  base::threading::LooperThread::InitializeLoopers("bench");
  base::processing::SetIPCHandshakeSecret("bench-key-of-exactly-32-bytes-xx", "bench-iv-16bytes");
  std::printf("IPC ping-pong, %d round trips each (median round trip, messages per second):\n",
              kRounds);
  int round = 0;
  for (size_t size : {size_t{64}, size_t{64 * 1024}}) {
    for (int type : {0, 1}) {
      // The process id and a counter give each case its own name, and the suffix "b" keeps the
      // measured run apart from the warm-up.
      std::string name = "bench-" + std::to_string(getpid()) + "-" + std::to_string(++round);
      int port = type == 1 ? xqt::testing::FreePort() : 0;
      Library(type, size, name, type == 1 ? xqt::testing::FreePort() : 0);  // warm
      Result ours = Library(type, size, name + "b", port);
      // Type 0 is compared with a Unix socket and type 1 with loopback TCP.
      Result raw = Raw(type == 0, size);
      std::string label =
          std::string(type == 0 ? "pipe " : "tcp  ") + (size == 64 ? "64 B" : "64 KiB");
      Print(label.c_str(), ours, raw);
    }
  }
  base::threading::LooperThread::UnInitializeLoopers();
  return 0;
}
