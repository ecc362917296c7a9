/*
 * Drives the openssl command to build a small certificate authority on disk and to make server
 * certificates for tests. The constructor lays out the folder, database files and config that
 * `openssl ca` works from, then makes the CA key and certificate. Issue signs with those, while
 * SelfSigned uses nothing of the CA but its config file. What passes from one call to the next is
 * kept in files under dir_, and the index and serial there are updated in place, so calls must not
 * overlap.
 */
#include "tests/support/net/test_ca.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/peer_process.h"

namespace xqt::testing {

TestCa::TestCa(const TempDir& dir) : dir_(dir.path() + "/ca"), openssl_(FindProgram("openssl")) {
  mkdir(dir_.c_str(), 0700);
  mkdir((dir_ + "/newcerts").c_str(), 0700);
  // `openssl ca` does not create its database, so an empty one has to be there before the first
  // signing.
  WriteText(dir_ + "/index.txt", "");
  // The next serial number, in hex: the first certificate gets 0x1000, the second 0x1001.
  WriteText(dir_ + "/serial", "1000\n");
  // `unique_subject = no` lets several certificates share one common name, and `copy_extensions =
  // none` means a request cannot bring extensions of its own. The policy requires a common name.
  // The `dn` section stays empty because each request passes its subject with -subj.
  WriteText(dir_ + "/ca.cnf",
            "[ ca ]\ndefault_ca = test_ca\n"
            "[ test_ca ]\n"
            "database = " +
                dir_ +
                "/index.txt\n"
                "new_certs_dir = " +
                dir_ +
                "/newcerts\n"
                "certificate = " +
                dir_ +
                "/ca.pem\n"
                "private_key = " +
                dir_ +
                "/ca.key\n"
                "serial = " +
                dir_ +
                "/serial\n"
                "default_md = sha256\npolicy = policy_any\nunique_subject = no\n"
                "email_in_dn = no\ncopy_extensions = none\n"
                "[ policy_any ]\ncommonName = supplied\n"
                "[ req ]\ndistinguished_name = dn\n[ dn ]\n");
  // `-nodes` leaves the key unencrypted, so neither this command nor a later signing stops to ask
  // for a passphrase. With no openssl found the run is skipped and ok_ stays false.
  ok_ = !openssl_.empty() && Run({openssl_,
                                  "req",
                                  "-x509",
                                  "-newkey",
                                  "ec",
                                  "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1",
                                  "-nodes",
                                  "-keyout",
                                  dir_ + "/ca.key",
                                  "-out",
                                  dir_ + "/ca.pem",
                                  "-days",
                                  "3650",
                                  "-subj",
                                  "/CN=xqt test CA",
                                  "-config",
                                  dir_ + "/ca.cnf",
                                  "-addext",
                                  "basicConstraints=critical,CA:TRUE",
                                  "-addext",
                                  "keyUsage=critical,keyCertSign,cRLSign"});
}

// Works in two steps: `openssl req` makes the key and a signing request, then `openssl ca` turns
// the request into a certificate. Explicit dates let a test have one that has expired or is not
// valid yet.
TestCa::Leaf TestCa::Issue(const std::string& name,
                           const std::string& common_name,
                           const std::string& san,
                           const std::string& start,
                           const std::string& end) {
  // The name "a" gives a.pem, a.key, a.csr and a.ext beside the CA's files. A repeated name
  // replaces the earlier files, and "ca" must not be used, as it would overwrite the CA's own key.
  Leaf leaf{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
  const std::string csr = dir_ + "/" + name + ".csr";
  const std::string ext = dir_ + "/" + name + ".ext";
  std::string extensions =
      "[ leaf ]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature\n"
      "extendedKeyUsage = serverAuth\n";
  // Without a san the extension is left out altogether, so only the common name says which host
  // this is.
  if (!san.empty())
    extensions += "subjectAltName = " + san + "\n";
  WriteText(ext, extensions);
  bool made = Run({openssl_, "req", "-new", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", leaf.key, "-out", csr,
                   "-subj", "/CN=" + common_name, "-config", dir_ + "/ca.cnf"});
  // `-batch` signs without asking for confirmation; the extensions come from the `leaf` section
  // written above.
  std::vector<std::string> sign = {openssl_,   "ca",  "-batch",      "-config", dir_ + "/ca.cnf",
                                   "-notext",  "-in", csr,           "-out",    leaf.cert,
                                   "-extfile", ext,   "-extensions", "leaf"};
  if (!start.empty()) {
    sign.push_back("-startdate");
    sign.push_back(start);
  }
  // The config sets no default lifetime, so either an end date or a number of days must be given.
  if (!end.empty()) {
    sign.push_back("-enddate");
    sign.push_back(end);
  } else {
    sign.push_back("-days");
    sign.push_back("365");
  }
  // Signing is skipped when there is no request to sign. The paths are returned even after a
  // failure, so the files they name may be missing.
  made = made && Run(sign);
  EXPECT_TRUE(made) << "openssl could not issue " << name << ": " << ReadFile(dir_ + "/log");
  return leaf;
}

// One command makes both key and certificate, leaving the index and serial alone. A client that
// trusts only ca.pem has no chain to this certificate.
TestCa::Leaf TestCa::SelfSigned(const std::string& name, const std::string& san) {
  Leaf leaf{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
  const bool made = Run({openssl_,
                         "req",
                         "-x509",
                         "-newkey",
                         "ec",
                         "-pkeyopt",
                         "ec_paramgen_curve:prime256v1",
                         "-nodes",
                         "-keyout",
                         leaf.key,
                         "-out",
                         leaf.cert,
                         "-days",
                         "365",
                         "-subj",
                         "/CN=localhost",
                         "-config",
                         dir_ + "/ca.cnf",
                         "-addext",
                         "subjectAltName=" + san});
  EXPECT_TRUE(made) << "openssl could not make " << name << ": " << ReadFile(dir_ + "/log");
  return leaf;
}

bool TestCa::Run(const std::vector<std::string>& argv) {
  return RunProgram(argv, dir_ + "/log") == 0;
}

}  // namespace xqt::testing
