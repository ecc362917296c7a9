// Camera and microphone permission, read from the user's settings keys.
#include "common/utils/av_permission.h"

#include <uv.h>

#include <optional>
#include <string>

#include "platform/settings_store.h"
#include "xqt/log/logging.h"
#include "xqt/utils/convert.h"
#include "xqt/utils/device_info.h"

namespace util::system {

// Decides whether the user has denied the camera or the microphone. ReadAVPermission tries the
// device's consent key first and turns to its device-access key only when the consent key does not
// open. Just an explicit "deny" blocks a device: a missing key, a failed read or other text counts
// as granted.
const char kConsentStoreKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore";
const char kDeviceAccessKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DeviceAccess\\Global\\";
const char* const kConsentKeys[2] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\webcam",
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphon"
    "e",
};
const char* const kDeviceAccessKeys[2] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DeviceAccess\\Global\\"
    "{E5323777-F976-4f5b-9B55-B94699C46E44}",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\DeviceAccess\\Global\\"
    "{2EEF81BE-33FA-4800-9670-1CD474972C3F}",
};
const char kNonPackagedSubkey[] = "NonPackaged";

namespace {

using xqt::platform::SettingsAccess;
using xqt::platform::SettingsKey;

constexpr char kValueName[] = "value";

// Reads "value" into `buffer`; a read that fails leaves it as it was.
void ReadValue(const SettingsKey& key, std::string* buffer) {
  // Other failures go unlogged; the caller sees them only as an unchanged buffer.
  int result = xqt::platform::ReadSettingsString(key, kValueName, kPermissionValueCapacity, buffer);
  if (result == UV_E2BIG)
    XQT_LOG(4) << "permission value too long under " << key.path;
}

// Case is ignored, so "Deny" matches, while "Allow" and an empty buffer do not.
bool IsDeny(const std::string& buffer) {
  return util::convert::ToLower(buffer.c_str()) == "deny";
}

}  // namespace

AVPermissionState ReadAVPermission(int index) {
  // The range check must come before the two-entry key arrays are indexed.
  if (!util::deviceinfo::IsWin10OrLater() || index < 0 || index > 1)
    return kAVPermissionGranted;
  // Starts empty so that a failed first read is not taken for a denial.
  std::string buffer;
  // Opened for reading only: the library never writes these settings.
  std::optional<SettingsKey> consent =
      xqt::platform::OpenSettingsKey(kConsentKeys[index], SettingsAccess::kRead);
  if (consent) {
    ReadValue(*consent, &buffer);
    // A denial for the whole device wins; the desktop subkey is then not consulted.
    if (IsDeny(buffer))
      return kAVPermissionDenied;
    std::optional<SettingsKey> desktop =
        xqt::platform::OpenSettingsSubkey(*consent, kNonPackagedSubkey, SettingsAccess::kRead);
    if (!desktop)
      return kAVPermissionGranted;
    // If this read fails, the buffer still holds the parent's value, already known not to be
    // "deny", so the answer is granted.
    ReadValue(*desktop, &buffer);
    return IsDeny(buffer) ? kAVPermissionDenied : kAVPermissionGranted;
  }
  std::optional<SettingsKey> access =
      xqt::platform::OpenSettingsKey(kDeviceAccessKeys[index], SettingsAccess::kRead);
  if (!access)
    return kAVPermissionGranted;
  // The buffer is still empty here, since the consent branch always returns.
  ReadValue(*access, &buffer);
  return IsDeny(buffer) ? kAVPermissionDenied : kAVPermissionGranted;
}

AVPermissionState IsCameraAccessible() {
  return ReadAVPermission(0);
}

AVPermissionState IsMicAccessible() {
  return ReadAVPermission(1);
}

void RequestCameraAccess(std::function<void(bool)>) {}

void RequestMicAccess(std::function<void(bool)>) {}

}  // namespace util::system
