// Test contents made of repeated text.
#ifndef XQT_TESTS_SUPPORT_TEXT_H_
#define XQT_TESTS_SUPPORT_TEXT_H_

#include <cstddef>
#include <string>

namespace xqt::testing {

// `piece` written `times` times in a row.
inline std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_TEXT_H_
