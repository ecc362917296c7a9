// The string cipher: AES-256-CTR with a key and IV the application sets.
#include <climits>
#include <mutex>
#include <string>

#include "xqt/utils/crypto.h"

namespace util::crypto {
namespace {

// AES-256 takes a 32-byte key, and the CTR counter block is 16 bytes. The setters enforce both
// lengths.
constexpr size_t kKeyLength = 32;
constexpr size_t kIvLength = 16;

// The mutex guards both strings. Each is empty until its setter first succeeds.
struct Settings {
  std::mutex mutex;
  std::string key;
  std::string iv;
};

Settings& StringCipherSettings() {
  // Allocated once and never destroyed, so the settings stay usable for code that runs during
  // static destruction.
  static Settings* settings = new Settings();
  return *settings;
}

}  // namespace

// A key of the wrong length is refused and the earlier one stays in force.
bool SetStringCipherKey(const std::string& key) {
  if (key.size() != kKeyLength)
    return false;
  Settings& settings = StringCipherSettings();
  std::lock_guard<std::mutex> lock(settings.mutex);
  settings.key = key;
  return true;
}

bool SetStringCipherIv(const std::string& iv) {
  if (iv.size() != kIvLength)
    return false;
  Settings& settings = StringCipherSettings();
  std::lock_guard<std::mutex> lock(settings.mutex);
  settings.iv = iv;
  return true;
}

std::string DecryptString(const std::string& data) {
  std::string key;
  std::string iv;
  {
    // Copies key and IV under one lock, then decrypts without holding it, so a long text does not
    // block the setters or other decryptions.
    Settings& settings = StringCipherSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    key = settings.key;
    iv = settings.iv;
  }
  // Also catches a key or IV that was never set. The size limit is there because DecryptCTR is
  // given an int length.
  if (key.size() != kKeyLength || iv.size() != kIvLength || data.size() > INT_MAX)
    return std::string();
  std::string out(data.size(), '\0');
  if (data.empty())
    return out;
  int written = DecryptCTR(
      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
      reinterpret_cast<const unsigned char*>(key.data()),
      reinterpret_cast<const unsigned char*>(iv.data()), reinterpret_cast<unsigned char*>(&out[0]));
  // CTR output is as long as its input, so any other count is treated as failure.
  if (written != static_cast<int>(data.size()))
    return std::string();
  return out;
}

}  // namespace util::crypto
