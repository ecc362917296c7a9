// Facts about the machine and the running program: disk serial, firmware
// (DMI) texts, user, executable, and the facts only Windows keeps.
#ifndef XQT_PLATFORM_DEVICE_FACTS_H_
#define XQT_PLATFORM_DEVICE_FACTS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace xqt::platform {

// Every provider asks the fact store first (platform/fact_store.h) and the
// system only when the store holds nothing; all may be called from any
// thread, none caches.

// The serial number of the disk that holds "/", as sysfs reports it (one
// trailing newline of the sysfs file dropped, nothing else changed); empty
// when the disk reports none or "/" is not on a disk.
std::string RootDiskSerial();

// The serial number reported under one sysfs block-device directory (the
// whole disk, e.g. /sys/block/sda), or empty. Looks at "device/serial",
// "serial" and the SCSI unit serial page "device/vpd_pg80", in that order.
std::string ReadDiskSerial(const std::string& block_dir);

// The serial inside a SCSI unit serial number page (page 0x80); empty when
// the page is malformed, truncated or carries no serial. Stops at a zero
// byte.
std::string ParseUnitSerialPage(const std::string& page);

// Firmware texts from /sys/class/dmi/id; nullopt when absent or unreadable.
std::optional<std::string> SystemManufacturer();  // sys_vendor
std::optional<std::string> BoardVendor();         // board_vendor
std::optional<std::string> SystemSku();           // product_sku

// The name of the user the process runs as (effective user id); nullopt
// when the password database has no record of it.
std::optional<std::string> CurrentUserName();

// Full path of the running executable (/proc/self/exe); empty on failure.
std::string MainModulePath();

// Windows-only facts: they come from the fact store alone.
// nullopt: the system has no Windows version number.
std::optional<uint32_t> WindowsVersionNumber();
// The 64-bit fixed file version as its most and least significant words.
struct FileVersionWords {
  uint32_t most_significant = 0;
  uint32_t least_significant = 0;
};
std::optional<FileVersionWords> FileVersion(const std::string& path);
// The signer of the file's verified signature; empty when there is none.
std::string FileSigner(const std::string& path);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_DEVICE_FACTS_H_
