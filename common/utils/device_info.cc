// The device identifier and the operating system's names and versions.
#include "xqt/utils/device_info.h"

#include <cctype>
#include <optional>

#include "common/utils/device_info_internal.h"
#include "platform/device_facts.h"
#include "xqt/utils/crypto.h"
#include "xqt/utils/string_helpers.h"

namespace util::deviceinfo {
namespace {

// Encoded as (1000 + major) * 10000 + minor * 100 + service pack: version 6.2 gives 1006 * 10000 +
// 200 = 10060200.
constexpr uint32_t kVistaVersion = 10060000;
constexpr uint32_t kWin8Version = 10060200;
constexpr uint32_t kWin10Version = 10100000;

// Shorter debug identifiers say too little about the machine to be kept.
constexpr size_t kMinDebugIdLength = 4;

// An unknown version counts as new enough, so the IsVistaOrLater family answers true when the
// platform reports none.
bool VersionAtLeast(uint32_t bound) {
  std::optional<uint32_t> version = xqt::platform::WindowsVersionNumber();
  return !version || *version >= bound;
}

}  // namespace

uint32_t GetWindowsVersionNumber() {
  // Zero lies below every bound in GetOSVersion, so an unknown version gets its fallback name
  // there.
  return xqt::platform::WindowsVersionNumber().value_or(0);
}

std::string GetDeviceID() {
  return xqt::platform::RootDiskSerial();
}

// The disk serial with spaces turned into underscores, or random text when that is too short. The
// random text differs on each call, so a caller needing a stable value must keep it.
std::string GetOrvikDebugDeviceID() {
  std::string id = GetDeviceID();
  util::stringhelp::ReplaceAll(id, " ", "_");
  if (id.size() >= kMinDebugIdLength)
    return id;
  std::string random = util::crypto::Random();
  // Random gives 32 hex digits, or nothing on failure, in which case the result is empty too. The
  // unsigned cast is what toupper requires of a char argument.
  for (char& c : random)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return random;
}

std::string GetChannel() {
  return "default_windows";
}

std::string GetOSName() {
  return "Windows";
}

std::string GetOSRelease() {
  return std::string();
}

std::string GetOSVersion() {
  struct Name {
    uint32_t bound;
    const char* name;
  };
  // Newest first, because the first bound not above the version wins: 10060102 skips the Windows 8
  // rows and matches 10060101, "Windows_7_SP1". A new entry must keep the descending order.
  static const Name kNames[] = {
      {10100000, "Windows_10_Desktop"}, {10060300, "Windows_8_1_Desktop"},
      {10060200, "Windows_8_Desktop"},  {10060101, "Windows_7_SP1"},
      {10060100, "Windows_7"},          {10060001, "Windows_Vista_SP1"},
      {10060000, "Windows_Vista"},      {10050103, "Windows_XP_SP3"},
      {10050102, "Windows_XP_SP2"},
  };
  uint32_t version = GetWindowsVersionNumber();
  for (const Name& entry : kNames) {
    if (version >= entry.bound)
      return entry.name;
  }
  // Reached by versions below the last bound and by the 0 of an unknown version.
  return "Windows_Desktop_Unsupport";
}

bool IsVistaOrLater() {
  return VersionAtLeast(kVistaVersion);
}

bool IsWin8OrLater() {
  return VersionAtLeast(kWin8Version);
}

bool IsWin10OrLater() {
  return VersionAtLeast(kWin10Version);
}

std::string GetDeviceModelName() {
  return std::string();
}

}  // namespace util::deviceinfo
