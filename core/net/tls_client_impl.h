// The TLS client engine on OpenSSL over a BIO of its own record buffers.
#ifndef XQT_CORE_NET_TLS_CLIENT_IMPL_H_
#define XQT_CORE_NET_TLS_CLIENT_IMPL_H_

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/net/ssl_client.h"

namespace base::net {

// One client session on the shared context. The engine reads the
// verification switch once when made; with it on, the peer's chain and its
// identity (the host name against the DNS names of the certificate, with a
// wildcard only as a whole left-most label and never the subject's common
// name, or an address literal against its IP addresses) must verify, or the
// host's HandleSSLVerify must accept each failing certificate. Address
// literals are not sent as server name. Used on one thread; the host is
// called only from inside Start, Write and Feed. HandleSSLVerify runs inside
// the handshake; every other host call comes after OpenSSL has returned, so
// the host may call Write from any of its callbacks (writes made before the
// handshake completes are sent once it has). Each record of a write goes to
// WriteCiphertext as soon as it is sealed, a handshake flight as one vector;
// OnPlaintext gets at most one record at a time, in a vector the engine
// reuses only once the host has let go of it.
class TLSClientImpl : public SSLClient {
 public:
  // The largest plaintext handed to OnPlaintext at once (one record).
  static constexpr int kChunkSize = 16384;

  // `server_name` is the host the connection was asked for: it is sent as
  // server name (unless an address literal) and checked against the
  // certificate.
  TLSClientImpl(Host* host, const std::string& server_name);
  ~TLSClientImpl() override;
  TLSClientImpl(const TLSClientImpl&) = delete;
  TLSClientImpl& operator=(const TLSClientImpl&) = delete;

  void Start() override;
  void Write(std::shared_ptr<std::vector<uint8_t>> plaintext) override;
  void Feed(const char* ciphertext, int size) override;

  bool handshake_done() const { return handshake_done_; }
  // The peer closed the TLS stream with close_notify: the engine answered
  // with its own and reported OnCloseNotify. An end of the socket before it
  // is a truncation.
  bool received_close_notify() const { return received_close_notify_; }
  // Once the engine reported OnFailure it does nothing more (nor after
  // OnCloseNotify).
  bool failed() const { return failed_; }

 private:
  static BIO_METHOD* BufferMethod();
  static int OnBioRead(BIO* bio, char* out, int size);
  static int OnBioWrite(BIO* bio, const char* in, int size);
  static long OnBioCtrl(BIO* bio, int command, long number, void* pointer);
  static void OnSSLInfoCallback(const SSL* ssl, int where, int ret);
  static int OnVerifyCallback(int preverify_ok, X509_STORE_CTX* store);

  void LoopHandShake();
  void OnHandshakeCompleted();
  void PumpWrite();
  void PumpRead();
  void EncryptAndSend(const std::vector<uint8_t>& plaintext);
  void AnswerCloseNotify();
  void Fail();
  size_t InputPending() const;
  // Keeps what OpenSSL has not taken of the bytes being fed.
  void KeepUnreadInput();

  bool handshake_done_ = false;  // set by OpenSSL's handshake-done event
  bool done_reported_ = false;
  bool received_close_notify_ = false;
  bool failed_ = false;
  bool closed_ = false;  // OnCloseNotify reported
  Host* host_;
  SSL* ssl_ = nullptr;
  // One BIO over the two buffers below (owned by ssl_). OpenSSL reads the
  // peer's ciphertext straight from the bytes being fed and writes records
  // straight into the vector that goes to the socket, so no record is copied
  // through an intermediate buffer.
  BIO* bio_ = nullptr;
  // Ciphertext from the peer: the caller's bytes during Feed (not owned),
  // else what a Feed left unread, kept from `input_offset_` on.
  const char* feeding_ = nullptr;
  size_t feeding_size_ = 0;
  std::vector<char> input_;
  size_t input_offset_ = 0;
  // Ciphertext to the peer since the last flush; null when none.
  std::shared_ptr<std::vector<uint8_t>> output_;
  // What a new output vector reserves: a handshake flight or small record,
  // or every record of the write being encrypted.
  static constexpr size_t kDefaultOutputReserve = 4096;
  static constexpr size_t kRecordOverheadReserve = 256;
  size_t output_reserve_ = kDefaultOutputReserve;
  // The plaintext vector, reused once the host has let go of it.
  std::shared_ptr<std::vector<uint8_t>> plaintext_;
  // Plaintext written before the handshake completed.
  std::deque<std::shared_ptr<std::vector<uint8_t>>> pending_;
};

}  // namespace base::net

#endif  // XQT_CORE_NET_TLS_CLIENT_IMPL_H_
