// MD5, SHA-256 and AES-256-CTR throughput against `openssl speed -evp` run
// on the same machine in the same run, and base64 encoding against
// OpenSSL's EVP_EncodeBlock. Figures are in MB/s (10^6 bytes per second).
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "xqt/utils/crypto.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<int> kSizes = {16, 64, 256, 1024, 8192, 16384};

// Runs `work` over `bytes` bytes per call for about `seconds`; MB/s.
double Throughput(size_t bytes, double seconds, const std::function<void()>& work) {
  for (int i = 0; i < 100; ++i)
    work();
  long calls = 0;
  auto start = Clock::now();
  std::chrono::duration<double> elapsed{};
  do {
    for (int i = 0; i < 64; ++i)
      work();
    calls += 64;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < seconds);
  return static_cast<double>(bytes) * calls / elapsed.count() / 1e6;
}

// openssl speed's figures for one algorithm, by block size, in MB/s.
std::map<int, double> OpensslSpeed(const std::string& algorithm) {
  std::map<int, double> figures;
  std::string command = "openssl speed -evp " + algorithm + " -seconds 1 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return figures;
  char line[1024];
  std::string last;
  while (std::fgets(line, sizeof(line), pipe) != nullptr)
    last = line;
  pclose(pipe);
  // The last line: the algorithm's name, then one "<kB/s>k" per size.
  std::istringstream stream(last);
  std::string name, value;
  stream >> name;
  for (int size : kSizes) {
    if (!(stream >> value))
      break;
    figures[size] = std::strtod(value.c_str(), nullptr) * 1000 / 1e6;
  }
  return figures;
}

void Compare(const char* title,
             const std::string& algorithm,
             const std::function<void(const unsigned char*, int)>& ours) {
  std::map<int, double> peer = OpensslSpeed(algorithm);
  std::vector<unsigned char> buffer(16384);
  for (size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<unsigned char>(i * 131 + 7);
  std::printf("%s (openssl speed -evp %s)\n", title, algorithm.c_str());
  std::printf("  %8s %14s %14s %8s\n", "bytes", "xqt MB/s", "openssl MB/s", "ratio");
  for (int size : kSizes) {
    double mine = Throughput(static_cast<size_t>(size), 1.0, [&] { ours(buffer.data(), size); });
    auto found = peer.find(size);
    if (found == peer.end()) {
      std::printf("  %8d %14.1f %14s\n", size, mine, "n/a");
    } else {
      std::printf("  %8d %14.1f %14.1f %7.1f%%\n", size, mine, found->second,
                  100.0 * mine / found->second);
    }
  }
}

void CompareBase64() {
  std::printf("base64 encoding (against EVP_EncodeBlock)\n");
  std::printf("  %8s %14s %14s %8s\n", "bytes", "xqt MB/s", "EVP MB/s", "ratio");
  for (size_t size : {size_t{48}, size_t{1024}, size_t{16384}, size_t{1} << 20}) {
    std::string input(size, '\0');
    for (size_t i = 0; i < size; ++i)
      input[i] = static_cast<char>(i * 131 + 7);
    size_t sink = 0;
    double mine = Throughput(size, 1.0, [&] { sink += util::crypto::Encode64(input).size(); });
    std::vector<unsigned char> out(size / 3 * 4 + 8);
    double peer = Throughput(size, 1.0, [&] {
      // A result string as well, so both sides hand back the same thing.
      int written = EVP_EncodeBlock(
          out.data(), reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(size));
      std::string text(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written));
      sink += text.size();
    });
    std::printf("  %8zu %14.1f %14.1f %7.1f%%\n", size, mine, peer, 100.0 * mine / peer);
    if (sink == 0)
      std::printf("(no output)\n");
  }
}

}  // namespace

int main() {
  Compare("MD5", "md5", [](const unsigned char* data, int size) {
    util::crypto::Md5(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
  });
  Compare("SHA-256", "sha256", [](const unsigned char* data, int size) {
    util::crypto::Sha256(data, static_cast<unsigned>(size));
  });
  static unsigned char key[32] = {1, 2, 3};
  static unsigned char iv[16] = {4, 5, 6};
  static std::vector<unsigned char> out(16384);
  Compare("AES-256-CTR", "aes-256-ctr", [](const unsigned char* data, int size) {
    util::crypto::EncryptCTR(data, size, key, iv, out.data());
  });
  CompareBase64();
  return 0;
}
