/*
 * Checks what the di:: getters make of machine facts, first stored by hand through SetFact or
 * marked absent with SetFactMissing, and in a few tests read from the real machine. A test sets a
 * fact, calls a getter and compares the answer; setting the fact again shows whether that getter
 * asks anew or keeps its first answer. The facts are shared by the whole process, so the fixture
 * resets them after each test. That reset does not undo answers a getter has kept, which is why
 * the manufacturer and model tests each need a process of their own.
 */
#include "xqt/utils/device_info.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <regex>
#include <string>

#include "common/utils/device_info_internal.h"
#include "platform/fact_store.h"
#include "tests/support/log_capture.h"

namespace {

namespace di = util::deviceinfo;
using xqt::platform::Fact;
using xqt::platform::NetworkAdapter;

class DeviceInfoTest : public ::testing::Test {
 protected:
  // Without this reset, a serial or version set by one test would still answer in the next one run
  // in the same process.
  void TearDown() override { xqt::platform::ResetFacts(); }
};

// regex_match has to cover the whole text, so exactly 32 upper-case hex digits pass; a dash, a
// brace or a lower-case letter fails. That sets a generated id apart from the short serials used
// here.
bool IsRandomDebugId(const std::string& id) {
  return std::regex_match(id, std::regex("[0-9A-F]{32}"));
}

TEST_F(DeviceInfoTest, FixedTexts) {
  EXPECT_EQ(di::GetChannel(), "default_windows");
  EXPECT_EQ(di::GetOSName(), "Windows");
  EXPECT_EQ(di::GetOSRelease(), "");
  EXPECT_EQ(di::GetDeviceModelName(), "");
}

TEST_F(DeviceInfoTest, DeviceIdIsTheSerialAsReported) {
  // The device id keeps the blanks, while the debug id turns each of the three into an underscore,
  // so both are seven characters long.
  xqt::platform::SetFact(Fact::kRootDiskSerial, " AB 12 ");
  EXPECT_EQ(di::GetDeviceID(), " AB 12 ");
  EXPECT_EQ(di::GetOrvikDebugDeviceID(), "_AB_12_");

  // Four characters is the shortest serial used here that still becomes the debug id; the three of
  // "X1Y" below bring a random one instead.
  xqt::platform::SetFact(Fact::kRootDiskSerial, "x1y2");
  EXPECT_EQ(di::GetOrvikDebugDeviceID(), "x1y2");  // case kept

  // Every call asks again: a changed serial shows at once.
  xqt::platform::SetFact(Fact::kRootDiskSerial, "X1Y");
  EXPECT_EQ(di::GetDeviceID(), "X1Y");
  // The random id is made afresh on each call and is not remembered, so two calls with the same
  // short serial must differ.
  std::string first = di::GetOrvikDebugDeviceID();
  std::string second = di::GetOrvikDebugDeviceID();
  EXPECT_TRUE(IsRandomDebugId(first)) << first;
  EXPECT_TRUE(IsRandomDebugId(second)) << second;
  EXPECT_NE(first, second);
}

TEST_F(DeviceInfoTest, MissingSerialGivesEmptyIdAndRandomDebugId) {
  xqt::platform::SetFactMissing(Fact::kRootDiskSerial);
  // A missing serial reads as empty text, which falls under the same length rule as a short one
  // and gives a random debug id.
  EXPECT_EQ(di::GetDeviceID(), "");
  std::string first = di::GetOrvikDebugDeviceID();
  EXPECT_TRUE(IsRandomDebugId(first)) << first;
  EXPECT_NE(first, di::GetOrvikDebugDeviceID());
  // Three blanks become three characters: still too short to identify.
  xqt::platform::SetFact(Fact::kRootDiskSerial, "   ");
  EXPECT_TRUE(IsRandomDebugId(di::GetOrvikDebugDeviceID()));
}

TEST_F(DeviceInfoTest, RealDeviceIdIsStable) {
  // No fact is set, so the serial comes from the machine and may well be absent. The test can
  // therefore check only stability and form, not a value.
  std::string id = di::GetDeviceID();
  EXPECT_EQ(id, di::GetDeviceID());
  std::string debug = di::GetOrvikDebugDeviceID();
  // Follows the four-character rule: a long enough serial shows up with its blanks replaced, a
  // shorter or empty one gives a random id.
  if (id.size() >= 4) {
    EXPECT_EQ(debug.find(' '), std::string::npos);
  } else {
    EXPECT_TRUE(IsRandomDebugId(debug));
  }
}

// Each name holds from its own number up to the next one, so rows sit on both sides of a limit:
// 10060199 is still Windows_7_SP1, 10060200 is Windows_8_Desktop. The Vista test turns true at
// 10060000 and the Windows 8 test at 10060200, while 10060300 is still too low for the Windows 10
// test.
TEST_F(DeviceInfoTest, VersionNamesAndTestsFromVersionNumber) {
  struct Case {
    uint32_t number;
    const char* name;
    bool vista, win8, win10;
  } cases[] = {
      {10100000, "Windows_10_Desktop", true, true, true},
      {10100105, "Windows_10_Desktop", true, true, true},
      {10060300, "Windows_8_1_Desktop", true, true, false},
      {10060200, "Windows_8_Desktop", true, true, false},
      {10060199, "Windows_7_SP1", true, false, false},
      {10060101, "Windows_7_SP1", true, false, false},
      {10060100, "Windows_7", true, false, false},
      {10060001, "Windows_Vista_SP1", true, false, false},
      {10060000, "Windows_Vista", true, false, false},
      {10059999, "Windows_XP_SP3", false, false, false},
      {10050103, "Windows_XP_SP3", false, false, false},
      {10050102, "Windows_XP_SP2", false, false, false},
      {10050101, "Windows_Desktop_Unsupport", false, false, false},
      {0, "Windows_Desktop_Unsupport", false, false, false},
  };
  for (const Case& c : cases) {
    // The fact is stored as text and comes back as a number. Each round replaces it in the same
    // process, so none of these getters may keep an earlier answer.
    xqt::platform::SetFact(Fact::kWindowsVersionNumber, std::to_string(c.number));
    EXPECT_EQ(di::GetWindowsVersionNumber(), c.number);
    EXPECT_EQ(di::GetOSVersion(), c.name) << c.number;
    EXPECT_EQ(di::IsVistaOrLater(), c.vista) << c.number;
    EXPECT_EQ(di::IsWin8OrLater(), c.win8) << c.number;
    EXPECT_EQ(di::IsWin10OrLater(), c.win10) << c.number;
  }
}

// The number is 0, as in the last row of the table above, yet the three tests answer true here and
// false there. An absent version is thus not the same as a version of 0, and the tests cannot be
// derived from GetWindowsVersionNumber alone.
TEST_F(DeviceInfoTest, WithoutWindowsVersionFeaturesExist) {
  EXPECT_EQ(di::GetWindowsVersionNumber(), 0u);
  EXPECT_EQ(di::GetOSVersion(), "Windows_Desktop_Unsupport");
  EXPECT_TRUE(di::IsVistaOrLater());
  EXPECT_TRUE(di::IsWin8OrLater());
  EXPECT_TRUE(di::IsWin10OrLater());
}

// The manufacturer test keeps its first answer, so each case runs in a
// process of its own (ctest runs every case alone).
struct AppleCase {
  const char* manufacturer;  // null: the machine reports none
  bool apple;
};

class ManufacturerTest : public DeviceInfoTest, public ::testing::WithParamInterface<AppleCase> {};

TEST_P(ManufacturerTest, AppleFoundAnywhereInTheLowerCasedText) {
  xqt::testing::LogCapture log;
  if (GetParam().manufacturer)
    xqt::platform::SetFact(Fact::kSystemManufacturer, GetParam().manufacturer);
  else
    xqt::platform::SetFactMissing(Fact::kSystemManufacturer);
  EXPECT_EQ(di::IsManufactureApple(), GetParam().apple);
  EXPECT_EQ(di::GetManufacture(), GetParam().manufacturer ? GetParam().manufacturer : "");
  base::log::Flush();
  // The two calls above leave two lines when a manufacturer is reported, even an empty one; a
  // missing manufacturer leaves none.
  EXPECT_EQ(log.CountStartingWith("manufacture = "), GetParam().manufacturer ? 2u : 0u);
  // The first answer stays.
  xqt::platform::SetFact(Fact::kSystemManufacturer, GetParam().apple ? "Dell Inc." : "Apple");
  // The fact now says the opposite of the case, so an answer computed afresh would flip and fail
  // here.
  EXPECT_EQ(di::IsManufactureApple(), GetParam().apple);
}

// "Pineapple Systems" counts because the match is a plain substring search. The empty and the null
// case both answer false but differ in the number of log lines.
INSTANTIATE_TEST_SUITE_P(Cases,
                         ManufacturerTest,
                         ::testing::Values(AppleCase{"Apple Inc.", true},
                                           AppleCase{"Pineapple Systems", true},
                                           AppleCase{"APPLE", true},
                                           AppleCase{"Lenovo", false},
                                           AppleCase{"", false},
                                           AppleCase{nullptr, false}));

// The model tests expect different first answers from a value that is computed once, so they
// cannot share a process.
TEST_F(DeviceInfoTest, ModelIsBoardVendorAndSku) {
  xqt::platform::SetFact(Fact::kBoardVendor, "Vendor");
  xqt::platform::SetFact(Fact::kSystemSku, "Model_7");
  EXPECT_EQ(di::GetDeviceModel(), "Vendor-Model_7");
  xqt::platform::SetFact(Fact::kSystemSku, "Other");
  EXPECT_EQ(di::GetDeviceModel(), "Vendor-Model_7");  // computed once
}

TEST_F(DeviceInfoTest, ModelWithoutSkuStaysUnknown) {
  xqt::platform::SetFact(Fact::kBoardVendor, "Vendor");
  // One missing part is enough for "unknown", and that failure is kept just like a good answer:
  // the SKU set afterwards changes nothing.
  xqt::platform::SetFactMissing(Fact::kSystemSku);
  EXPECT_EQ(di::GetDeviceModel(), "unknown");
  xqt::platform::SetFact(Fact::kSystemSku, "Model_7");
  EXPECT_EQ(di::GetDeviceModel(), "unknown");  // for the rest of the process
}

TEST_F(DeviceInfoTest, ModelWithoutBoardVendorIsUnknown) {
  xqt::platform::SetFactMissing(Fact::kBoardVendor);
  xqt::platform::SetFact(Fact::kSystemSku, "Model_7");
  EXPECT_EQ(di::GetDeviceModel(), "unknown");
}

TEST_F(DeviceInfoTest, UserAndProcess) {
  // getpwuid returns null when the user id has no account record, as can happen in a container;
  // the comparison is then skipped.
  if (passwd* record = getpwuid(geteuid())) {
    EXPECT_EQ(di::GetDeviceName(), record->pw_name);
  }
  // realpath writes into the caller's buffer, which must hold PATH_MAX bytes. The process name is
  // thus expected to be the full resolved path, not the bare file name.
  char resolved[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", resolved), nullptr);
  EXPECT_EQ(di::GetProcessName(), resolved);

  xqt::platform::SetFact(Fact::kUserName, "Jürgen");
  EXPECT_EQ(di::GetDeviceName(), "Jürgen");
  xqt::platform::SetFactMissing(Fact::kUserName);
  EXPECT_EQ(di::GetDeviceName(), "");
}

TEST_F(DeviceInfoTest, FileVersionsAndSigners) {
  std::string self = di::GetProcessName();
  EXPECT_EQ(di::GetFileVersion(self), "999.999.999.999");  // no version resource
  EXPECT_EQ(di::GetProductVersion(), "999.999.999.999");
  EXPECT_EQ(di::GetFileSignature(self), "");
  EXPECT_EQ(di::GetSignature(), "");

  // Four zeros are a valid version and not taken for a missing one, and 65535 is the largest
  // 16-bit part. Three parts are not enough and give the same text as no version at all.
  struct Case {
    const char* resource;
    const char* text;
  } cases[] = {
      {"10.0.19041.1", "10.0.19041.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"65535.65535.65535.65535", "65535.65535.65535.65535"},
      {"1.2.3", "999.999.999.999"},
  };
  for (const Case& c : cases) {
    xqt::platform::SetFact(Fact::kFileVersion, c.resource, "/opt/app/client");
    EXPECT_EQ(di::GetFileVersion("/opt/app/client"), c.text) << c.resource;
  }
  // These facts are tied to one path. The product version and signature follow the facts of the
  // running program's own file, and another path still has no signer.
  xqt::platform::SetFact(Fact::kFileVersion, "5.4.3.2", self);
  xqt::platform::SetFact(Fact::kFileSigner, "Example Corp", self);
  EXPECT_EQ(di::GetProductVersion(), "5.4.3.2");
  EXPECT_EQ(di::GetSignature(), "Example Corp");
  EXPECT_EQ(di::GetFileSignature("/elsewhere"), "");
}

NetworkAdapter Adapter(const char* name, NetworkAdapter::Kind kind, const std::string& address) {
  NetworkAdapter adapter;
  adapter.name = name;
  adapter.kind = kind;
  adapter.hardware_address = address;
  return adapter;
}

TEST_F(DeviceInfoTest, MacAddressesRunTogether) {
  // The length is passed because the first byte is zero: built from the pointer alone, the string
  // would end there and be empty.
  const std::string first("\x00\x1a\x2b\x3c\x4d\x5e", 6);
  const std::string second("\xf0\x0d\xbe\xef\x01\x02", 6);
  // Adapters of kind kOther are passed over, so tun0 without an address does not end the walk. The
  // two others give 17 characters each with nothing between them: "5e" and "f0" meet as "5ef0", 34
  // in all.
  xqt::platform::SetNetworkAdaptersFact({
      Adapter("lo", NetworkAdapter::Kind::kOther, std::string(6, '\0')),
      Adapter("eth0", NetworkAdapter::Kind::kEthernet, first),
      Adapter("tun0", NetworkAdapter::Kind::kOther, ""),
      Adapter("wlan0", NetworkAdapter::Kind::kWireless, second),
  });
  EXPECT_EQ(di::GetMacAddress(), "00-1a-2b-3c-4d-5ef0-0d-be-ef-01-02");
  EXPECT_EQ(di::GetMacAddress().size(), 34u);

  // The walk ends at the first adapter without an address.
  xqt::platform::SetNetworkAdaptersFact({
      Adapter("eth0", NetworkAdapter::Kind::kEthernet, ""),
      Adapter("eth1", NetworkAdapter::Kind::kEthernet, first),
  });
  EXPECT_EQ(di::GetMacAddress(), "");
  xqt::platform::SetNetworkAdaptersFact({});
  EXPECT_EQ(di::GetMacAddress(), "");
}

TEST_F(DeviceInfoTest, RealMacAddressIsWellFormed) {
  std::string text = di::GetMacAddress();
  // One address is six pairs and five dashes, 17 characters. A machine without adapters gives an
  // empty text, which passes this check and the starred pattern below.
  EXPECT_EQ(text.size() % 17, 0u) << text;
  EXPECT_TRUE(std::regex_match(text, std::regex("([0-9a-f]{2}(-[0-9a-f]{2}){5})*"))) << text;
}

TEST_F(DeviceInfoTest, WifiNameAtMost32Bytes) {
  xqt::testing::LogCapture log;
  // Has to come before the first SetFact, which would replace the machine's own answer.
  EXPECT_LE(di::GetWifiSSID().size(), 32u);  // the real machine
  xqt::platform::SetFact(Fact::kWirelessNetworkName, "Office Wi-Fi");
  EXPECT_EQ(di::GetWifiSSID(), "Office Wi-Fi");
  xqt::platform::SetFact(Fact::kWirelessNetworkName, std::string(64, 'n'));
  EXPECT_EQ(di::GetWifiSSID(), std::string(32, 'n'));
  xqt::platform::SetFactMissing(Fact::kWirelessNetworkName);
  EXPECT_EQ(di::GetWifiSSID(), "");
  base::log::Flush();
  // No wireless network is no failure: nothing is logged for it.
  EXPECT_EQ(log.CountStartingWith("wireless network query failed"), 0u);
}

}  // namespace
