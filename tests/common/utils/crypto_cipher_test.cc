/*
 * Checks the AES, DES and string ciphers against published vectors, against a plain EVP
 * computation and against themselves. Keys, texts and results are written as hex, turned into
 * bytes for the call and back into hex for comparison. One group fixes results and refusals:
 * padding, lengths, null keys, error codes and what the output holds after a failure. The other
 * covers what is kept between calls: the string cipher's key and IV, which have to be set before
 * use, and the digest and cipher contexts each thread keeps, which must survive key changes,
 * concurrent use and thread exit.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/latch.h"
#include "tests/support/utils/crypto_hex.h"
#include "tests/support/utils/evp_reference.h"
#include "xqt/utils/crypto.h"

namespace {

namespace crypto = util::crypto;
using xqt::testing::Bytes;
using xqt::testing::EvpAes256Ctr;
using xqt::testing::EvpHexDigest;
using xqt::testing::Hex;
using xqt::testing::U;

// FIPS-197 appendix C and SP 800-38A F.1 (ECB), first blocks.
struct EcbVector {
  // The length picks the AES variant: 32 hex digits are a 16-byte key, 48 are 24 bytes and 64 are
  // 32 bytes.
  const char* key;
  const char* plain;
  const char* cipher;
};
// The order matters to the test without padding, which takes row 2 as a 32-byte key with a single
// block. The last row has two blocks, to show that each is enciphered on its own.
const EcbVector kEcbVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
     "3ad77bb40d7a3660a89ecaf32466ef97"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"},
};

TEST(AesEcbTest, KnownAnswersWithPaddingBlock) {
  for (const auto& v : kEcbVectors) {
    std::string key = Bytes(v.key);
    std::string plain = Bytes(v.plain);
    std::string cipher = crypto::EncryptAes(plain, key);
    // A whole number of blocks gains a block of sixteen 0x10 bytes.
    ASSERT_EQ(cipher.size(), plain.size() + 16) << v.key;
    EXPECT_EQ(Hex(cipher.substr(0, plain.size())), v.cipher) << v.key;
    // ECB: the padding block enciphers alone as the same 16 bytes.
    EXPECT_EQ(cipher.substr(plain.size()),
              crypto::EncryptAes(std::string(16, '\x10'), key).substr(0, 16))
        << v.key;
    EXPECT_EQ(crypto::DecryptAes(cipher, key), plain) << v.key;
    // The pointer-and-length form has to give the same bytes as the string form, padding block
    // included.
    std::vector<unsigned char> bytes =
        crypto::EncryptAes(plain.data(), static_cast<unsigned>(plain.size()), key);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), cipher) << v.key;
  }
}

TEST(AesEcbTest, EncryptRefusals) {
  std::string key(16, 'k');
  EXPECT_EQ(crypto::EncryptAes("", key), "");
  // Twenty bytes is none of the AES key lengths 16, 24 and 32; the refusal shows as an empty
  // result, as it does for empty input.
  EXPECT_EQ(crypto::EncryptAes("data", std::string(20, 'k')), "");
  EXPECT_TRUE(crypto::EncryptAes(nullptr, 0, key).empty());
  // Three bytes gain 13 bytes of padding and fill one block.
  EXPECT_EQ(crypto::EncryptAes("abc", key).size(), 16u);
  EXPECT_EQ(crypto::DecryptAes(crypto::EncryptAes("abc", key), key), "abc");
}

// The decryption's padding rule, shown on single blocks enciphered without
// padding (the last plaintext byte is the count).
TEST(AesEcbTest, DecryptPaddingCountRule) {
  const std::string key = Bytes("000102030405060708090a0b0c0d0e0f");
  auto block = [&](const std::string& plain) {
    // Encrypt plain + one padding block, keep the first block only.
    return crypto::EncryptAes(plain, key).substr(0, 16);
  };
  struct Case {
    std::string plain;
    std::string expected;
  } cases[] = {
      {std::string(15, 'a') + '\0', std::string(15, 'a') + '\0'},      // count 0: all 16 bytes
      {std::string(15, 'a') + '\x11', ""},                             // 17 > 16
      {std::string(11, 'a') + "wxyz" + '\x05', std::string(11, 'a')},  // pad bytes not checked
      {std::string(15, 'a') + '\x80', ""},                             // negative count
      {std::string(15, 'a') + '\x10', ""},                             // removes everything
  };
  // The count alone decides what is left. With eleven a's, "wxyz" and the count 5, 16 - 5 = 11
  // bytes remain, although "wxyz" is not padding; a count of 17 or a negative one gives an empty
  // result.
  for (const auto& c : cases)
    EXPECT_EQ(crypto::DecryptAes(block(c.plain), key), c.expected) << Hex(c.plain);
  // Input that is not whole blocks, empty input and a key of 5 bytes each end in an empty string,
  // so a caller cannot tell these apart from a text that was all padding.
  EXPECT_EQ(crypto::DecryptAes(std::string(15, 'x'), key), "");
  EXPECT_EQ(crypto::DecryptAes("", key), "");
  EXPECT_EQ(crypto::DecryptAes(std::string(16, 'x'), std::string(5, 'k')), "");
}

TEST(AesEcbTest, NoPaddingDecryptRefusesPartialBlocks) {
  const std::string key = Bytes(kEcbVectors[2].key);
  const std::string cipher = Bytes(kEcbVectors[2].cipher);
  // One block goes in and all 16 bytes come out, since no count is read from the last one.
  EXPECT_EQ(Hex(crypto::Decrypt256ECBNoPadding(U(cipher), 16, U(key))), kEcbVectors[2].plain);
  // The length has to be a whole number of blocks; 15 and -1 are both answered with an empty
  // string.
  EXPECT_EQ(crypto::Decrypt256ECBNoPadding(U(cipher), 15, U(key)), "");
  EXPECT_EQ(crypto::Decrypt256ECBNoPadding(U(cipher), -1, U(key)), "");
  // EncryptAes of 16 bytes: the second block deciphers to sixteen 0x10 bytes.
  const std::string sealed = crypto::EncryptAes(Bytes(kEcbVectors[2].plain), key);
  EXPECT_EQ(Hex(crypto::Decrypt256ECBNoPadding(U(sealed), 32, U(key))),
            std::string(kEcbVectors[2].plain) + "10101010101010101010101010101010");
}

// SP 800-38A F.5.5 CTR-AES256.Encrypt.
TEST(AesCtrTest, Sp80038aVectorBothWays) {
  const std::string key = Bytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const std::string iv = Bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string plain = Bytes(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher =
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6";
  // Four blocks, one block and a byte, and a single byte: counter mode needs no padding, so the
  // output is as long as the input and each shorter result is the beginning of the full one.
  for (int len : {64, 17, 1}) {
    std::string out(static_cast<size_t>(len), '\0');
    ASSERT_EQ(
        crypto::EncryptCTR(U(plain), len, U(key), U(iv), reinterpret_cast<unsigned char*>(&out[0])),
        len);
    // Each byte is two hex digits, so 17 bytes are compared with the first 34 digits.
    EXPECT_EQ(Hex(out), cipher.substr(0, static_cast<size_t>(len) * 2));
    std::string back(out.size(), '\0');
    ASSERT_EQ(
        crypto::DecryptCTR(U(out), len, U(key), U(iv), reinterpret_cast<unsigned char*>(&back[0])),
        len);
    EXPECT_EQ(back, plain.substr(0, static_cast<size_t>(len)));
  }
  // Another key in between does not disturb the next use of the first.
  std::string other(64, '\0');
  // The second key makes the thread's kept context change keys; the first key must then be set
  // again and not taken as still loaded.
  ASSERT_EQ(crypto::EncryptCTR(U(plain), 64, U(std::string(32, 'k')), U(iv),
                               reinterpret_cast<unsigned char*>(&other[0])),
            64);
  EXPECT_NE(Hex(other), cipher);
  std::string again(64, '\0');
  ASSERT_EQ(
      crypto::EncryptCTR(U(plain), 64, U(key), U(iv), reinterpret_cast<unsigned char*>(&again[0])),
      64);
  EXPECT_EQ(Hex(again), cipher);
  unsigned char out[1];
  // Success returns the number of bytes written, so failures need a negative value: -1 for a
  // negative length or a null key, while 0 is the proper answer for an empty text.
  EXPECT_EQ(crypto::EncryptCTR(U(plain), -1, U(key), U(iv), out), -1);
  EXPECT_EQ(crypto::EncryptCTR(U(plain), 1, nullptr, U(iv), out), -1);
  EXPECT_EQ(crypto::EncryptCTR(U(plain), 0, U(key), U(iv), out), 0);
}

// The published GCM test cases 13 to 15 (256-bit keys, no AAD).
struct GcmVector {
  const char* key;
  const char* iv;
  const char* plain;
  const char* cipher;
  const char* tag;
};
// The failed-authentication test takes the row at index 2 for its 64 bytes of text, so new rows
// belong at the end.
const GcmVector kGcmVectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(AesGcmTest, KnownAnswersAndRoundTrip) {
  for (const auto& v : kGcmVectors) {
    const std::string key = Bytes(v.key), iv = Bytes(v.iv), plain = Bytes(v.plain);
    const unsigned len = static_cast<unsigned>(plain.size());
    for (unsigned iv_len : {12u, 16u}) {  // iv_len does not change the nonce
      // The sealed form is the ciphertext followed by a 16-byte tag, so 64 bytes of text need room
      // for 80.
      std::string sealed(len + 16, '\0');
      ASSERT_EQ(crypto::EncryptGCM(U(plain), len, U(key), iv_len, U(iv),
                                   reinterpret_cast<unsigned char*>(&sealed[0])),
                static_cast<int>(len + 16));
      EXPECT_EQ(Hex(sealed), std::string(v.cipher) + v.tag) << v.key << " " << iv_len;
      // An empty text seals to the tag alone, but opening a bare tag is refused with -5 even when
      // the tag is right, so this row has no round trip.
      if (len == 0) {
        unsigned char out[1];
        EXPECT_EQ(crypto::DecryptGCM(U(sealed), 16, U(key), iv_len, U(iv), out), -5);
        continue;
      }
      std::string opened(len, '\0');
      EXPECT_EQ(crypto::DecryptGCM(U(sealed), len + 16, U(key), iv_len, U(iv),
                                   reinterpret_cast<unsigned char*>(&opened[0])),
                static_cast<int>(len));
      EXPECT_EQ(opened, plain);
    }
  }
}

TEST(AesGcmTest, FailedAuthenticationLeavesNoPlaintext) {
  const GcmVector& v = kGcmVectors[2];
  const std::string key = Bytes(v.key), iv = Bytes(v.iv);
  // Of the 80 sealed bytes, 0 to 63 are ciphertext and 64 to 79 the tag; the flips hit the first
  // ciphertext byte and the first and last tag bytes.
  for (size_t flip : {size_t{0}, size_t{64}, size_t{79}}) {  // ciphertext byte, tag bytes
    std::string sealed = Bytes(std::string(v.cipher) + v.tag);
    sealed[flip] = static_cast<char>(sealed[flip] ^ 0x01);
    // Filled with a value other than zero, so the zeros found below prove that the call wiped the
    // buffer rather than left it alone.
    std::vector<unsigned char> out(64, 0xAA);
    EXPECT_EQ(crypto::DecryptGCM(U(sealed), 80, U(key), 12, U(iv), out.data()), -5) << flip;
    EXPECT_EQ(out, std::vector<unsigned char>(64, 0)) << flip;
  }
  std::vector<unsigned char> out(64, 0xAA);
  // Sixteen bytes leave no ciphertext in front of the tag, which gets the same code as a tag that
  // does not match.
  EXPECT_EQ(crypto::DecryptGCM(U(Bytes(v.tag)), 16, U(key), 12, U(iv), out.data()), -5);
  // A null key has a code of its own, -2, apart from the -5 for input that cannot be opened.
  EXPECT_EQ(crypto::DecryptGCM(U(Bytes(v.tag)), 80, nullptr, 12, U(iv), out.data()), -2);
}

// FIPS 81's ECB example: key 0123456789abcdef, "Now is the time for all ".
TEST(DesTest, KnownAnswerAndRoundTrip) {
  const std::string key = Bytes("0123456789abcdef");
  std::string hex;
  ASSERT_TRUE(crypto::DesPkscs5Encrypt("Now is the time for all ", key, hex));
  // Three blocks of text, then a whole padding block.
  ASSERT_EQ(hex.size(), 64u);
  // The published answer covers the three text blocks, 24 bytes or 48 hex digits; the fourth block
  // is padding and is checked by the round trip.
  EXPECT_EQ(hex.substr(0, 48), "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53");
  std::string plain;
  ASSERT_TRUE(crypto::DesPkscs5Decrypt(hex, key, plain));
  EXPECT_EQ(plain, "Now is the time for all ");

  // Bytes after the eighth do not change the key.
  std::string hex_long;
  // The key is 15 bytes long here and its first eight are the same as before, so the result has to
  // be the same.
  ASSERT_TRUE(crypto::DesPkscs5Encrypt("Now is the time for all ", key + "ignored", hex_long));
  EXPECT_EQ(hex_long, hex);
  // Upper-case hex input is accepted.
  std::string upper = hex;
  for (char& c : upper)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(crypto::DesPkscs5Decrypt(upper, key, plain));
  EXPECT_EQ(plain, "Now is the time for all ");
}

TEST(DesTest, FailuresLeaveOutputUntouched) {
  const std::string key = Bytes("0123456789abcdef");
  // One variable serves all the calls, so the single check at the end covers each of them; a
  // failure that cleared or partly filled it would show.
  std::string out = "untouched";
  EXPECT_FALSE(crypto::DesPkscs5Encrypt("data", "short", out));  // key under 8 bytes
  EXPECT_FALSE(crypto::DesPkscs5Decrypt("3fa40e8a984d4815", "", out));
  EXPECT_FALSE(crypto::DesPkscs5Decrypt("", key, out));
  // Two digits make an even length, so it is the letters that are refused here.
  EXPECT_FALSE(crypto::DesPkscs5Decrypt("zz", key, out));
  EXPECT_FALSE(crypto::DesPkscs5Decrypt("3fa40e8a984d481", key, out));   // odd length
  // This is the first block of the example above and deciphers to "Now is t". Its last byte, 't',
  // is 116, which cannot be a padding count in a block of 8.
  EXPECT_FALSE(crypto::DesPkscs5Decrypt("3fa40e8a984d4815", key, out));  // bad padding
  EXPECT_EQ(out, "untouched");
}

TEST(StringCipherTest, EmptyUntilBothSettingsAreMade) {
  // Holds only while neither setting has been made in this process. Both stay once made, so this
  // test has to run before the ones that make them.
  EXPECT_EQ(crypto::DecryptString("secret"), "");
  ASSERT_TRUE(crypto::SetStringCipherKey("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(crypto::DecryptString("secret"), "");
  ASSERT_TRUE(crypto::SetStringCipherIv("FEDCBA9876543210"));
  // Counter mode adds no padding, so six characters in give six bytes out.
  EXPECT_EQ(crypto::DecryptString("secret").size(), 6u);
}

TEST(StringCipherTest, SettersRequireExactLengthsAndKeepTheSetting) {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  const std::string iv = "FEDCBA9876543210";
  ASSERT_TRUE(crypto::SetStringCipherKey(key));
  ASSERT_TRUE(crypto::SetStringCipherIv(iv));
  // The settings cannot be read back, so a text enciphered now stands in for them; the same result
  // at the end shows that they have not changed.
  const std::string sealed = crypto::DecryptString("secret");
  ASSERT_EQ(sealed.size(), 6u);
  // Empty, one character short, one too many, and the length that is right for the other setting:
  // a 32-character key is refused as an IV, and a 16-character IV as a key.
  for (const std::string& bad : {std::string(), key.substr(1), key + "0", iv})
    EXPECT_FALSE(crypto::SetStringCipherKey(bad)) << bad;
  for (const std::string& bad : {std::string(), iv.substr(1), iv + "0", key})
    EXPECT_FALSE(crypto::SetStringCipherIv(bad)) << bad;
  EXPECT_EQ(crypto::DecryptString("secret"), sealed);
}

TEST(StringCipherTest, IsCtrWithTheTextBytesAsKeyAndIv) {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  const std::string iv = "FEDCBA9876543210";
  ASSERT_TRUE(crypto::SetStringCipherKey(key));
  ASSERT_TRUE(crypto::SetStringCipherIv(iv));
  const std::string text = "<config><item name='a'/></config>";
  std::string expected(text.size(), '\0');
  // The key looks like hex but is used as it stands: its 32 characters are the 32 key bytes, and
  // the 16 characters of the IV are the first counter block.
  ASSERT_EQ(crypto::EncryptCTR(U(text), static_cast<int>(text.size()), U(key), U(iv),
                               reinterpret_cast<unsigned char*>(&expected[0])),
            static_cast<int>(text.size()));
  const std::string sealed = crypto::DecryptString(text);
  EXPECT_EQ(sealed, expected);
  EXPECT_NE(sealed, text);
  // Counter mode combines the text with the same key stream by XOR both ways, so the one function
  // undoes its own result.
  EXPECT_EQ(crypto::DecryptString(sealed), text);
  EXPECT_EQ(crypto::DecryptString(""), "");
}

// Short and long messages take different paths; every length must give the
// prefix of the same key stream, the counter carrying across all 128 bits.
TEST(AesCtrTest, KeyStreamIsTheSameForEveryLength) {
  const std::string key(32, 'k');
  // Zeros combined with the key stream by XOR leave the stream itself, so comparing outputs
  // compares key streams.
  const std::string zeros(4096, '\0');
  // The IVs place the carry differently. The one ending in F0 (240) carries out of its last byte
  // after 16 blocks, at byte 256; the one with eight FF bytes carries into its upper half after
  // one block; the last wraps to zero after one block.
  for (const std::string& iv :
       {std::string(16, '\0'), std::string(15, '\0') + '\xF0',
        std::string(8, '\x01') + std::string(8, '\xFF'), std::string(16, '\xFF')}) {
    std::string full(zeros.size(), '\0');
    ASSERT_EQ(crypto::EncryptCTR(U(zeros), 4096, U(key), U(iv),
                                 reinterpret_cast<unsigned char*>(&full[0])),
              4096);
    // Includes lengths right below, at and above 512 and 2048, where a slip in handling the
    // remainder would show.
    for (int len : {1, 16, 100, 511, 512, 513, 2047, 2048, 2049, 4095}) {
      std::string part(static_cast<size_t>(len), '\0');
      ASSERT_EQ(crypto::EncryptCTR(U(zeros), len, U(key), U(iv),
                                   reinterpret_cast<unsigned char*>(&part[0])),
                len);
      EXPECT_EQ(part, full.substr(0, static_cast<size_t>(len))) << len << " " << Hex(iv);
    }
    // In place works too.
    std::string inplace = zeros.substr(0, 300);
    // Input and output are the same buffer, so no input byte may be overwritten before it has been
    // used.
    auto* bytes = reinterpret_cast<unsigned char*>(&inplace[0]);
    ASSERT_EQ(crypto::EncryptCTR(bytes, 300, U(key), U(iv), bytes), 300);
    EXPECT_EQ(inplace, full.substr(0, 300));
  }
}

// Each thread keeps its own keyed CTR context; alternating keys on several
// threads at once must give the single-threaded results.
TEST(AesCtrTest, ConcurrentCallsWithAlternatingKeys) {
  const std::string keys[2] = {std::string(32, 'a'), std::string(32, 'b')};
  const std::string iv(16, 'i');
  const std::string text = "concurrent counter mode text";
  const int len = static_cast<int>(text.size());
  std::string expected[2];
  for (int k = 0; k < 2; ++k) {
    expected[k].resize(text.size());
    ASSERT_EQ(crypto::EncryptCTR(U(text), len, U(keys[k]), U(iv),
                                 reinterpret_cast<unsigned char*>(&expected[k][0])),
              len);
  }
  // If both keys gave the same bytes, a mix-up of keys between threads would go unnoticed.
  ASSERT_NE(expected[0], expected[1]);
  // One slot for each thread, so the counts need no lock; they are read after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Threads 0 and 2 start with the first key, 1 and 3 with the second, and each changes key
        // at every call, so both keys are in use across the threads and no call can rely on the
        // key of the one before.
        int k = (i + t) % 2;
        std::string out(text.size(), '\0');
        if (crypto::EncryptCTR(U(text), len, U(keys[k]), U(iv),
                               reinterpret_cast<unsigned char*>(&out[0])) != len ||
            out != expected[k]) {
          ++mismatches[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Bytes with a per-use seed, so rows and keys differ.
std::string Pattern(size_t size, unsigned seed) {
  // Each byte keeps the low 8 bits of the sum: with seed 1 the first is 29 + 7 = 36 and the second
  // 131 + 36 = 167. As 131 is odd, the values repeat only after 256 bytes.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 131 + seed * 29 + 7);
  return bytes;
}

// Lengths on both sides of the switch from the ECB key stream to the CTR
// context (512 bytes), with counter blocks whose low 32 and 64 bits carry
// inside the message and one that wraps the whole block; the key alternates
// so both kept contexts are re-keyed. Held to a plain EVP computation.
TEST(AesCtrTest, MatchesPlainEvpAroundThePathSwitch) {
  const std::string keys[2] = {Pattern(32, 1), Pattern(32, 2)};
  int row = 0;
  // The first IV has no long carry. The second carries out of its low 32 bits at byte 32, the
  // third out of its low 64 bits at byte 256, and the fourth wraps to zero at byte 48, after the
  // blocks ending in fd, fe and ff.
  for (const char* iv_hex :
       {"00000000000000000000000000000001", "0123456789abcdef01234567fffffffe",
        "00000000000000fffffffffffffffff0", "fffffffffffffffffffffffffffffffd"}) {
    const std::string iv = Bytes(iv_hex);
    for (size_t size :
         {0, 1, 15, 16, 17, 255, 256, 257, 511, 512, 513, 527, 528, 1024, 1025, 8192}) {
      // The count goes up here, before the text is made from it: the first row uses keys[0] with
      // text seed 1, the next keys[1] with seed 2. Each row thus has its own text, and the key
      // changes at every row.
      const std::string& key = keys[row++ % 2];
      const std::string plain = Pattern(size, static_cast<unsigned>(row));
      const std::string expected = EvpAes256Ctr(key, iv, plain);
      ASSERT_EQ(expected.size(), size);
      const int len = static_cast<int>(size);
      std::string out(size, '\0');
      ASSERT_EQ(crypto::EncryptCTR(U(plain), len, U(key), U(iv),
                                   reinterpret_cast<unsigned char*>(&out[0])),
                len);
      EXPECT_EQ(out, expected) << size << " " << iv_hex;
      std::string back(size, '\0');
      ASSERT_EQ(crypto::DecryptCTR(U(out), len, U(key), U(iv),
                                   reinterpret_cast<unsigned char*>(&back[0])),
                len);
      EXPECT_EQ(back, plain) << size << " " << iv_hex;
    }
  }
}

// The digest and cipher contexts belong to the thread that made them and
// are freed when it exits (LeakSanitizer checks that in the sanitizer
// build): threads that run at the same time, use every kept context and
// exit give the single-threaded answers, and so does a second generation.
TEST(CryptoThreadContextsTest, ThreadsThatExitGiveTheSameAnswers) {
  const std::string key = Pattern(32, 3);
  // The low 32 bits are all ones, so the second block already needs a carry beyond them.
  const std::string iv = Bytes("000000000000000000000000ffffffff");
  // 100 bytes lie below the 512-byte switch and 3000 above it, so both CTR paths run in each
  // thread.
  const std::string short_text = Pattern(100, 4);
  const std::string long_text = Pattern(3000, 5);
  // The expected values are worked out once, before the threads start, and are only read by them.
  const std::string md5 = EvpHexDigest("MD5", long_text);
  const std::string sha256 = EvpHexDigest("SHA256", short_text);
  const std::string short_cipher = EvpAes256Ctr(key, iv, short_text);
  const std::string long_cipher = EvpAes256Ctr(key, iv, long_text);
  constexpr int kThreads = 6;
  // The second round starts after the first round's threads have been joined, so its threads must
  // make contexts of their own.
  for (int generation = 0; generation < 2; ++generation) {
    xqt::testing::Latch all_running(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread waits until all six have arrived. Without this a quick thread could end
        // before the next one starts, and their contexts would not exist at the same time.
        all_running.CountDown();
        all_running.Wait();
        for (int i = 0; i < 50; ++i) {
          std::string a(short_text.size(), '\0');
          std::string b(long_text.size(), '\0');
          // The conditions are tried in order and stop at the first failure, so each output is
          // compared only after its call has filled it; one wrong answer counts the whole turn as
          // a mismatch.
          const bool ok =
              crypto::Md5(long_text.data(), static_cast<unsigned>(long_text.size())) == md5 &&
              crypto::Sha256(short_text.data(), static_cast<unsigned>(short_text.size())) ==
                  sha256 &&
              crypto::EncryptCTR(U(short_text), static_cast<int>(short_text.size()), U(key), U(iv),
                                 reinterpret_cast<unsigned char*>(&a[0])) ==
                  static_cast<int>(short_text.size()) &&
              a == short_cipher &&
              crypto::EncryptCTR(U(long_text), static_cast<int>(long_text.size()), U(key), U(iv),
                                 reinterpret_cast<unsigned char*>(&b[0])) ==
                  static_cast<int>(long_text.size()) &&
              b == long_cipher;
          if (!ok)
            ++mismatches[static_cast<size_t>(t)];
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0)) << "generation " << generation;
  }
}

// Thread-exit destructors run in reverse order of construction: one made
// before the thread's first digest runs after the kept contexts are gone,
// and must still get right answers rather than touch freed contexts.
struct DigestAtThreadExit {
  // Both pointers lead to strings of the test, which join keeps alive: it returns only after the
  // thread's exit destructors have run. While null, the matching step is skipped.
  std::string* md5 = nullptr;
  std::string* cipher = nullptr;
  // Copies held by the object itself, so the destructor does not depend on other data of the
  // thread that may already be gone.
  std::string key, iv, text;
  ~DigestAtThreadExit() {
    if (md5 != nullptr)
      *md5 = crypto::Md5(text.data(), static_cast<unsigned>(text.size()));
    if (cipher != nullptr) {
      // The string gets its full size first, because the cipher writes straight into its buffer;
      // on failure it is emptied, so the test's comparison fails instead of passing on leftovers.
      cipher->assign(text.size(), '\0');
      if (crypto::EncryptCTR(U(text), static_cast<int>(text.size()), U(key), U(iv),
                             reinterpret_cast<unsigned char*>(&(*cipher)[0])) !=
          static_cast<int>(text.size()))
        cipher->clear();
    }
  }
};

TEST(CryptoThreadContextsTest, DestructorsAfterTheContextsAreGoneStillWork) {
  const std::string key = Pattern(32, 7);
  const std::string iv = Bytes("0000000000000000000000000000fffe");
  // One length on each side of the 512-byte switch, so the late call is tried on both CTR paths.
  for (size_t length : {size_t{100}, size_t{3000}}) {
    const std::string text = Pattern(length, 8);
    std::string md5, cipher;
    std::thread([&] {
      // Constructed when control gets here, before the thread's first digest or cipher call.
      // Moving it below those calls would turn the order of destruction round, and the test would
      // no longer reach the case it is for.
      thread_local DigestAtThreadExit late;
      late.md5 = &md5;
      late.cipher = &cipher;
      late.key = key;
      late.iv = iv;
      late.text = text;
      // Make the kept contexts after `late`, so they are destroyed first.
      std::string out(text.size(), '\0');
      // The results of these two calls are not used; they are made so that the thread has kept
      // contexts to lose at exit.
      crypto::Md5(text.data(), static_cast<unsigned>(text.size()));
      crypto::EncryptCTR(U(text), static_cast<int>(text.size()), U(key), U(iv),
                         reinterpret_cast<unsigned char*>(&out[0]));
    }).join();
    // Read after the join, when the destructor has written both strings; an empty string here
    // means that it failed or did not run.
    EXPECT_EQ(md5, EvpHexDigest("MD5", text)) << length;
    EXPECT_EQ(cipher, EvpAes256Ctr(key, iv, text)) << length;
  }
}

}  // namespace
