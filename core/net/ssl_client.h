// A TLS client engine that talks to the network only through its host.
#ifndef XQT_CORE_NET_SSL_CLIENT_H_
#define XQT_CORE_NET_SSL_CLIENT_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace base::net {

// Ciphertext goes in through Feed and comes out through the host's
// WriteCiphertext; plaintext goes in through Write and comes out through the
// host's OnPlaintext. An engine is used on one thread only.
class SSLClient {
 public:
  // What an engine needs of its transport. The engine calls it only from
  // inside Start, Write and Feed.
  class Host {
   public:
    virtual ~Host() = default;
    virtual void WriteCiphertext(std::shared_ptr<std::vector<uint8_t>> bytes) = 0;
    // Once, when the handshake has completed.
    virtual void OnHandshakeDone() = 0;
    virtual void OnPlaintext(std::shared_ptr<std::vector<uint8_t>> bytes) = 0;
    // The handshake failed, or the stream broke: the transport closes with
    // -301. Nothing follows.
    virtual void OnFailure() = 0;
    // A certificate of the peer's chain failed verification; nonzero
    // accepts it. not_after has the full year and months 1..12.
    virtual int HandleSSLVerify(int verify_error,
                                const std::string& subject,
                                const std::string& issuer,
                                const std::tm& not_after) = 0;
    // The peer ended the TLS stream with close_notify and the engine's own
    // close_notify has gone to WriteCiphertext: the transport closes in
    // order once those bytes have left. Nothing follows.
    virtual void OnCloseNotify() = 0;
  };

  virtual ~SSLClient() = default;
  // Begins or continues the handshake.
  virtual void Start() = 0;
  virtual void Write(std::shared_ptr<std::vector<uint8_t>> plaintext) = 0;
  virtual void Feed(const char* ciphertext, int size) = 0;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_SSL_CLIENT_H_
