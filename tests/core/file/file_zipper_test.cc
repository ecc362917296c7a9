/*
 * Zips files and trees from a temporary directory and mostly reads the archive back with Python's
 * zipfile, unzip and bsdtar, so that the format is judged by independent readers. Zip() builds the
 * request, starts the job on io_ and returns the zipper, which the caller must keep, because
 * dropping it cancels the job. The completion callback fills a Result and opens its latch last, so
 * a test waits for done before reading the other fields. For a stopped or dropped job the tests
 * check that the latch stays shut and that no archive remains.
 */
#include "xqt/file/file_zipper.h"

#include <gtest/gtest.h>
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

namespace base::file {
namespace {

using xqt::testing::FileJobTest;
using xqt::testing::Latch;
using xqt::testing::TreeOf;

// Lists an archive with Python's zipfile: one line per entry, "name|utf8
// flag|made-by system", then "comment:" + the global comment.
constexpr char kListArchive[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] if len(sys.argv) > 1 else 'out.zip') as z:
    for i in z.infolist():
        print('%s|%d|%d' % (i.filename, (i.flag_bits >> 11) & 1, i.create_system))
    print('comment:' + z.comment.decode())
)";

class FileZipperTest : public FileJobTest {
 protected:
  // The callback holds a reference to this, so declare it before the zipper. The error starts at
  // -1, which differs from both outcomes the tests expect, 0 and 1.
  struct Result {
    Latch done{1};
    int error = -1;
    std::string message;
    bool had_zipper = false;
  };

  std::unique_ptr<FileZipper> Zip(std::vector<std::string> inputs,
                                  Result& result,
                                  bool continue_on_error = false) {
    auto request = std::make_unique<FileZipper::Request>();
    request->zip_path = dir_.File("out.zip");
    request->inputs = std::move(inputs);
    request->continue_on_error = continue_on_error;
    auto zipper = CreateFileZipper(std::move(request), io_,
                                   [&result](FileZipper* self, FileZipper::Response* response) {
                                     result.had_zipper = self != nullptr;
                                     result.error = response->error;
                                     result.message = response->message;
                                     // Must stay last: it releases the test thread, which then
                                     // reads the fields set above without a lock.
                                     result.done.CountDown();
                                   });
    EXPECT_TRUE(zipper->Start());
    return zipper;
  }
};

TEST_F(FileZipperTest, InfoZipAndBsdtarExtractWhatWasZippedByteForByte) {
  // Each macro leaves the program's path in a variable of the given name, which the RunProgram
  // calls below use.
  XQT_REQUIRE_PROGRAM(unzip, "unzip");
  XQT_REQUIRE_PROGRAM(bsdtar, "bsdtar");
  // Random bytes hardly compress, so this entry stays large in the archive too.
  const std::string big = xqt::testing::RandomBytes(300000);
  MakeFile("tree/a.txt", "alpha");
  MakeFile("tree/sub/b.bin", big);
  MakeFile("tree/sub/deep/c.txt", "");
  MakeFile("tree/文件.txt", "utf-8 name");
  std::filesystem::create_directories(dir_.File("tree/empty"));
  MakeFile("single.txt", "single");
  Result result;
  // The directory comes first in the list, the file is zipped first.
  auto zipper = Zip({dir_.File("tree"), dir_.File("single.txt")}, result);
  ASSERT_TRUE(result.done.Wait());
  ASSERT_EQ(result.error, 0);
  // On success the message is the path of the archive; after a failure it is empty.
  EXPECT_EQ(result.message, dir_.File("out.zip"));
  EXPECT_TRUE(result.had_zipper);

  // "/" separators, the UTF-8 flag on the name beyond ASCII only, files of
  // the directory before those of its subdirectories, and the comment.
  std::string listing = RunPython(kListArchive);
  // In a line such as "single.txt|0|3", 0 is the UTF-8 flag, bit 11 of the entry's flags, and 3 is
  // the ZIP code for Unix as the creating system.
  EXPECT_EQ(listing.substr(0, listing.find('\n')), "single.txt|0|3");
  EXPECT_NE(listing.find("tree/文件.txt|1|3\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("tree/sub/deep/c.txt|0|3\n"), std::string::npos) << listing;
  // The listing follows archive order, so comparing where the two names are found compares the
  // order of their entries.
  EXPECT_LT(listing.find("tree/a.txt"), listing.find("tree/sub/b.bin"));
  // A directory without files gets no entry, so it is absent from the expected map below as well.
  EXPECT_EQ(listing.find("empty"), std::string::npos);
  EXPECT_NE(listing.find("comment:zip by xqt\n"), std::string::npos);

  const std::map<std::string, std::string> expected = {{"single.txt", "single"},
                                                       {"tree/a.txt", "alpha"},
                                                       {"tree/sub/b.bin", big},
                                                       {"tree/sub/deep/c.txt", ""},
                                                       {"tree/文件.txt", "utf-8 name"}};
  std::filesystem::create_directories(dir_.File("by-unzip"));
  std::filesystem::create_directories(dir_.File("by-bsdtar"));
  EXPECT_EQ(
      xqt::testing::RunProgram({unzip, "-q", dir_.File("out.zip"), "-d", dir_.File("by-unzip")}),
      0);
  EXPECT_EQ(
      xqt::testing::RunProgram({bsdtar, "-xf", dir_.File("out.zip"), "-C", dir_.File("by-bsdtar")}),
      0);
  EXPECT_EQ(TreeOf(dir_.File("by-unzip")), expected);
  EXPECT_EQ(TreeOf(dir_.File("by-bsdtar")), expected);
  // The -t option makes unzip check each entry against its stored CRC without extracting it.
  EXPECT_EQ(xqt::testing::RunProgram({unzip, "-tq", dir_.File("out.zip")}), 0);
}

TEST_F(FileZipperTest, TheWalkDoesNotFollowLinks) {
  MakeFile("tree/a.txt", "a");
  // A directory of its own keeps the targets out of the zipped tree, so they could get into the
  // archive only through the links.
  xqt::testing::TempDir outside;
  xqt::testing::WriteText(outside.File("secret"), "outside");
  // A cycle back to the top, and links to a file and a directory outside.
  ASSERT_EQ(::symlink(".", dir_.File("tree/loop").c_str()), 0);
  ASSERT_EQ(::symlink(outside.File("secret").c_str(), dir_.File("tree/secret").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir_.File("tree/out").c_str()), 0);
  Result result;
  auto zipper = Zip({dir_.File("tree")}, result);
  ASSERT_TRUE(result.done.Wait());
  EXPECT_EQ(result.error, 0);
  // Comparing the whole listing also shows that the links are left out altogether: they are
  // neither followed nor stored as entries.
  EXPECT_EQ(RunPython(kListArchive), "tree/a.txt|0|3\ncomment:zip by xqt\n");
}

TEST_F(FileZipperTest, NoInputsGiveAnEmptyArchiveWithTheComment) {
  Result result;
  auto zipper = Zip({}, result);
  ASSERT_TRUE(result.done.Wait());
  EXPECT_EQ(result.error, 0);
  // Python can open the result, so even without entries a complete archive is written, not an
  // empty file.
  EXPECT_EQ(RunPython(kListArchive), "comment:zip by xqt\n");
}

TEST_F(FileZipperTest, AMissingInputFailsOrIsNotedInItsEntry) {
  MakeFile("there.txt", "there");
  {
    Result result;
    auto zipper = Zip({dir_.File("there.txt"), dir_.File("missing.txt")}, result);
    ASSERT_TRUE(result.done.Wait());
    // Without continue_on_error the job fails, yet the missing file already has its entry by then,
    // as the listing below shows.
    EXPECT_EQ(result.error, 1);
    EXPECT_EQ(result.message, "");
    // What was written stays, closed with its comment.
    EXPECT_EQ(RunPython(kListArchive), "there.txt|0|3\nmissing.txt|0|3\ncomment:zip by xqt\n");
  }
  Result result;
  // The missing file comes first this time, so the job has to get past it to reach there.txt.
  auto zipper = Zip({dir_.File("missing.txt"), dir_.File("there.txt")}, result, true);
  ASSERT_TRUE(result.done.Wait());
  EXPECT_EQ(result.error, 0);
  // repr() prints the line break as the characters \r\n, so the expected text needs doubled
  // backslashes. The entry's content is the error message itself.
  EXPECT_EQ(RunPython("import zipfile\n"
                      "print(repr(zipfile.ZipFile('out.zip').read('missing.txt').decode()))\n"),
            "'\\r\\n ====> Read File Error:ENOENT(no such file or directory)'\n");
}

TEST_F(FileZipperTest, StoppedOrDroppedItCallsNothingAndCannotStartAgain) {
  MakeFile("a.txt", xqt::testing::RandomBytes(1 << 20));
  // Both values must give the same result here, since there is no output yet that could be
  // removed.
  for (bool remove_output : {false, true}) {
    SCOPED_TRACE(remove_output);
    Result result;
    auto zipper = Zip({dir_.File("a.txt")}, result);
    zipper->Stop(remove_output);
    // The second drain covers a step that was queued while the first one ran.
    DrainIo();
    DrainIo();
    EXPECT_FALSE(result.done.Done());
    EXPECT_FALSE(zipper->Start());
    // A job stopped before its run opened nothing.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.zip")));
  }
  // Declared outside the block so that it outlives the zipper: a late callback would still have a
  // valid place to write to and would show up in done.
  Result result;
  {
    auto zipper = Zip({dir_.File("a.txt")}, result);
    RunOnIo([] {});  // the run has opened the archive
  }
  DrainIo();
  DrainIo();
  EXPECT_FALSE(result.done.Done());
  // The archive was already open in this case, so dropping the zipper has to delete the unfinished
  // file as well.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.zip")));
}

}  // namespace
}  // namespace base::file
