#include <gtest/gtest.h>

#include <string>

#include "tests/support/utils/crypto_hex.h"
#include "tests/support/utils/evp_reference.h"
#include "xqt/utils/crypto.h"

namespace {

namespace crypto = util::crypto;
using xqt::testing::Bytes;
using xqt::testing::EvpHexDigest;
using xqt::testing::U;

TEST(DigestTest, KnownAnswers) {
  EXPECT_EQ(crypto::Md5("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(crypto::Md5("", 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(crypto::Sha256("abc", 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(crypto::Sha256("", 0),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string long_text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(crypto::Sha256(long_text.data(), static_cast<unsigned>(long_text.size())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The salt is digested directly behind the data.
  EXPECT_EQ(crypto::Sha256WithSalt("ab", 2, "c", 1), crypto::Sha256("abc", 3));
  EXPECT_EQ(crypto::Sha256WithSalt("abc", 3, "", 0), crypto::Sha256("abc", 3));
}

// Lengths around the 64-byte block and the padding's 55/56 split, short and
// long; the calls alternate digests on one thread, so each starts from a
// context the other left behind. The salted form is split anywhere.
TEST(DigestTest, MatchesPlainEvpAtBlockBoundaries) {
  for (size_t size :
       {0, 1, 15, 16, 17, 55, 56, 63, 64, 65, 255, 256, 257, 511, 512, 1024, 8195, 1 << 20}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
      data[i] = static_cast<char>(i * 167 + size);
    const unsigned len = static_cast<unsigned>(size);
    const std::string md5 = EvpHexDigest("MD5", data);
    const std::string sha256 = EvpHexDigest("SHA256", data);
    ASSERT_EQ(md5.size(), 32u);
    ASSERT_EQ(sha256.size(), 64u);
    EXPECT_EQ(crypto::Md5(data.data(), len), md5) << size;
    EXPECT_EQ(crypto::Sha256(data.data(), len), sha256) << size;
    EXPECT_EQ(crypto::Md5(data.data(), len), md5) << size;
    for (size_t split : {size_t{0}, size / 3, size}) {
      EXPECT_EQ(crypto::Sha256WithSalt(data.data(), static_cast<unsigned>(split),
                                       data.data() + split, static_cast<unsigned>(size - split)),
                sha256)
          << size << " split at " << split;
    }
  }
}

TEST(DigestTest, Crc32ContinuesFromStart) {
  const auto* digits = reinterpret_cast<const unsigned char*>("123456789");
  EXPECT_EQ(static_cast<unsigned>(crypto::CRC32(digits, 9, 0)), 0xCBF43926u);
  EXPECT_EQ(crypto::CRC32(digits + 4, 5, crypto::CRC32(digits, 4, 0)), crypto::CRC32(digits, 9, 0));
  EXPECT_EQ(crypto::CRC32(digits, 0, 0), 0);
}

TEST(DigestTest, HashString) {
  EXPECT_EQ(crypto::HashString("", 0), 1u);
  EXPECT_EQ(crypto::HashString("abc", 3), 49572422u);
  // Bytes above 0x7F count as unsigned values.
  EXPECT_NE(crypto::HashString("\xFF", 1), crypto::HashString("\x7F", 1));
  EXPECT_EQ(crypto::HashString("\x01", 1), 1u ^ (256u + 5u));
}

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"a", "YQ=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::Encode64(c.plain), c.encoded);
    EXPECT_EQ(crypto::Decode64(c.encoded), c.plain);
  }
  const std::string binary("\x00\xFF\xFE\x80\x7F", 5);
  EXPECT_EQ(crypto::Encode64(binary), "AP/+gH8=");
  EXPECT_EQ(crypto::Decode64("AP/+gH8="), binary);
  EXPECT_EQ(crypto::Encode64(binary.data(), 5), "AP/+gH8=");
  EXPECT_EQ(crypto::crypto("abc", "anything"), crypto::Encode64("abc"));
  EXPECT_EQ(crypto::crypto(nullptr, nullptr), "");
}

TEST(Base64Test, StrictDecodingRejects) {
  const char* bad[] = {
      "YQ=",       // padding cut short
      "YQ==\n",    // line break
      "YQ ==",     // white space
      "Y Q==",     //
      "YQ===",     //
      "====",      //
      "Y===",      // one character in the last group
      "YQ==YQ==",  // padding in the middle
      "Zm=v",      //
      "Zm9v!A==",  // outside the alphabet
      "Zm9",       // length not a multiple of 4
      "Zm9-",      // URL-safe alphabet is not standard
  };
  for (const char* text : bad)
    EXPECT_EQ(crypto::Decode64(text), "") << text;
  EXPECT_EQ(crypto::Decode64(nullptr, 4), "");
}

TEST(HexTest, EncodeAndDecode) {
  EXPECT_EQ(crypto::EncodeHex(U(std::string("\x0A\xFF\x00", 3)), 3), "0aff00");
  EXPECT_EQ(crypto::EncodeHex(nullptr, 0), "");
  EXPECT_EQ(crypto::DecodeHex(U(std::string("0aFf")), 4), "\x0A\xFF");
  EXPECT_EQ(Bytes("00"), std::string(1, '\0'));
  for (const char* bad : {"abc", "zz", "0g", " 0", "0x"})
    EXPECT_EQ(crypto::DecodeHex(U(std::string(bad)), static_cast<unsigned>(strlen(bad))), "")
        << bad;
  EXPECT_EQ(crypto::DecodeHex(U(std::string()), 0), "");
}

TEST(UrlEncodingTest, Table) {
  struct Case {
    std::string text;
    std::string form;
    std::string raw;
  } cases[] = {
      {"a b~*", "a+b~%2A", "a%20b~%2A"},
      {"\xC3", "%C3", "%C3"},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"a+b&c=d/e", "a%2Bb%26c%3Dd%2Fe", "a%2Bb%26c%3Dd%2Fe"},
      {std::string("\0", 1), "%00", "%00"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::UrlEncode(c.text), c.form);
    EXPECT_EQ(crypto::RawUrlEncode(c.text), c.raw);
    EXPECT_EQ(crypto::UrlDecode(c.form), c.text);
    EXPECT_EQ(crypto::UrlDecode(c.raw), c.text);
  }
}

TEST(UrlEncodingTest, DecodeCopiesIncompleteEscapes) {
  struct Case {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"%4a%4A+x", "JJ x"},   {"100%", "100%"},  // "%" at the very end
      {"%4", "%4"},                              // one digit before the end
      {"%zz", "%zz"},                            // not hex digits
      {"%4g1", "%4g1"},                          //
      {"%%41", "%A"},                            // the first "%" is literal, the second escapes
      {"a%2", "a%2"},                            //
      {"%C3%A9", "\xC3\xA9"},                    //
  };
  for (const auto& c : cases)
    EXPECT_EQ(crypto::UrlDecode(c.text), c.decoded) << c.text;
  // The escape reader stops at the text's end even when the bytes behind it
  // would be hex digits.
  std::string backing = "ab%4142";
  EXPECT_EQ(crypto::UrlDecode(backing.substr(0, 4)), "ab%4");
}

}  // namespace
