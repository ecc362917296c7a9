// TLS connect latency and echo throughput on loopback: the library's TLS
// connection (type 3) beside a raw OpenSSL client with the same settings
// (TLS 1.2-1.3, the same trust store sources: default verification paths
// and the bench's root; peer and address verification with the same host
// flags; the client-side session cache on and no session offered, so both
// make full handshakes) and `openssl s_time`, all
// against the same in-process OpenSSL echo server in the same run. Both
// clients echo the same 64 KB blocks one at a time; the library's client
// sends each next block from its delegate on the io looper, so no block
// crosses threads. XQT_BENCH_VERBOSE=1 prints every echo round.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "xqt/net/connection.h"
#include "xqt/net/ssl_setting.h"
#include "xqt/threading/looper_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using base::net::Connection;

constexpr int kConnects = 300;
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kEchoBytes = 64 * 1024 * 1024;
constexpr int kEchoRounds = 7;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A self-signed P-256 certificate for localhost and 127.0.0.1.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
};

Identity MakeIdentity() {
  Identity id;
  id.key = EVP_EC_gen("P-256");
  id.cert = X509_new();
  X509_set_version(id.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(id.cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(id.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(id.cert), 86400);
  X509_set_pubkey(id.cert, id.key);
  X509_NAME* name = X509_get_subject_name(id.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(id.cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, id.cert, id.cert, nullptr, nullptr, 0);
  for (const char* ext :
       {"subjectAltName=DNS:localhost,IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
    std::string text = ext;
    const size_t eq = text.find('=');
    X509_EXTENSION* e =
        X509V3_EXT_nconf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
    X509_add_ext(id.cert, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(id.cert, id.key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, id.cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  id.pem.assign(data, static_cast<size_t>(size));
  BIO_free(bio);
  return id;
}

// An echo server: one thread per connection.
class EchoServer {
 public:
  explicit EchoServer(const Identity& id) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, id.cert);
    SSL_CTX_use_PrivateKey(context_, id.key);
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    fd_ = xqt::testing::ListenLoopback(512, &port_);
    std::thread([this] { Accept(); }).detach();
  }
  int port() const { return port_; }

 private:
  void Accept() {
    for (;;) {
      const int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0)
        continue;
      std::thread([this, peer] { Serve(peer); }).detach();
    }
  }
  void Serve(int peer) {
    int one = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, peer);
    if (SSL_accept(ssl) == 1) {
      std::vector<char> buffer(kBlock);
      for (;;) {
        const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0 || SSL_write(ssl, buffer.data(), n) != n)
          break;
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(peer);
    ERR_clear_error();
  }

  SSL_CTX* context_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
};

// The raw OpenSSL client: blocking socket, same protocol range and checks.
class RawClient {
 public:
  explicit RawClient(const Identity& id) {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context_, TLS1_3_VERSION);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_CLIENT);
    SSL_CTX_set_default_verify_paths(context_);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context_), id.cert);
  }
  // Connects and handshakes; the open session, or null.
  SSL* Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      return nullptr;
    }
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    // An address literal: no server name, the address checked, as the
    // library does for it.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1");
    if (SSL_connect(ssl) != 1) {
      Close(ssl);
      return nullptr;
    }
    return ssl;
  }
  static void Close(SSL* ssl) {
    const int fd = SSL_get_fd(ssl);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
  }

 private:
  SSL_CTX* context_ = nullptr;
};

// The library's side: events on the io looper, waited for on main.
class Client : public base::net::ConnectionDelegate {
 public:
  void OnConnected(Connection*) override {}
  void OnDataSent(Connection*, unsigned int) override {}
  void OnTlsHandshakeDone(Connection*) override {
    handshake_ms = Ms(Clock::now() - start);
    Signal([&] { tls_done = true; });
  }
  void OnDataReceived(Connection* connection, unsigned char*, unsigned int size) override {
    // Ping-pong by block, as the raw client does: the next block once the
    // last one came back.
    received += size;
    if (received == sent && sent < total) {
      sent += kBlock;
      connection->Send(block);
    }
    if (received >= total)
      Signal([] {});
  }
  void OnDisconnected(Connection*, base::net::ConnectionErrCode code) override {
    Signal([&] { failed = true; });
    std::fprintf(stderr, "disconnected: %d\n", code);
  }

  template <typename F>
  void Signal(F f) {
    std::lock_guard<std::mutex> guard(mutex);
    f();
    cond.notify_all();
  }
  template <typename P>
  bool Wait(P p) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(60), p);
  }

  std::mutex mutex;
  std::condition_variable cond;
  bool tls_done = false;
  bool failed = false;
  Clock::time_point start;  // set on the io looper by OursConnectMs
  double handshake_ms = 0;
  std::string block = std::string(kBlock, 'x');
  size_t sent = 0;
  std::atomic<size_t> received{0};
  size_t total = 0;
};

std::shared_ptr<Connection> Open(Client& client, int port) {
  auto properties = std::make_shared<base::net::NetConnectionProperties>();
  // An address literal, so neither side spends time on name lookup.
  properties->host = "127.0.0.1";
  properties->port = port;
  properties->retry_times = 0;
  auto connection =
      base::net::CreateConnection(base::net::kConnectionTypeTlsTcp, &client, properties,
                                  base::threading::LooperThread::IOLooper());
  connection->Connect();
  return connection;
}

// One connect of the library's, timed on the io looper from the call to the
// end of the handshake, as the raw client times its own on its thread: no
// thread hand-off is counted. -1 on failure.
double OursConnectMs(int port) {
  Client client;
  std::shared_ptr<Connection> connection;
  base::threading::LooperThread::IOLooper()->PostRunnable(
      [&] {
        client.start = Clock::now();
        connection = Open(client, port);
      },
      0);
  if (!client.Wait([&] { return client.tls_done || client.failed; }) || client.failed)
    return -1;
  connection->Disconnect();
  return client.handshake_ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One round of the library's echo: MB/s, or -1 on failure.
double OursEchoMBs(int port) {
  Client client;
  client.total = kEchoBytes;
  auto connection = Open(client, port);
  if (!client.Wait([&] { return client.tls_done || client.failed; }) || client.failed)
    return -1;
  const auto start = Clock::now();
  client.sent = kBlock;
  connection->Send(client.block);
  if (!client.Wait([&] { return client.received >= client.total || client.failed; }) ||
      client.failed)
    return -1;
  const double mbs = kEchoBytes / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
  connection->Disconnect();
  return mbs;
}

// One round of the raw client's echo: MB/s, or -1 on failure.
double RawEchoMBs(RawClient& raw, int port) {
  SSL* ssl = raw.Connect(port);
  if (!ssl)
    return -1;
  std::vector<char> block(kBlock, 'x');
  std::vector<char> buffer(kBlock);
  const auto start = Clock::now();
  for (size_t done = 0; done < kEchoBytes; done += kBlock) {
    if (SSL_write(ssl, block.data(), static_cast<int>(block.size())) != static_cast<int>(kBlock)) {
      RawClient::Close(ssl);
      return -1;
    }
    size_t got = 0;
    while (got < kBlock) {
      const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) {
        RawClient::Close(ssl);
        return -1;
      }
      got += static_cast<size_t>(n);
    }
  }
  const double mbs = kEchoBytes / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
  RawClient::Close(ssl);
  return mbs;
}

// openssl s_time's new-connection rate as milliseconds per connection, or -1.
double STimeMs(int port) {
  const std::string command =
      "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 3 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return -1;
  char line[512];
  double result = -1;
  while (std::fgets(line, sizeof(line), pipe)) {
    long connections = 0;
    long seconds = 0;
    // "N connections in T real seconds, ..." (the other line counts user
    // CPU time only).
    if (std::sscanf(line, "%ld connections in %ld real seconds", &connections, &seconds) == 2 &&
        connections > 0)
      result = static_cast<double>(seconds) * 1000.0 / static_cast<double>(connections);
  }
  pclose(pipe);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // "--echo-only" skips the connect figures, "--connect-only" the echo (for
  // profiling one of them).
  const bool echo_only = argc > 1 && std::string(argv[1]) == "--echo-only";
  const bool connect_only = argc > 1 && std::string(argv[1]) == "--connect-only";
  // The echo server writes to peers that may have gone.
  signal(SIGPIPE, SIG_IGN);
  base::threading::LooperThread::InitializeLoopers("bench");
  const Identity id = MakeIdentity();
  base::net::AddSSLRootCertificates(id.pem);
  EchoServer server(id);
  RawClient raw(id);

  // Warm both sides (context creation, root loading) before timing.
  {
    Client client;
    auto connection = Open(client, server.port());
    client.Wait([&] { return client.tls_done || client.failed; });
    if (SSL* ssl = raw.Connect(server.port()))
      RawClient::Close(ssl);
  }

  std::vector<double> ours, theirs;
  for (int i = 0; i < (echo_only ? 0 : kConnects); ++i) {
    const double ours_ms = OursConnectMs(server.port());
    if (ours_ms < 0) {
      std::fprintf(stderr, "connect failed\n");
      return 1;
    }
    ours.push_back(ours_ms);
    const auto start = Clock::now();
    SSL* ssl = raw.Connect(server.port());
    if (!ssl) {
      std::fprintf(stderr, "raw connect failed\n");
      return 1;
    }
    theirs.push_back(Ms(Clock::now() - start));
    RawClient::Close(ssl);
  }
  const double s_time = echo_only || connect_only ? -1 : STimeMs(server.port());

  // Echo throughput, 64 KB blocks ping-pong: rounds alternate between the
  // two clients so that load from elsewhere on the machine falls on both;
  // the median round of each is reported.
  std::vector<double> ours_mbs, raw_mbs;
  for (int round = 0; round < (connect_only ? 0 : kEchoRounds); ++round) {
    const double ours_round = OursEchoMBs(server.port());
    const double raw_round = RawEchoMBs(raw, server.port());
    if (ours_round < 0 || raw_round < 0) {
      std::fprintf(stderr, "echo failed\n");
      return 1;
    }
    if (std::getenv("XQT_BENCH_VERBOSE"))
      std::fprintf(stderr, "round %d: ours %.1f raw %.1f\n", round, ours_round, raw_round);
    ours_mbs.push_back(ours_round);
    raw_mbs.push_back(raw_round);
  }

  if (!echo_only) {
    std::printf("TLS connect latency on loopback, median of %d (ms):\n", kConnects);
    std::printf("  xqt Connection (type 3)   %8.3f\n", Median(ours));
    std::printf("  raw OpenSSL client        %8.3f\n", Median(theirs));
    std::printf("  ratio xqt / raw OpenSSL   %8.2f\n", Median(ours) / Median(theirs));
    if (s_time > 0)
      std::printf("  openssl s_time -new       %8.3f (mean, no verification)\n", s_time);
    else
      std::printf("  openssl s_time -new       unavailable\n");
  }
  if (!connect_only) {
    std::printf("TLS echo throughput, %zu KB blocks ping-pong (MB/s):\n", kBlock / 1024);
    std::printf("  xqt Connection (type 3)   %8.1f (median of %d)\n", Median(ours_mbs),
                kEchoRounds);
    std::printf("  raw OpenSSL client        %8.1f (median of %d)\n", Median(raw_mbs), kEchoRounds);
  }
  base::threading::LooperThread::UnInitializeLoopers();
  return 0;
}
