// Whole XML files, plain and enciphered line by line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"
#include "xqt/utils/crypto.h"
#include "xqt/xml/xml_parser.h"

namespace {

// Test-only cipher settings of the right lengths (32 and 16 characters).
const char kKey[] = "0123456789abcdef0123456789ABCDEF";
const char kIv[] = "fedcba9876543210";

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Each line enciphered on its own, as base64 text, with `eol` after it.
std::string Encipher(const std::vector<std::string>& lines, const std::string& eol) {
  std::string content;
  for (const auto& line : lines)
    content += util::crypto::Encode64(util::crypto::DecryptString(line)) + eol;
  return content;
}

TEST(XmlFileParserTest, PlainLinesAreJoinedWithoutLineBreaks) {
  xqt::testing::TempDir dir;
  for (const std::string eol : {"\n", "\r\n"}) {
    WriteFile(dir.File("plain.xml"), "<a>" + eol + "b</a>" + eol);
    auto a = base::xml::ParseXmlFile(dir.File("plain.xml"), false, 0);
    ASSERT_NE(a, nullptr);
    // A "\r" of a Windows line end would otherwise become a line feed in
    // the text.
    EXPECT_EQ(a->CData(), "b") << ::testing::PrintToString(eol);
    EXPECT_EQ(a->ToXml(), "<a>b</a>");
  }

  WriteFile(dir.File("config.xml"),
            "<?xml version='1.0' encoding='UTF-8'?>\r\n<config>\r\n  <item k='1'>x</item>\r\n"
            "  <item k='2'/>\r\n</config>\r\n");
  auto item = base::xml::ParseXmlFile(dir.File("config.xml"), false, 1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->ToXml(), "<item k='1'>x</item>");
}

TEST(XmlFileParserTest, EncipheredLinesAreDecipheredOneByOne) {
  ASSERT_TRUE(util::crypto::SetStringCipherKey(kKey));
  ASSERT_TRUE(util::crypto::SetStringCipherIv(kIv));
  xqt::testing::TempDir dir;
  const std::vector<std::string> lines = {"<?xml version='1.0'?>", "<list>",
                                          "<entry id='7'>seven &amp; more</entry>", "<entry/>",
                                          "</list>"};
  for (const std::string eol : {"\n", "\r\n"}) {
    WriteFile(dir.File("secret.xml"), Encipher(lines, eol) + eol);  // a blank last line too
    auto entry = base::xml::ParseXmlFile(dir.File("secret.xml"), true, 1);
    ASSERT_NE(entry, nullptr) << ::testing::PrintToString(eol);
    EXPECT_EQ(entry->ToXml(), "<entry id='7'>seven &amp; more</entry>");
    auto list = base::xml::ParseXmlFile(dir.File("secret.xml"), true, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ToXml(), "<list><entry id='7'>seven &amp; more</entry><entry/></list>");
  }
  // Read as plain text the base64 lines are no XML.
  EXPECT_EQ(base::xml::ParseXmlFile(dir.File("secret.xml"), false, 0), nullptr);
}

TEST(XmlFileParserTest, UndecipherableLineStopsTheRead) {
  xqt::testing::LogCapture log;
  ASSERT_TRUE(util::crypto::SetStringCipherKey(kKey));
  ASSERT_TRUE(util::crypto::SetStringCipherIv(kIv));
  xqt::testing::TempDir dir;
  WriteFile(dir.File("broken.xml"),
            Encipher({"<r>", "<first/>"}, "\n") + "not base64!\n" + Encipher({"<second/>"}, "\n"));
  auto first = base::xml::ParseXmlFile(dir.File("broken.xml"), true, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name(), "first");
  EXPECT_EQ(xqt::testing::LogLinesContaining(
                log, "Decipher line failed! path=[" + dir.File("broken.xml") + "]")
                .size(),
            1u);
}

TEST(XmlFileParserTest, MissingFileAndParseErrors) {
  xqt::testing::LogCapture log;
  xqt::testing::TempDir dir;
  const std::string missing = dir.File("missing.xml");
  EXPECT_EQ(base::xml::ParseXmlFile(missing, false, 0), nullptr);
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "Open file failed! path=[" + missing + "]"),
            (std::vector<std::string>{"3 Open file failed! path=[" + missing + "]"}));

  // Reading stops at the first error: one error line, not one per line.
  std::string content = "<r>\n<a/>\n<b></c>\n";
  for (int i = 0; i < 50; ++i)
    content += "<more/>\n";
  WriteFile(dir.File("bad.xml"), content);
  auto a = base::xml::ParseXmlFile(dir.File("bad.xml"), false, 1);
  ASSERT_NE(a, nullptr);  // delivered before the error
  EXPECT_EQ(a->Name(), "a");
  EXPECT_EQ(xqt::testing::LogLinesContaining(log, "#ERROR#").size(), 1u);
}

}  // namespace
