// Loopers, files and contents shared by the file job tests.
#ifndef XQT_TESTS_SUPPORT_FILE_FILE_JOB_FIXTURE_H_
#define XQT_TESTS_SUPPORT_FILE_FILE_JOB_FIXTURE_H_

#include <cstddef>
#include <map>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/looper_fixture.h"
#include "tests/support/temp_dir.h"

namespace xqt::testing {

// The loopers of LooperFixture (RunOnIo runs a task on the io looper and
// waits for it), checked to give the io looper its loop, with a log capture
// and a scratch directory for one test.
class FileJobTest : public LooperFixture {
 protected:
  FileJobTest() : LooperFixture("filetest") {}
  void SetUp() override;

  // Writes `content` to a new file `name` in the scratch directory (its
  // parent directories made); its path.
  std::string MakeFile(const std::string& name, const std::string& content);

  // Runs the Python 3 program `code` in the scratch directory (its working
  // directory); what it printed, or "exit N: ..." when it failed.
  std::string RunPython(const std::string& code);

  LogCapture log_;
  TempDir dir_;
};

// `size` bytes from a fixed-seed generator: the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed = 7);

// Every regular file and link beneath `root`, by relative path: a file's
// bytes, or "-> target" for a link.
std::map<std::string, std::string> TreeOf(const std::string& root);

// The digest md5sum prints for `path`; empty when it cannot be run.
std::string Md5sumOf(const std::string& path);

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_FILE_FILE_JOB_FIXTURE_H_
