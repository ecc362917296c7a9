// Battery charge and charging state from the machine's power supplies.
#include <optional>
#include <vector>

#include "platform/hardware_facts.h"
#include "xqt/utils/hardware_info.h"

namespace util::deviceinfo {
namespace {

using xqt::platform::PowerSupply;

constexpr float kUnknownLevel = 255.0f;

// What the supplies say, in the terms of a power status: whether the
// machine runs on mains, and its battery.
struct PowerStatus {
  std::optional<bool> on_mains;  // nullopt: cannot be told
  const PowerSupply* battery = nullptr;
};

bool IsFeeder(const PowerSupply& supply) {
  return supply.type == "Mains" || supply.type == "USB";
}

PowerStatus Summarise(const std::vector<PowerSupply>& supplies) {
  PowerStatus status;
  bool any_feeder = false;
  bool any_online = false;
  for (const PowerSupply& supply : supplies) {
    if (supply.type == "Battery" && !status.battery)
      status.battery = &supply;
    if (IsFeeder(supply) && supply.online) {
      any_feeder = true;
      any_online = any_online || *supply.online;
    }
  }
  if (any_feeder) {
    status.on_mains = any_online;
  } else if (!status.battery) {
    status.on_mains = true;  // no supply reported: a machine on the wall
  } else if (status.battery->status == "Discharging") {
    status.on_mains = false;
  } else if (status.battery->status == "Charging" || status.battery->status == "Full" ||
             status.battery->status == "Not charging") {
    status.on_mains = true;
  }
  return status;
}

}  // namespace

float GetBatteryLevel() {
  std::vector<PowerSupply> supplies;
  if (xqt::platform::ListPowerSupplies(&supplies) != 0)
    return -1.0f;
  PowerStatus status = Summarise(supplies);
  if (!status.battery || !status.battery->capacity)
    return kUnknownLevel;
  return static_cast<float>(*status.battery->capacity);
}

BatteryState GetChargingStatus() {
  std::vector<PowerSupply> supplies;
  if (xqt::platform::ListPowerSupplies(&supplies) != 0)
    return kBatteryStateUnknown;
  PowerStatus status = Summarise(supplies);
  if (!status.on_mains)
    return kBatteryStateUnknown;
  if (!*status.on_mains)
    return kBatteryStateOnBattery;
  if (!status.battery)
    return kBatteryStateOnMains;  // no system battery
  if (status.battery->status == "Charging")
    return kBatteryStateCharging;
  if (status.battery->status.empty() || status.battery->status == "Unknown")
    return kBatteryStateUnknown;
  return kBatteryStateOnMains;
}

}  // namespace util::deviceinfo
