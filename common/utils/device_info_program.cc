// The user, the running program, file versions and signers.
#include <optional>

#include "platform/device_facts.h"
#include "xqt/utils/device_info.h"

namespace util::deviceinfo {

std::string GetDeviceName() {
  // An unavailable user name becomes an empty string.
  return xqt::platform::CurrentUserName().value_or(std::string());
}

std::string GetProcessName() {
  return xqt::platform::MainModulePath();
}

std::string GetFileVersion(const std::string& path) {
  std::optional<xqt::platform::FileVersionWords> words = xqt::platform::FileVersion(path);
  if (!words)
    return "999.999.999.999";
  uint32_t most = words->most_significant;
  uint32_t least = words->least_significant;
  return std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) + "." +
         std::to_string(least >> 16) + "." + std::to_string(least & 0xFFFF);
}

std::string GetProductVersion() {
  // The version of the running program's main module, with GetFileVersion's fallback.
  return GetFileVersion(GetProcessName());
}

std::string GetFileSignature(const std::string& path) {
  return xqt::platform::FileSigner(path);
}

std::string GetSignature() {
  return GetFileSignature(GetProcessName());
}

}  // namespace util::deviceinfo
