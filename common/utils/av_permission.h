// The settings keys that hold camera and microphone permission.
#ifndef XQT_COMMON_UTILS_AV_PERMISSION_H_
#define XQT_COMMON_UTILS_AV_PERMISSION_H_

#include <cstddef>

#include "xqt/utils/system.h"

namespace util::system {

// Watched by the device monitor.
extern const char kConsentStoreKey[];
extern const char kDeviceAccessKey[];
// Per device (index 0 camera, 1 microphone).
extern const char* const kConsentKeys[2];
extern const char* const kDeviceAccessKeys[2];
// The subkey holding the setting for desktop applications.
extern const char kNonPackagedSubkey[];
// Values are read into a buffer of this many bytes with the terminator; a
// longer value is not read.
constexpr size_t kPermissionValueCapacity = 260;

// The permission of device `index`; granted for any other index.
AVPermissionState ReadAVPermission(int index);

}  // namespace util::system

#endif  // XQT_COMMON_UTILS_AV_PERMISSION_H_
