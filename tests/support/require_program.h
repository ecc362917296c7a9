// Fails a test loudly when a peer program it needs is not installed.
#ifndef XQT_TESTS_SUPPORT_REQUIRE_PROGRAM_H_
#define XQT_TESTS_SUPPORT_REQUIRE_PROGRAM_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/peer_process.h"

// Declares `var` as the path of program `name`; fails the current test
// (fatally) when it is absent.
#define XQT_REQUIRE_PROGRAM(var, name)                                                    \
  const std::string var = ::xqt::testing::FindProgram(name);                              \
  ASSERT_FALSE(var.empty()) << "test peer '" << name                                      \
                            << "' is not installed: run scripts/install-deps.sh (Debian " \
                               "packages in scripts/debian-packages.txt)"

#endif  // XQT_TESTS_SUPPORT_REQUIRE_PROGRAM_H_
