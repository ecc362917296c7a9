// A scratch directory for one test, and whole-file reads and writes.
#ifndef XQT_TESTS_SUPPORT_TEMP_DIR_H_
#define XQT_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <vector>

namespace xqt::testing {

// Makes a fresh directory under /tmp; the destructor removes it with
// everything in it. path() is empty when the directory could not be made.
// One thread at a time.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Names of the entries, sorted.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the file at `path` with `text`.
void WriteText(const std::string& path, const std::string& text);

}  // namespace xqt::testing

#endif  // XQT_TESTS_SUPPORT_TEMP_DIR_H_
