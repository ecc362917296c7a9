// A certificate authority made at test time with the openssl command.
#ifndef XQT_TESTS_SUPPORT_NET_TEST_CA_H_
#define XQT_TESTS_SUPPORT_NET_TEST_CA_H_

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace xqt::testing {

// Made in `dir`/ca with an EC P-256 key (quick to make); ok() is false when
// openssl is missing or failed. Issue and SelfSigned make server
// certificates, failing the current test (non-fatally) when openssl does.
// One thread at a time.
class TestCa {
 public:
  struct Leaf {
    std::string cert;  // PEM file
    std::string key;   // PEM file
  };

  explicit TestCa(const TempDir& dir);

  bool ok() const { return ok_; }
  std::string ca_pem() const { return ReadFile(dir_ + "/ca.pem"); }
  std::string ca_file() const { return dir_ + "/ca.pem"; }

  // A server certificate signed by the CA. san is the subjectAltName value
  // ("DNS:localhost,IP:127.0.0.1"), empty for none; dates are
  // YYYYMMDDHHMMSSZ, empty for "now" and "in a year".
  Leaf Issue(const std::string& name,
             const std::string& common_name,
             const std::string& san,
             const std::string& start = "",
             const std::string& end = "");

  // A self-signed server certificate, not from the CA.
  Leaf SelfSigned(const std::string& name, const std::string& san);

 private:
  bool Run(const std::vector<std::string>& argv);

  std::string dir_;
  std::string openssl_;
  bool ok_ = false;
};

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_NET_TEST_CA_H_
