/*
 * Computes MD5 through an OpenSSL digest context that lives as long as the object; Init restarts
 * the same context for another message.
 */
#include "core/xmpp/md5.h"

#include "xqt/utils/crypto.h"

namespace base::xmpp {

MD5::MD5() : context_(EVP_MD_CTX_new()) {
  Init();
}

MD5::~MD5() {
  EVP_MD_CTX_free(context_);
}

void MD5::Init() {
  EVP_DigestInit_ex(context_, EVP_md5(), nullptr);
  finished_ = false;
}

void MD5::Update(const std::string& data) {
  Update(data.data(), static_cast<int>(data.size()));
}

void MD5::Update(const char* data, int length) {
  // A finalized context takes no more data before a new Init, so late input is dropped.
  if (length <= 0 || finished_)
    return;
  EVP_DigestUpdate(context_, data, static_cast<size_t>(length));
}

void MD5::Finalize() {
  if (finished_)
    return;
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_, digest_, &size);
  finished_ = true;
}

std::string MD5::Digest() {
  Finalize();
  // The explicit size matters because digest bytes may be zero.
  return std::string(reinterpret_cast<const char*>(digest_), sizeof(digest_));
}

std::string MD5::HexDigest() {
  Finalize();
  return util::crypto::EncodeHex(digest_, sizeof(digest_));
}

}  // namespace base::xmpp
