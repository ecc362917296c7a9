// Loopers, files and recorders shared by the file job tests.
#ifndef XQT_TESTS_CORE_FILE_FILE_JOB_TEST_SUPPORT_H_
#define XQT_TESTS_CORE_FILE_FILE_JOB_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "tests/core/threading/looper_test_support.h"
#include "tests/support/temp_dir.h"
#include "xqt/threading/looper_thread.h"

namespace xqt::testing {

// Starts the process-wide loopers for one test (the test thread becomes
// looper 1) and gives it a scratch directory.
class FileJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::threading::LooperThread::InitializeLoopers("filetest");
    io_ = base::threading::LooperThread::IOLooper();
    ASSERT_NE(io_->NativeHandle(), nullptr);
  }
  void TearDown() override {
    io_.reset();
    base::threading::LooperThread::UnInitializeLoopers();
  }

  std::string MakeFile(const std::string& name, const std::string& content) {
    std::string path = dir_.File(name);
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

  // Runs `task` on `looper` and waits for it; tasks posted before it ran.
  static void RunOn(const std::shared_ptr<base::threading::Looper>& looper,
                    std::function<void()> task) {
    Latch done(1);
    looper->PostRunnable(
        [&] {
          task();
          done.CountDown();
        },
        0);
    ASSERT_TRUE(done.Wait());
  }

  LogCapture log_;
  TempDir dir_;
  std::shared_ptr<base::threading::Looper> io_;
};

inline std::string RandomBytes(size_t size, unsigned seed = 7) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = static_cast<char>(engine() & 0xff);
  return bytes;
}

// The digest md5sum prints for `path`.
inline std::string Md5sumOf(const std::string& path) {
  std::string command = "md5sum '" + path + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return "";
  char line[128] = {};
  std::string text = std::fgets(line, sizeof line, pipe) ? line : "";
  ::pclose(pipe);
  return text.substr(0, text.find(' '));
}

}  // namespace xqt::testing

#endif  // XQT_TESTS_CORE_FILE_FILE_JOB_TEST_SUPPORT_H_
