// Manufacturer, model, adapter addresses and the wireless network's name.
#include <uv.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/device_facts.h"
#include "platform/network_adapters.h"
#include "xqt/log/logging.h"
#include "xqt/utils/convert.h"
#include "xqt/utils/device_info.h"

namespace util::deviceinfo {
namespace {

constexpr size_t kHardwareAddressLength = 6;

// Six bytes become text such as "00-1a-2b-3c-4d-5e"; any other length gives an empty string, which
// GetMacAddress tests for.
std::string FormatHardwareAddress(const std::string& address) {
  if (address.size() != kHardwareAddressLength)
    return std::string();
  std::string text;
  for (size_t i = 0; i < address.size(); ++i) {
    char digits[4];
    // Without the unsigned cast a byte above 0x7F could be sign-extended and print as "ffffff..",
    // cut to fit the buffer.
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(address[i]));
    if (i != 0)
      text += '-';
    text += digits;
  }
  return text;
}

}  // namespace

std::string GetManufacture() {
  std::optional<std::string> manufacturer = xqt::platform::SystemManufacturer();
  if (!manufacturer)
    return std::string();
  XQT_LOG(7) << "manufacture = " << *manufacturer;
  return *manufacturer;
}

bool IsManufactureApple() {
  // Worked out on the first call and kept for the life of the process; initialisation of a local
  // static is thread-safe. Lower-casing makes the match ignore case.
  static const bool apple =
      util::convert::ToLower(GetManufacture().c_str()).find("apple") != std::string::npos;
  return apple;
}

std::string GetDeviceModel() {
  // Cached like the Apple test, "unknown" included, so a failed first query is not retried. Both
  // vendor and SKU must be present.
  static const std::string model = [] {
    std::optional<std::string> vendor = xqt::platform::BoardVendor();
    if (!vendor)
      return std::string("unknown");
    std::optional<std::string> sku = xqt::platform::SystemSku();
    if (!sku)
      return std::string("unknown");
    // Cuts at an embedded zero byte, which would otherwise end up inside the joined name. Without
    // one, find returns npos and substr keeps the whole text.
    auto upto_zero = [](const std::string& text) { return text.substr(0, text.find('\0')); };
    return upto_zero(*vendor) + "-" + upto_zero(*sku);
  }();
  return model;
}

// Addresses are joined with no separator between adapters, so two of them give 34 characters.
std::string GetMacAddress() {
  std::string result;
  for (const xqt::platform::NetworkAdapter& adapter : xqt::platform::ListNetworkAdapters()) {
    if (adapter.kind == xqt::platform::NetworkAdapter::Kind::kOther)
      continue;
    std::string text = FormatHardwareAddress(adapter.hardware_address);
    // An adapter whose address is not six bytes ends the walk; addresses gathered before it are
    // still returned.
    if (text.empty())
      break;
    result += text;
  }
  return result;
}

std::string GetWifiSSID() {
  std::string name;
  int result = xqt::platform::QueryWirelessNetworkName(&name);
  // Non-zero is a libuv error code, hence uv_err_name; callers see only an empty name.
  if (result != 0) {
    XQT_LOG(4) << "wireless network query failed: " << uv_err_name(result);
    return std::string();
  }
  // The platform cuts the name already; a name is never longer than this.
  if (name.size() > xqt::platform::kMaxWirelessNetworkNameLength)
    name.resize(xqt::platform::kMaxWirelessNetworkNameLength);
  return name;
}

}  // namespace util::deviceinfo
