/*
 * Extracts archives with FileUnzipper and compares the resulting tree with an expected map of
 * paths to contents. Most archives come from a small Python script, which can store names and
 * links an ordinary tool would not; others come from the zip program or from FileZipper. The
 * fixture keeps a sibling directory beside the destination, and tests with escaping names or links
 * check that it did not change. Each run creates a new unzipper on the IO looper and waits for its
 * response.
 */
#include "xqt/file/file_unzipper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/file/file_job_fixture.h"
#include "tests/support/latch.h"
#include "tests/support/require_program.h"
#include "tests/support/temp_dir.h"
#include "xqt/file/file_zipper.h"

namespace base::file {
namespace {

namespace fs = std::filesystem;
using xqt::testing::FileJobTest;
using xqt::testing::Latch;
using xqt::testing::TreeOf;

// Python that writes "in.zip" from a list of entries: (name, data) for a
// file, (name, target, 'link') for a link. `Gbk` stores its name in code
// page 936 without the UTF-8 flag, as an MS-DOS host would.
constexpr char kMakeArchive[] = R"(
import zipfile, stat
class Gbk(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('gbk'), self.flag_bits
def write(entries):
    with zipfile.ZipFile('in.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            if len(e) == 3 and e[2] == 'link':
                info = zipfile.ZipInfo(e[0])
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(info, e[1])
            elif len(e) == 3 and e[2] == 'gbk':
                info = Gbk(e[0])
                info.create_system = 0
                z.writestr(info, e[1])
            else:
                z.writestr(e[0], e[1])
)";

class FileUnzipperTest : public FileJobTest {
 protected:
  void SetUp() override {
    FileJobTest::SetUp();
    // Only the path is set; the directory is not created. Extraction has to make it, and tests
    // that need earlier content in it create it themselves.
    dest_ = dir_.File("dest");
    // A sibling of the destination that nothing may reach.
    outside_ = dir_.File("outside");
    fs::create_directories(outside_);
    xqt::testing::WriteText(outside_ + "/keep.txt", "untouched");
  }

  // Writes in.zip with the Python `entries` list.
  void MakeArchive(const std::string& entries) {
    // The script only writes the archive and prints nothing, so an empty result is the good case.
    // `entries` is pasted in as Python source, which means quotes and backslashes must be valid
    // there.
    ASSERT_EQ(RunPython(std::string(kMakeArchive) + "write(" + entries + ")\n"), "");
  }

  // The job's error (0 or 1) after a run over `zip`.
  int Unzip(const std::string& zip,
            bool overwrite = true,
            uint64_t max_entries = 1u << 20,
            uint64_t max_total_size = 64ull << 30) {
    auto request = std::make_unique<FileUnzipper::Request>();
    request->zip_path = zip;
    request->dest_dir = dest_;
    request->overwrite = overwrite;
    request->max_entries = max_entries;
    request->max_total_size = max_total_size;
    Latch done(1);
    // Neither 0 nor 1, so a callback that never ran cannot pass for a result. The callback refers
    // to locals of this method, which is why it waits before returning.
    int error = -1;
    auto unzipper = CreateFileUnzipper(std::move(request), io_,
                                       [&](FileUnzipper*, FileUnzipper::Response* response) {
                                         error = response->error;
                                         done.CountDown();
                                       });
    EXPECT_TRUE(unzipper->Start());
    EXPECT_TRUE(done.Wait());
    return error;
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(TreeOf(outside_), (std::map<std::string, std::string>{{"keep.txt", "untouched"}}));
    // Nothing beside dest, outside and the archive appeared either.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      // Looks at the top level of the scratch directory only. An entry "../evil.txt" that got
      // through would land here as "evil.txt" and fail the check.
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "dest" || name == "outside" || name == "in.zip" || name == "src") << name;
    }
  }

  std::string dest_;
  std::string outside_;
};

TEST_F(FileUnzipperTest, ExtractsAnInfoZipArchiveWithItsModes) {
  XQT_REQUIRE_PROGRAM(zip, "zip");
  const std::string big = xqt::testing::RandomBytes(500000);
  MakeFile("src/a/b.txt", "b");
  MakeFile("src/a/deep/big.bin", big);
  MakeFile("src/run.sh", "#!/bin/sh\n");
  MakeFile("src/empty", "");
  ASSERT_EQ(::chmod(dir_.File("src/run.sh").c_str(), 0755), 0);
  fs::create_directories(dir_.File("src/a/none"));
  // Directory entries included; -X leaves out extra fields.
  ASSERT_EQ(::chdir(dir_.File("src").c_str()), 0);
  int status = xqt::testing::RunProgram({zip, "-qr", dir_.File("in.zip"), "."});
  ASSERT_EQ(::chdir("/"), 0);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(Unzip(dir_.File("in.zip")), 0);
  EXPECT_EQ(
      TreeOf(dest_),
      (std::map<std::string, std::string>{
          {"a/b.txt", "b"}, {"a/deep/big.bin", big}, {"run.sh", "#!/bin/sh\n"}, {"empty", ""}}));
  // An empty directory has no place in the map of files above, so it is checked on its own.
  EXPECT_TRUE(fs::is_directory(dest_ + "/a/none"));
  struct stat run, plain;
  ASSERT_EQ(::stat((dest_ + "/run.sh").c_str(), &run), 0);
  ASSERT_EQ(::stat((dest_ + "/a/b.txt").c_str(), &plain), 0);
  // Only the owner's rights survive: the script stored as 0755 comes out as 0700, and a plain file
  // as 0600.
  EXPECT_EQ(run.st_mode & 0777, 0700u);
  EXPECT_EQ(plain.st_mode & 0777, 0600u);
}

TEST_F(FileUnzipperTest, NamesInCodePage936AndUtf8ComeOutRight) {
  // The first two names carry no UTF-8 flag and have to be decoded as code page 936; plain ASCII
  // reads the same there. Python sets the flag for the third name because it is not ASCII.
  MakeArchive(
      "[('中文/目录.txt', 'gbk name', 'gbk'), ('plain.txt', 'ascii', 'gbk'),"
      " ('统一码.txt', 'utf-8 name')]");
  ASSERT_EQ(Unzip(dir_.File("in.zip")), 0);
  EXPECT_EQ(TreeOf(dest_), (std::map<std::string, std::string>{{"中文/目录.txt", "gbk name"},
                                                               {"plain.txt", "ascii"},
                                                               {"统一码.txt", "utf-8 name"}}));
}

TEST_F(FileUnzipperTest, RoundTripsWhatTheZipperWrote) {
  const std::string big = xqt::testing::RandomBytes(200000, 3);
  MakeFile("src/tree/x.bin", big);
  MakeFile("src/tree/名字/y.txt", "y");
  auto request = std::make_unique<FileZipper::Request>();
  request->zip_path = dir_.File("in.zip");
  // The input is a directory, and its entries are stored under its last component: src/tree/x.bin
  // comes out as tree/x.bin.
  request->inputs = {dir_.File("src/tree")};
  Latch zipped(1);
  auto zipper = CreateFileZipper(std::move(request), io_,
                                 [&](FileZipper*, FileZipper::Response*) { zipped.CountDown(); });
  zipper->Start();
  ASSERT_TRUE(zipped.Wait());
  ASSERT_EQ(Unzip(dir_.File("in.zip")), 0);
  EXPECT_EQ(TreeOf(dest_),
            (std::map<std::string, std::string>{{"tree/x.bin", big}, {"tree/名字/y.txt", "y"}}));
}

TEST_F(FileUnzipperTest, HostileArchivesWriteNothingOutsideTheDestination) {
  // An escaping entry is left out without failing the run, so `error` stays 0 and "ok" is still
  // extracted. The cases with error 1 are a link whose place a real directory has taken, and links
  // with an overlong or an empty target.
  struct Case {
    const char* what;
    std::string entries;  // Python list
    int error;
    std::map<std::string, std::string> extracted;
  };
  const std::string abs = outside_ + "/abs.txt";
  // Backslashes are unescaped twice, by C++ and by Python: eight here are two in the stored name.
  // In the chain case "here/../outside" looks like a path inside the destination, but followed on
  // disk "here" is the destination itself, so ".." climbs to its parent. That is why "out" is
  // missing from the result and "here" is kept.
  const Case cases[] = {
      {"parent components",
       "[('../evil.txt', 'x'), ('a/../../evil.txt', 'x'), ('ok', 'k')]",
       0,
       {{"ok", "k"}}},
      {"absolute and drive names",
       "[('" + abs + "', 'x'), ('C:/evil.txt', 'x'), ('\\\\\\\\evil', 'x'), ('ok', 'k')]",
       0,
       {{"ok", "k"}}},
      {"backslash parents", "[('..\\\\evil.txt', 'x'), ('ok', 'k')]", 0, {{"ok", "k"}}},
      {"links out: absolute and climbing",
       "[('l1', '" + outside_ +
           "', 'link'), ('l2', '../outside', 'link'),"
           " ('d/l3', '../../outside', 'link'), ('ok', 'k')]",
       0,
       {{"ok", "k"}}},
      {"a chain of links climbing through an inner one",
       "[('here', '.', 'link'), ('out', 'here/../outside/keep.txt', 'link')]",
       0,
       {{"here", "-> ."}}},
      {"a link followed by a file through it",
       "[('l', '" + outside_ + "', 'link'), ('l/keep.txt', 'overwritten')]",
       0,
       {{"l/keep.txt", "overwritten"}}},
      {"an inner link then a file through it: the file makes a real directory",
       "[('l', 'sub', 'link'), ('l/x.txt', 'x'), ('sub/y.txt', 'y')]",
       1,
       {{"l/x.txt", "x"}, {"sub/y.txt", "y"}}},
      {"links inside stay, made last",
       "[('d/up', '../f', 'link'), ('f', 'file'), ('d/g', 'g')]",
       0,
       {{"d/up", "-> ../f"}, {"f", "file"}, {"d/g", "g"}}},
      {"a link target of 4,097 bytes", "[('l', 'a' * 4097, 'link')]", 1, {}},
      {"an empty link target", "[('l', '', 'link')]", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a destination, so the tree compared below comes from this archive
    // alone.
    fs::remove_all(dest_);
    MakeArchive(c.entries);
    EXPECT_EQ(Unzip(dir_.File("in.zip")), c.error);
    EXPECT_EQ(TreeOf(dest_), c.extracted);
    ExpectOutsideUntouched();
  }
}

TEST_F(FileUnzipperTest, LinksPlantedInTheDestinationAreNotFollowed) {
  fs::create_directories(dest_);
  ASSERT_EQ(::symlink(outside_.c_str(), (dest_ + "/dir").c_str()), 0);
  ASSERT_EQ(::symlink((outside_ + "/keep.txt").c_str(), (dest_ + "/file").c_str()), 0);
  // Through the planted directory link: left out. Onto the planted file
  // link: the link is replaced by the file, its target kept.
  MakeArchive("[('dir/keep.txt', 'through'), ('dir/new.txt', 'new'), ('file', 'replaced')]");
  EXPECT_EQ(Unzip(dir_.File("in.zip")), 0);
  EXPECT_EQ(xqt::testing::ReadFile(dest_ + "/file"), "replaced");
  // ReadFile would follow a link, so the content alone does not prove that the link was replaced.
  EXPECT_FALSE(fs::is_symlink(dest_ + "/file"));
  ExpectOutsideUntouched();
}

TEST_F(FileUnzipperTest, CapsOnEntriesAndBytesFailOnlyPastTheBound) {
  MakeArchive("[('a', 'x' * 600), ('b', 'y' * 400)]");
  // Two entries and 600 + 400 = 1000 bytes meet both caps exactly, and that still passes.
  EXPECT_EQ(Unzip(dir_.File("in.zip"), true, 2, 1000), 0);
  fs::remove_all(dest_);
  EXPECT_EQ(Unzip(dir_.File("in.zip"), true, 1, 1000), 1);
  // Too many entries stop the run before the first file is written.
  EXPECT_FALSE(fs::exists(dest_ + "/a"));
  fs::remove_all(dest_);
  EXPECT_EQ(Unzip(dir_.File("in.zip"), true, 2, 999), 1);
  // The byte cap acts during extraction: "a" with 600 bytes fits under 999 and stays, while "b"
  // would bring the total to 1000 and leaves no file behind.
  EXPECT_EQ(xqt::testing::ReadFile(dest_ + "/a"), std::string(600, 'x'));
  EXPECT_FALSE(fs::exists(dest_ + "/b"));
}

TEST_F(FileUnzipperTest, OverwriteRules) {
  MakeArchive("[('f.txt', 'from the archive'), ('new.txt', 'new')]");
  fs::create_directories(dest_);
  xqt::testing::WriteText(dest_ + "/f.txt", "kept");
  // An existing file is skipped without an error, and the remaining entries are still extracted.
  EXPECT_EQ(Unzip(dir_.File("in.zip"), false), 0);
  EXPECT_EQ(xqt::testing::ReadFile(dest_ + "/f.txt"), "kept");
  EXPECT_EQ(xqt::testing::ReadFile(dest_ + "/new.txt"), "new");
  EXPECT_EQ(Unzip(dir_.File("in.zip"), true), 0);
  EXPECT_EQ(xqt::testing::ReadFile(dest_ + "/f.txt"), "from the archive");
}

TEST_F(FileUnzipperTest, MissingOrEmptyArchivesFail) {
  EXPECT_EQ(Unzip(dir_.File("missing.zip")), 1);
  MakeArchive("[]");
  // A well-formed archive without entries counts as a failure, like a missing file or one that is
  // no archive.
  EXPECT_EQ(Unzip(dir_.File("in.zip")), 1);
  xqt::testing::WriteText(dir_.File("in.zip"), "not a zip archive at all");
  EXPECT_EQ(Unzip(dir_.File("in.zip")), 1);
}

TEST_F(FileUnzipperTest, StoppedBeforeItsRunItCallsNothing) {
  MakeArchive("[('a', 'a')]");
  auto request = std::make_unique<FileUnzipper::Request>();
  request->zip_path = dir_.File("in.zip");
  request->dest_dir = dest_;
  bool called = false;
  auto unzipper = CreateFileUnzipper(
      std::move(request), io_, [&](FileUnzipper*, FileUnzipper::Response*) { called = true; });
  EXPECT_TRUE(unzipper->Start());
  unzipper->Stop();
  // A stopped job cannot be started again.
  EXPECT_FALSE(unzipper->Start());
  // There is no response to wait for, so the looper is drained to let a stray callback show
  // itself.
  DrainIo();
  DrainIo();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace base::file
