// A process-wide store of machine facts that overrides the real providers.
#ifndef XQT_PLATFORM_FACT_STORE_H_
#define XQT_PLATFORM_FACT_STORE_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/network_adapters.h"

namespace xqt::platform {

// The facts a provider may be told. Facts marked per file take the file's
// path as subject; the others ignore it.
enum class Fact {
  kRootDiskSerial,        // serial number of the disk holding "/"
  kSystemManufacturer,    // the system's manufacturer
  kBoardVendor,           // the main board's manufacturer
  kSystemSku,             // the system's stock-keeping unit
  kUserName,              // the user the process runs as
  kModulePath,            // full path of the running executable
  kWindowsVersionNumber,  // decimal (1000 + major) * 10000 + minor * 100 + sp
  kFileVersion,           // per file: "a.b.c.d", four 16-bit numbers
  kFileSigner,            // per file: the verified signer's name
  kWirelessNetworkName,   // the connected wireless network's name (bytes)
};

// What the store says of a fact it holds: its value, or that the machine
// lacks it (`present` false).
struct FactValue {
  bool present = false;
  std::string value;
};

// Every function may be called from any thread. A set fact stays until it is
// replaced or the store is reset; providers ask the store first and the
// system only when the store holds nothing for the fact.
void SetFact(Fact fact, std::string value, const std::string& subject = std::string());
void SetFactMissing(Fact fact, const std::string& subject = std::string());
void SetNetworkAdaptersFact(std::vector<NetworkAdapter> adapters);
void ResetFacts();

// nullopt when the store holds nothing for the fact (ask the system).
std::optional<FactValue> FindFact(Fact fact, const std::string& subject = std::string());
std::optional<std::vector<NetworkAdapter>> FindNetworkAdaptersFact();

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_FACT_STORE_H_
