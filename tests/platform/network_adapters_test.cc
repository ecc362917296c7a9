/*
 * Tests the list of network adapters and the name of the current wireless network, first on the
 * real machine and then with planted facts. The real checks hold on machines with or without
 * wireless hardware, so they look at order, uniqueness and limits. The planted ones fix exact
 * results, and the fixture clears them after each test.
 */
#include "platform/network_adapters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/fact_store.h"

namespace {

using xqt::platform::NetworkAdapter;

class NetworkAdaptersTest : public ::testing::Test {
 protected:
  void TearDown() override { xqt::platform::ResetFacts(); }
};

TEST_F(NetworkAdaptersTest, RealListIsSane) {
  std::vector<NetworkAdapter> adapters = xqt::platform::ListNetworkAdapters();
  ASSERT_FALSE(adapters.empty());  // every Linux machine has "lo"
  std::set<std::string> names;
  unsigned last_index = 0;
  bool has_loopback = false;
  for (const NetworkAdapter& adapter : adapters) {
    EXPECT_FALSE(adapter.name.empty());
    // The insert reports false for a name already in the set, so this catches duplicates.
    EXPECT_TRUE(names.insert(adapter.name).second) << adapter.name;
    // Starting from zero, this demands that the first index be at least 1 and that the rest rise
    // strictly.
    EXPECT_GT(adapter.index, last_index);  // interface-index order
    last_index = adapter.index;
    if (adapter.name == "lo") {
      has_loopback = true;
      EXPECT_EQ(adapter.kind, NetworkAdapter::Kind::kOther);
      EXPECT_TRUE(adapter.up);
    }
    if (adapter.kind != NetworkAdapter::Kind::kOther) {
      EXPECT_EQ(adapter.hardware_address.size(), 6u) << adapter.name;
    }
  }
  EXPECT_TRUE(has_loopback);
}

TEST_F(NetworkAdaptersTest, RealWirelessQueryIsSane) {
  // The old content shows that a failed query empties the name and does not leave it as it was.
  std::string name = "stale";
  int result = xqt::platform::QueryWirelessNetworkName(&name);
  // Zero is success and a negative value an error, which a machine without wireless may well
  // return.
  EXPECT_LE(result, 0);
  EXPECT_LE(name.size(), xqt::platform::kMaxWirelessNetworkNameLength);
  if (result != 0) {
    EXPECT_EQ(name, "");
  }
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

TEST_F(NetworkAdaptersTest, WirelessNameCutToItsLimit) {
  struct Case {
    std::string reported;
    std::string name;
  } cases[] = {
      {"HomeNet", "HomeNet"},
      {std::string(40, 'w'), std::string(32, 'w')},  // never beyond 32 bytes
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string("Cafe\0Guest", 10), "Cafe"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The planted text passes through the same limits as a real name: 40 bytes are cut to 32, and
    // "Cafe\0Guest" ends at its zero byte.
    xqt::platform::SetFact(xqt::platform::Fact::kWirelessNetworkName, c.reported);
    std::string name;
    EXPECT_EQ(xqt::platform::QueryWirelessNetworkName(&name), 0);
    EXPECT_EQ(name, c.name);
  }
  xqt::platform::SetFactMissing(xqt::platform::Fact::kWirelessNetworkName);
  std::string name = "stale";
  // A missing name counts as success with an empty result, not as an error.
  EXPECT_EQ(xqt::platform::QueryWirelessNetworkName(&name), 0);
  EXPECT_EQ(name, "");
}

TEST_F(NetworkAdaptersTest, AdapterListFromFactStore) {
  NetworkAdapter wireless;
  wireless.name = "wlan0";
  wireless.index = 3;
  wireless.kind = NetworkAdapter::Kind::kWireless;
  // The planted list replaces the real one whole, so even "lo" is gone until the reset.
  xqt::platform::SetNetworkAdaptersFact({wireless});
  std::vector<NetworkAdapter> adapters = xqt::platform::ListNetworkAdapters();
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].name, "wlan0");
  EXPECT_EQ(adapters[0].kind, NetworkAdapter::Kind::kWireless);
  xqt::platform::ResetFacts();
  EXPECT_NE(xqt::platform::ListNetworkAdapters().size(), 0u);
}

}  // namespace
