/*
 * Feeds one table of texts to ParseIpLiteral and checks the family and the address bytes of each
 * result. IsIpLiteral and IsIpv6Literal get the same text, so both yes-or-no answers have to agree
 * with the full parse. Many refused texts are near misses, such as an address with a port,
 * brackets, a leading zero or a trailing space.
 */
#include "common/utils/ip_literal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using util::ip::IpFamily;
using util::ip::IpLiteral;
using util::ip::ParseIpLiteral;

TEST(IpLiteralTest, ReadsAddressesAndRefusesEverythingElse) {
  struct Case {
    // A std::string, not a char pointer, because one case holds a zero byte: its ten bytes start
    // with a valid address, and a parser that stopped at the zero would accept it.
    std::string text;
    IpFamily family;
    std::vector<uint8_t> bytes;  // the address, empty for none
  } cases[] = {
      {"192.0.2.1", IpFamily::kV4, {192, 0, 2, 1}},
      {"0.0.0.0", IpFamily::kV4, {0, 0, 0, 0}},
      {"255.255.255.255", IpFamily::kV4, {255, 255, 255, 255}},
      {"::1", IpFamily::kV6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"2001:db8::ff00:42:8329",
       IpFamily::kV6,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0x00, 0x42, 0x83, 0x29}},
      {"::ffff:192.0.2.1", IpFamily::kV6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}},
      {"FE80::1", IpFamily::kV6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      // libuv reads a zone and drops it.
      {"fe80::1%eth0", IpFamily::kV6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"", IpFamily::kNone, {}},
      {"example.com", IpFamily::kNone, {}},
      {"256.1.1.1", IpFamily::kNone, {}},
      {"1.2.3", IpFamily::kNone, {}},
      {"1.2.3.4.5", IpFamily::kNone, {}},
      {"01.2.3.4", IpFamily::kNone, {}},
      {"1.2.3.4 ", IpFamily::kNone, {}},
      {"1.2.3.4:80", IpFamily::kNone, {}},
      {"[::1]", IpFamily::kNone, {}},
      {"1::2::3", IpFamily::kNone, {}},
      {"1:2:3:4:5:6:7:8:9", IpFamily::kNone, {}},
      {std::string("1.2.3.4\0.5", 10), IpFamily::kNone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IpLiteral address = ParseIpLiteral(c.text);
    EXPECT_EQ(address.family, c.family);
    EXPECT_EQ(util::ip::IsIpLiteral(c.text), c.family != IpFamily::kNone);
    EXPECT_EQ(util::ip::IsIpv6Literal(c.text), c.family == IpFamily::kV6);
    ASSERT_EQ(address.size(), c.family == IpFamily::kNone ? 0u : c.bytes.size());
    std::vector<uint8_t> expected = c.bytes;
    expected.resize(16, 0);  // bytes past the address stay zero, as after a refusal
    EXPECT_EQ(std::vector<uint8_t>(address.bytes.begin(), address.bytes.end()), expected);
  }
}

}  // namespace
