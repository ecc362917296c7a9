/*
 * Runs tables of strings through the helpers that judge and decode what an archive says about its
 * entries. Entry names are split into path components or refused, link targets are weighed against
 * the depth they start from, and raw name bytes become UTF-8 depending on a flag and a second
 * number. The tests share no state and can run in any order.
 */
#include "core/file/zip_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::file {
namespace {

TEST(ZipNamesTest, EntryNamesThatWouldLeaveTheDestinationAreRefused) {
  struct Case {
    std::string name;
    bool inside;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"a/b.txt", true, {"a", "b.txt"}},
      {"a\\b\\c.txt", true, {"a", "b", "c.txt"}},
      {"./a//b/", true, {"a", "b"}},
      {"a/..b/c..", true, {"a", "..b", "c.."}},
      {"../x", false, {}},
      {"a/../../x", false, {}},
      {"a\\..\\x", false, {}},
      {"..", false, {}},
      {"/etc/passwd", false, {}},
      {"\\\\server\\share", false, {}},
      {"C:/x", false, {}},
      {"c:x", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> components;
    EXPECT_EQ(SplitEntryName(c.name, &components), c.inside) << c.name;
    // Refused rows list no components, so the output is compared only for accepted names and its
    // content after a refusal is left open.
    if (c.inside) {
      EXPECT_EQ(components, c.components) << c.name;
    }
  }
}

TEST(ZipNamesTest, LinkTargetsStayInsideWhateverTheOtherLinksPointAt) {
  struct Case {
    std::string target;
    // How many levels the target may climb: at depth 1 "../f" still lands inside, while "../../f"
    // needs two levels and is refused.
    size_t depth;
    bool inside;
  };
  const Case cases[] = {
      {"f", 0, true},
      {"./d/f", 0, true},
      {"../f", 1, true},
      {"../../f", 1, false},
      {"../f", 0, false},
      // "l/.." climbs from wherever the link l points, not from here.
      {"l/../f", 3, false},
      {"/etc", 5, false},
      {"", 0, false},
      {std::string(kMaxLinkTarget, 'a'), 0, true},
      {std::string(kMaxLinkTarget + 1, 'a'), 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LinkTargetStaysInside(c.target, c.depth), c.inside) << c.target.substr(0, 40);
}

TEST(ZipNamesTest, OnlyUnflaggedNamesFromMsDosAreTakenAsCodePage936) {
  const std::string gbk = "\xd6\xd0\xce\xc4";  // two characters in GBK
  const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87";
  EXPECT_EQ(EntryNameToUtf8(gbk, 0, 20), utf8);
  EXPECT_EQ(EntryNameToUtf8("plain.txt", 0, 20), "plain.txt");
  EXPECT_EQ(EntryNameToUtf8(utf8, kZipUtf8Flag, 20), utf8);
  // 3 << 8 puts 3 in the high byte, where the calls above have 0, and the same unflagged bytes now
  // come back unconverted.
  EXPECT_EQ(EntryNameToUtf8(utf8, 0, (3 << 8) | 20), utf8);
  // Bytes that are no GBK text give no name.
  EXPECT_EQ(EntryNameToUtf8("\xff\xff", 0, 20), "");
  EXPECT_TRUE(NeedsUtf8Flag(utf8));
  EXPECT_FALSE(NeedsUtf8Flag("plain.txt"));
}

}  // namespace
}  // namespace base::file
