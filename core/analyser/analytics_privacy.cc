/*
 * Hides or masks the identifying entries of a property map in place, picking them by exact key;
 * values under other keys pass unchanged.
 */
#include "core/analyser/analytics_privacy.h"

#include <vector>

#include "xqt/utils/convert.h"
#include "xqt/utils/crypto.h"
#include "xqt/utils/string_helpers.h"

namespace base::analytics {
namespace {

const char* const kIdentifyingKeys[] = {
    "tiny_id", "self_tiny_id", "device_name", "app_uid",   "idfa",
    "openid",  "tavrin_lunex", "imei",        "device_id",
};

constexpr char kClientIpKey[] = "client_ip";

}  // namespace

// Meant for plain values: a second pass would digest the digests, so hand in a copy that has not
// been hidden yet.
void HideIdentifyingValues(Properties& properties) {
  for (const char* key : kIdentifyingKeys) {
    auto it = properties.find(key);
    if (it != properties.end() && !it->second.empty())
      it->second = util::crypto::Md5(it->second.data(), static_cast<unsigned>(it->second.size()));
  }
  auto ip = properties.find(kClientIpKey);
  if (ip != properties.end() && !ip->second.empty()) {
    std::vector<std::string> parts = util::stringhelp::Split(ip->second, ".");
    if (!parts.empty()) {
      // Whatever follows the last dot goes, and an address that yields a single part becomes just
      // "0".
      parts.back() = "0";
      ip->second = util::stringhelp::Join(parts, ".");
    }
  }
}

void MaskIdentifyingValuesForLog(Properties& properties, bool encrypted) {
  if (encrypted) {
    HideIdentifyingValues(properties);
    return;
  }
  // Looked up with find, so an absent key is not added to the map.
  auto mask = [&properties](const char* key) {
    auto it = properties.find(key);
    if (it != properties.end())
      it->second = util::convert::ConvertSensitiveMask(it->second);
  };
  for (const char* key : kIdentifyingKeys)
    mask(key);
  mask(kClientIpKey);
}

std::string MaskIdForLog(const std::string& id) {
  return util::convert::ConvertSensitiveMask(id);
}

}  // namespace base::analytics
