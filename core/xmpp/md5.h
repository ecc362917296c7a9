#ifndef XQT_CORE_XMPP_MD5_H_
#define XQT_CORE_XMPP_MD5_H_

#include <string>

#include <openssl/evp.h>

namespace base::xmpp {

// An incremental MD5 digest for the DIGEST-MD5 exchange. Finalize happens
// once; Digest and HexDigest finalize when needed and give the same value
// until Init starts again. One thread at a time.
class MD5 {
 public:
  MD5();
  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;
  virtual ~MD5();

  void Init();
  void Update(const std::string& data);
  // A length of 0 or less adds nothing.
  void Update(const char* data, int length);
  void Finalize();
  // The 16 digest bytes.
  std::string Digest();
  // 32 lower-case hexadecimal digits.
  std::string HexDigest();

 private:
  EVP_MD_CTX* context_;
  unsigned char digest_[16] = {};
  bool finished_ = false;
};

}  // namespace base::xmpp

#endif  // XQT_CORE_XMPP_MD5_H_
