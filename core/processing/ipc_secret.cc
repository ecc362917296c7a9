/*
 * Holds one handshake key and IV for the whole process and runs the handshake cipher with them.
 * SetIPCHandshakeSecret has to succeed before IPCHandshakeCipher can, and ClearIPCHandshakeSecret
 * returns to the unset state. The cipher copies the pair under the lock and works on the copies
 * after releasing it, so a concurrent change cannot mix an old key with a new IV.
 */
#include "core/processing/ipc_secret.h"

#include <vector>

#include "xqt/base/mutex.h"
#include "xqt/base/thread_annotations.h"
#include "xqt/log/logging.h"
#include "xqt/processing/ipc_channel.h"
#include "xqt/utils/crypto.h"

namespace base::processing {
namespace {

struct Secret {
  base::Mutex lock;
  bool set XQT_GUARDED_BY(lock) = false;
  std::string key XQT_GUARDED_BY(lock);
  std::string iv XQT_GUARDED_BY(lock);
};

Secret& TheSecret() {
  // Never deleted, so threads still running at process exit do not meet a destroyed mutex.
  static Secret* secret = new Secret;
  return *secret;
}

}  // namespace

bool SetIPCHandshakeSecret(const std::string& key, const std::string& iv) {
  // Checked before anything is stored: a refused call leaves an earlier secret in force.
  if (key.size() != kIPCKeyLength || iv.size() != kIPCIvLength) {
    XQT_LOG(1) << "ipc handshake key must be 32 bytes and iv 16 bytes, got " << key.size()
               << " and " << iv.size();
    return false;
  }
  Secret& secret = TheSecret();
  base::MutexLock hold(secret.lock);
  secret.key = key;
  secret.iv = iv;
  secret.set = true;
  return true;
}

void ClearIPCHandshakeSecret() {
  Secret& secret = TheSecret();
  base::MutexLock hold(secret.lock);
  secret.key.assign(secret.key.size(), '\0');
  secret.key.clear();
  secret.iv.clear();
  secret.set = false;
}

bool IPCHandshakeCipher(const std::string& data, std::string* out) {
  // Emptied before `data` is read, so the two must not be the same string.
  out->clear();
  std::string key;
  std::string iv;
  {
    Secret& secret = TheSecret();
    base::MutexLock hold(secret.lock);
    if (!secret.set) {
      XQT_LOG(3)
          << "ipc handshake secret is not set: the application must call SetIPCHandshakeSecret";
      return false;
    }
    key = secret.key;
    iv = secret.iv;
  }
  // Comes after the secret check: empty input succeeds with empty output only when a secret is
  // set.
  if (data.empty())
    return true;
  std::vector<unsigned char> result(data.size());
  int written = util::crypto::EncryptCTR(
      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
      reinterpret_cast<const unsigned char*>(key.data()),
      reinterpret_cast<const unsigned char*>(iv.data()), result.data());
  // CTR output is as long as its input, so any other count is a failure.
  if (written != static_cast<int>(data.size()))
    return false;
  out->assign(result.begin(), result.end());
  return true;
}

}  // namespace base::processing
