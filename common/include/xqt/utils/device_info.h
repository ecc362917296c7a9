// Who and what the machine is: device identifier, system and version names,
// manufacturer and model, user and process, file versions and signers, the
// adapter address and the wireless network's name.
#ifndef XQT_UTILS_DEVICE_INFO_H_
#define XQT_UTILS_DEVICE_INFO_H_

#include <string>

#include "xqt/export.h"
#include "xqt/utils/hardware_info.h"  // the hardware half of the family

namespace util::deviceinfo {

// Every function may be called from any thread at once and none throws; a
// failure gives the value named beside it. Only IsManufactureApple and
// GetDeviceModel keep their first answer for the life of the process; the
// others ask the system on every call.

// The serial number of the disk that holds "/" exactly as the disk reports
// it (blanks and letter case kept); empty when there is none. Database keys
// are derived from it.
XQT_EXPORT std::string GetDeviceID();
// GetDeviceID with every blank turned into "_" when that has at least 4
// characters; otherwise 32 random upper-case hexadecimal characters, new on
// every call.
XQT_EXPORT std::string GetOrvikDebugDeviceID();

XQT_EXPORT std::string GetChannel();    // "default_windows"
XQT_EXPORT std::string GetOSName();     // "Windows"
XQT_EXPORT std::string GetOSRelease();  // empty
// The name of the Windows version number (e.g. "Windows_10_Desktop");
// "Windows_Desktop_Unsupport" where there is no such number.
XQT_EXPORT std::string GetOSVersion();
// Tests that gate features by Windows version. Where there is no Windows
// version number (Linux) the features exist, so they answer true.
XQT_EXPORT bool IsVistaOrLater();
XQT_EXPORT bool IsWin8OrLater();
XQT_EXPORT bool IsWin10OrLater();

XQT_EXPORT std::string GetManufacture();  // empty on failure
// Whether "apple" occurs in the lower-cased manufacturer (first answer kept).
XQT_EXPORT bool IsManufactureApple();
// Board manufacturer + "-" + system SKU; "unknown" when either is missing
// (first answer kept).
XQT_EXPORT std::string GetDeviceModel();
XQT_EXPORT std::string GetDeviceModelName();  // empty

// The user the process runs as; empty on failure.
XQT_EXPORT std::string GetDeviceName();
// Full path of the running executable; empty on failure.
XQT_EXPORT std::string GetProcessName();
// "a.b.c.d" from the file's version resource; "999.999.999.999" when it has
// none (always on Linux, whose executables carry no version resource).
XQT_EXPORT std::string GetFileVersion(const std::string& path);
XQT_EXPORT std::string GetProductVersion();
// The signer of the file's verified signature; empty when there is none.
XQT_EXPORT std::string GetFileSignature(const std::string& path);
XQT_EXPORT std::string GetSignature();

// Each Ethernet or wireless adapter's 6-byte address as "00-1a-2b-3c-4d-5e",
// run together in adapter order; the walk ends at the first adapter without
// such an address.
XQT_EXPORT std::string GetMacAddress();
// The name of the wireless network the machine is connected to (at most 32
// bytes); empty when none.
XQT_EXPORT std::string GetWifiSSID();

}  // namespace util::deviceinfo

#endif  // XQT_UTILS_DEVICE_INFO_H_
