#include "tests/support/file/file_job_fixture.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace xqt::testing {

void FileJobTest::SetUp() {
  LooperFixture::SetUp();
  ASSERT_NE(io_->NativeHandle(), nullptr);
}

std::string FileJobTest::MakeFile(const std::string& name, const std::string& content) {
  std::string path = dir_.File(name);
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = static_cast<char>(engine() & 0xff);
  return bytes;
}

std::string Md5sumOf(const std::string& path) {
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
