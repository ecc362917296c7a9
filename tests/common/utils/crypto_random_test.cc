/*
 * Checks the random helpers with the real generator for length, alphabet, bounds and spread, and
 * with a stub source for exact byte order and failure results. SetRandomSourceForTesting returns
 * the source it replaces, and the tests that swap it put that one back before they end, so later
 * tests draw real bytes again. Spread is judged by counting distinct values in a set, so those
 * checks are statistical, with a wide margin.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "common/utils/crypto_random_source.h"
#include "xqt/utils/crypto.h"

namespace {

namespace crypto = util::crypto;

bool IsLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(RandomTest, TextsHaveTheirLengths) {
  EXPECT_EQ(crypto::RandomBytes(0), "");
  for (unsigned n : {1u, 2u, 4u, 12u, 1000u}) {
    std::string text = crypto::RandomBytes(n);
    EXPECT_EQ(text.size(), 2 * n);
    EXPECT_TRUE(IsLowerHex(text)) << text;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string text = crypto::Random();
    ASSERT_EQ(text.size(), 32u);  // leading zeros kept
    EXPECT_TRUE(IsLowerHex(text)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_NE(crypto::RandomNumber(), crypto::RandomNumber());
}

TEST(RandomTest, GeneratorFailureGivesEmptyResults) {
  // The stub reports failure by returning 0. The checks below are EXPECT, since a failing ASSERT
  // would leave the test before the source is restored.
  auto previous =
      util::crypto::internal::SetRandomSourceForTesting([](unsigned char*, int) { return 0; });
  EXPECT_EQ(crypto::RandomBytes(12), "");
  EXPECT_EQ(crypto::Random(), "");
  EXPECT_EQ(crypto::RandomNumber(), 0u);
  util::crypto::internal::SetRandomSourceForTesting(previous);
  EXPECT_EQ(crypto::RandomBytes(12).size(), 24u);
}

TEST(RandomTest, RandomNumberIsLittleEndian) {
  auto previous = util::crypto::internal::SetRandomSourceForTesting([](unsigned char* b, int n) {
    for (int i = 0; i < n; ++i)
      b[i] = static_cast<unsigned char>(i + 1);
    return 1;
  });
  EXPECT_EQ(crypto::RandomNumber(), 0x0807060504030201u);
  EXPECT_EQ(crypto::RandomBytes(3), "010203");
  // Four 32-bit words, each read little-endian: bytes 01 02 03 04 become 04030201, while
  // RandomBytes keeps byte order.
  EXPECT_EQ(crypto::Random(), "04030201080706050c0b0a09100f0e0d");
  util::crypto::internal::SetRandomSourceForTesting(previous);
}

TEST(RandomTest, GenerateRandomIntBounds) {
  struct Case {
    int a;
    int b;
    int low;
    int high;
  } cases[] = {
      {5, 5, 5, 5},
      {0, 3, 0, 3},
      {-2, 2, -2, 2},
      {10, 3, 3, 10},  // reversed bounds are taken as [b, a]
      {INT_MAX - 1, INT_MAX, INT_MAX - 1, INT_MAX},
  };
  for (const auto& c : cases) {
    std::set<int> seen;
    // The widest range, [3, 10], has eight values, so 400 draws miss a given bound with a chance
    // of (7/8)^400.
    for (int i = 0; i < 400; ++i) {
      int value = crypto::GenerateRandomInt(c.a, c.b);
      ASSERT_GE(value, c.low) << c.a << "," << c.b;
      ASSERT_LE(value, c.high) << c.a << "," << c.b;
      seen.insert(value);
    }
    EXPECT_EQ(seen.count(c.low), 1u) << c.a << "," << c.b;
    EXPECT_EQ(seen.count(c.high), 1u) << c.a << "," << c.b;
  }
  // b == a - 1 and the full range draw from all 32 bits.
  std::set<int> wide;
  for (int i = 0; i < 100; ++i) {
    // Taken as the reversed range [6, 7], this would add at most two values and leave the set far
    // below 190.
    wide.insert(crypto::GenerateRandomInt(7, 6));
    wide.insert(crypto::GenerateRandomInt(INT_MIN, INT_MAX));
  }
  EXPECT_GT(wide.size(), 190u);
}

TEST(RandomTest, GenerateRandomIndex) {
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(crypto::GenerateRandomIndex(1), 0u);
  std::set<unsigned> seen;
  for (int i = 0; i < 100; ++i) {
    unsigned big = crypto::GenerateRandomIndex(3000000000u);
    ASSERT_LT(big, 3000000000u);
    seen.insert(crypto::GenerateRandomIndex(0));
  }
  EXPECT_GT(seen.size(), 95u);
}

}  // namespace
