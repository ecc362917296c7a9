/*
 * Checks the platform's device facts in two ways. Real readings are compared with a second source
 * such as realpath or getpwuid, or only for their shape where the value differs by machine; other
 * tests plant values with SetFact and read them back through the same getters. Disk serials need
 * no real disk: the fixture builds a sysfs-like tree in a scratch directory and hands its path to
 * ReadDiskSerial. Planted facts outlive the call that sets them, so they must be cleared before
 * another test reads the machine's own.
 */
#include "platform/device_facts.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/fact_store.h"
#include "tests/support/temp_dir.h"

namespace {

using xqt::platform::Fact;

class DeviceFactsTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test body early, so planted facts do not leak into the next
  // test.
  void TearDown() override { xqt::platform::ResetFacts(); }

  // Writes `content` at `relative` under the scratch directory.
  void Write(const std::string& relative, const std::string& content) {
    std::string path = dir_.File(relative);
    // The search starts past the scratch directory, which exists already, and each slash found
    // ends one parent to create. For "nvme/device/serial" that makes nvme, then nvme/device. A
    // parent left by an earlier Write only makes mkdir fail, which is ignored.
    for (size_t slash = dir_.path().size() + 1;
         (slash = path.find('/', slash)) != std::string::npos; ++slash)
      mkdir(path.substr(0, slash).c_str(), 0700);
    // The temporary stream closes at the end of this statement, so the content can be read as soon
    // as Write returns.
    std::ofstream(path, std::ios::binary) << content;
  }

  xqt::testing::TempDir dir_;
};

// Builds a unit serial page: two fixed bytes, the length with its high byte first, then the
// serial. The length is passed separately so that a test can state a wrong one: Page("XY", 5) ends
// in 00 05 'X' 'Y'.
std::string Page(const std::string& serial, size_t claimed_length) {
  // The explicit count is needed because the first byte is zero; without it the string would come
  // out empty.
  std::string page("\x00\x80", 2);
  page += static_cast<char>(claimed_length >> 8);
  page += static_cast<char>(claimed_length & 0xFF);
  return page + serial;
}

TEST_F(DeviceFactsTest, UnitSerialPageParsing) {
  struct Case {
    std::string page;
    std::string serial;
  } cases[] = {
      {Page(" AB 12 ", 7), " AB 12 "},                  // blanks kept
      {Page("XYZ", 0), ""},                             // no serial in the page
      {Page("XY", 5), ""},                              // length beyond the page
      {std::string("\x00\x80\x00", 3), ""},             // header cut short
      {std::string("\x00\x83\x00\x02", 4) + "AB", ""},  // another page
      {Page(std::string("AB\0CD", 5), 5), "AB"},        // stops at a zero byte
      {Page("SERIALtrailing", 6), "SERIAL"},            // only the stated length
  };
  for (const Case& c : cases)
    EXPECT_EQ(xqt::platform::ParseUnitSerialPage(c.page), c.serial);
}

TEST_F(DeviceFactsTest, SerialFromEachSysfsSource) {
  // Only the newline is dropped; the blanks around the serial belong to the value.
  Write("nvme/device/serial", "  S4EWNX0R 123  \n");
  EXPECT_EQ(xqt::platform::ReadDiskSerial(dir_.File("nvme")), "  S4EWNX0R 123  ");
  Write("virtio/serial", "overlayblk");
  EXPECT_EQ(xqt::platform::ReadDiskSerial(dir_.File("virtio")), "overlayblk");
  Write("scsi/device/vpd_pg80", Page("WD-ABC", 6));
  EXPECT_EQ(xqt::platform::ReadDiskSerial(dir_.File("scsi")), "WD-ABC");
}

TEST_F(DeviceFactsTest, MissingSerialIsEmptyNeverAnotherField) {
  // A disk that reports model, vendor and identifiers but no serial.
  Write("sda/device/model", "Samsung SSD 860\n");
  Write("sda/device/vendor", "ATA\n");
  Write("sda/device/wwid", "t10.ATA Samsung\n");
  Write("sda/size", "1000215216\n");
  EXPECT_EQ(xqt::platform::ReadDiskSerial(dir_.File("sda")), "");
  // An empty serial file, and a unit serial page that carries none.
  Write("sdb/device/serial", "\n");
  Write("sdb/device/vpd_pg80", Page("", 0));
  EXPECT_EQ(xqt::platform::ReadDiskSerial(dir_.File("sdb")), "");
  EXPECT_EQ(xqt::platform::ReadDiskSerial(""), "");
  EXPECT_EQ(xqt::platform::ReadDiskSerial(dir_.File("absent")), "");
}

TEST_F(DeviceFactsTest, RealProvidersReportSaneFacts) {
  std::string serial = xqt::platform::RootDiskSerial();
  EXPECT_EQ(serial, xqt::platform::RootDiskSerial());  // stable
  EXPECT_EQ(serial.find('\0'), std::string::npos);
  // The empty check must come first, since back() on an empty string is undefined.
  EXPECT_TRUE(serial.empty() || serial.back() != '\n');

  std::string module = xqt::platform::MainModulePath();
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(module.front(), '/');
  char resolved[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", resolved), nullptr);
  EXPECT_EQ(module, resolved);

  std::optional<std::string> user = xqt::platform::CurrentUserName();
  // Looked up after CurrentUserName because the record lies in static storage that a later
  // getpwuid may overwrite. It is null for a user id without a passwd entry, and then nothing is
  // compared.
  passwd* record = getpwuid(geteuid());
  if (record) {
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(*user, record->pw_name);
  }

  for (const auto& text : {xqt::platform::SystemManufacturer(), xqt::platform::BoardVendor(),
                           xqt::platform::SystemSku()}) {
    if (text) {
      EXPECT_TRUE(text->empty() || text->back() != '\n');
    }
  }

  // Linux keeps none of the Windows-only facts.
  EXPECT_FALSE(xqt::platform::WindowsVersionNumber().has_value());
  EXPECT_FALSE(xqt::platform::FileVersion(module).has_value());
  EXPECT_EQ(xqt::platform::FileSigner(module), "");
}

TEST_F(DeviceFactsTest, FactStoreOverridesAndResets) {
  std::string real_serial = xqt::platform::RootDiskSerial();
  std::string real_module = xqt::platform::MainModulePath();

  xqt::platform::SetFact(Fact::kRootDiskSerial, " AB 12 ");
  xqt::platform::SetFact(Fact::kModulePath, "/opt/app/bin/client");
  xqt::platform::SetFact(Fact::kUserName, "alice");
  xqt::platform::SetFact(Fact::kWindowsVersionNumber, "10060101");
  xqt::platform::SetFact(Fact::kFileVersion, "10.0.19041.1", "/a");
  xqt::platform::SetFact(Fact::kFileSigner, "Example Corp", "/a");
  EXPECT_EQ(xqt::platform::RootDiskSerial(), " AB 12 ");
  EXPECT_EQ(xqt::platform::MainModulePath(), "/opt/app/bin/client");
  EXPECT_EQ(xqt::platform::CurrentUserName(), std::optional<std::string>("alice"));
  EXPECT_EQ(xqt::platform::WindowsVersionNumber(), std::optional<uint32_t>(10060101));
  std::optional<xqt::platform::FileVersionWords> words = xqt::platform::FileVersion("/a");
  ASSERT_TRUE(words.has_value());
  // Each word packs two 16-bit parts, the earlier one in the high half: 10.0 gives 655360 and
  // 19041.1 gives 1247870977.
  EXPECT_EQ(words->most_significant, (10u << 16) | 0u);
  EXPECT_EQ(words->least_significant, (19041u << 16) | 1u);
  EXPECT_FALSE(xqt::platform::FileVersion("/b").has_value());  // per file
  EXPECT_EQ(xqt::platform::FileSigner("/a"), "Example Corp");
  EXPECT_EQ(xqt::platform::FileSigner("/b"), "");

  // Marking a fact missing replaces the value planted above. The serial getter reports that as an
  // empty string, the optional getters as no value.
  xqt::platform::SetFactMissing(Fact::kRootDiskSerial);
  xqt::platform::SetFactMissing(Fact::kUserName);
  xqt::platform::SetFactMissing(Fact::kSystemSku);
  EXPECT_EQ(xqt::platform::RootDiskSerial(), "");
  EXPECT_FALSE(xqt::platform::CurrentUserName().has_value());
  EXPECT_FALSE(xqt::platform::SystemSku().has_value());

  // Malformed Windows-only facts read as absent.
  for (const char* bad : {"", "12a", "99999999999", "-1"}) {
    // The number must be plain digits that fit 32 bits; 99999999999 is above the limit of
    // 4294967295.
    xqt::platform::SetFact(Fact::kWindowsVersionNumber, bad);
    EXPECT_FALSE(xqt::platform::WindowsVersionNumber().has_value()) << bad;
  }
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "65536.0.0.0", "1..2.3", "a.b.c.d"}) {
    // A version needs exactly four numeric parts, each at most 65535 to fit its 16 bits, so
    // 65536.0.0.0 is refused.
    xqt::platform::SetFact(Fact::kFileVersion, bad, "/a");
    EXPECT_FALSE(xqt::platform::FileVersion("/a").has_value()) << bad;
  }

  xqt::platform::ResetFacts();
  EXPECT_EQ(xqt::platform::RootDiskSerial(), real_serial);
  EXPECT_EQ(xqt::platform::MainModulePath(), real_module);
}

}  // namespace
