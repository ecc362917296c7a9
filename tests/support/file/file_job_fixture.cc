/*
 * Gives the file tests their inputs and the means to check results: it writes files and runs
 * Python in the scratch directory, and turns directory trees, seeded random data and md5sum
 * digests into strings that a test can compare.
 */
#include "tests/support/file/file_job_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/peer_process.h"

namespace xqt::testing {

void FileJobTest::SetUp() {
  // io_ comes from the base fixture, so the base SetUp has to run before the check.
  LooperFixture::SetUp();
  ASSERT_NE(io_->NativeHandle(), nullptr);
}

std::string FileJobTest::MakeFile(const std::string& name, const std::string& content) {
  std::string path = dir_.File(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

std::string FileJobTest::RunPython(const std::string& code) {
  const std::string script = dir_.File(".script.py");
  const std::string output = dir_.File(".script.out");
  WriteText(script, "import os\nos.chdir(" + std::string("r'") + dir_.path() + "')\n" + code);
  std::remove(output.c_str());
  const int status = RunProgram({FindProgram("python3"), script}, output);
  std::string printed = ReadFile(output);
  // Both files lie in the scratch directory, where a later TreeOf would list them.
  std::remove(script.c_str());
  std::remove(output.c_str());
  if (status != 0)
    return "exit " + std::to_string(status) + ": " + printed;
  return printed;
}

std::map<std::string, std::string> TreeOf(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code error;
  // With an error code passed, a missing root gives the end iterator and so an empty map, and an
  // error on the way ends the walk with what was found so far.
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    // Links are tested first because is_regular_file follows them and would record the target's
    // bytes instead.
    if (it->is_symlink())
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      tree[relative] = ReadFile(it->path().string());
  }
  return tree;
}

// Each byte takes one draw from the engine, so with the same seed a shorter result is a prefix of
// a longer one.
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
  // The digest comes first on the line, so a long path cut off by the buffer does not matter.
  std::string text = std::fgets(line, sizeof line, pipe) ? line : "";
  ::pclose(pipe);
  return text.substr(0, text.find(' '));
}

}  // namespace xqt::testing
