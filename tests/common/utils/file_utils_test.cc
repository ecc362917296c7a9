/*
 * Checks path helpers on plain text in Unix and Windows style, and file helpers on real files in
 * scratch directories. A disk test creates a TempDir, fills it with WriteBytes or a stream, calls
 * a helper and then confirms the effect by another route, such as ::stat, ReadFile or IsFileExist.
 * The helpers report in different ways, some with a bool, some with 0 or a negative libuv code,
 * some with a byte count, so each check follows its own convention. Output arguments are preset to
 * odd values to show whether a failed call leaves them alone. The working directory and descriptor
 * 0 belong to the whole process, so the tests that change them put them back.
 */
#include "xqt/utils/file_utils.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/utils/fs_request.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace util::file;

TEST(FileUtilsTest, PathText) {
  // The separator follows the directory text, not the platform: "C:\\logs" holds a backslash and
  // gets one, "logs" holds none and gets a slash. A trailing separator is not doubled, and an
  // empty directory adds nothing, since a slash there would turn the name into a path from the
  // root.
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  } cases[] = {
      {"", "a.log", "a.log"},
      {"/var/log", "a.log", "/var/log/a.log"},
      {"/var/log/", "a.log", "/var/log/a.log"},
      {"C:\\logs", "a.log", "C:\\logs\\a.log"},
      {"C:\\logs\\", "a.log", "C:\\logs\\a.log"},
      {"logs", "a.log", "logs/a.log"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeFilePath(c.dir, c.name), c.path) << c.dir;

  std::string full;
  EXPECT_TRUE(GetFileFullName("/src/common/timer.cc", full));
  EXPECT_EQ(full, "timer.cc");
  EXPECT_TRUE(GetFileFullName("d:\\build\\src\\log.", full));
  EXPECT_EQ(full, "log");  // a trailing dot is lost
  EXPECT_TRUE(GetFileFullName("/x/Makefile", full));
  EXPECT_EQ(full, "Makefile");
  // The text must hold a separator. Without one the call returns false and leaves the output as it
  // was, so a caller has to check the result before using it.
  full = "untouched";
  EXPECT_FALSE(GetFileFullName("timer.cc", full));
  EXPECT_EQ(full, "untouched");

  // Only the last dot splits name and extension, so "archive.tar.gz" gives "archive.tar" and "gz".
  // The directory keeps its trailing slash, and neither name nor extension carries the dot.
  std::string dir, name, ext = "kept";
  EXPECT_TRUE(ParseFullPath("/a/b/archive.tar.gz", dir, name, ext));
  EXPECT_EQ(dir, "/a/b/");
  EXPECT_EQ(name, "archive.tar");
  EXPECT_EQ(ext, "gz");
}

TEST(FileUtilsTest, ExistenceAndModifyTime) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("f.txt");
  EXPECT_FALSE(IsFileExist(path));
  // 77 is a marker: it must survive the failed call, which shows that the output is written on
  // success only.
  uint64_t seconds = 77;
  EXPECT_EQ(GetFileModifyTimeAsSeconds(path, seconds), UV_ENOENT);
  EXPECT_EQ(seconds, 77u);
  std::ofstream(path) << "x";
  EXPECT_TRUE(IsFileExist(path));
  EXPECT_TRUE(IsFileExist(temp.path()));
  EXPECT_EQ(GetFileModifyTimeAsSeconds(path, seconds), 0);
  // Counted in seconds since 1970, this bound lies in 2020, so a file written just now must be
  // later.
  EXPECT_GT(seconds, 1600000000u);
}

// Binary mode keeps every byte as given, and an empty vector leaves an empty file. The stream
// closes on return, so the caller can read the file at once.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(FileUtilsTest, ParentDirAndExtensions) {
  // Trailing separators are dropped before the last part is cut off, so "/var/log//" gives "/var"
  // and not "/var/log". Either kind of separator counts, also mixed in one path. An entry directly
  // below the root gives an empty text, not the root itself.
  struct Case {
    const char* path;
    const char* parent;
  } parents[] = {
      {"D:\\a\\b.txt", "D:\\a"},
      {"D:\\a\\b\\", "D:\\a"},
      {"/var/log//", "/var"},
      {"name", ""},
      {"\\x", ""},
      {"/x", ""},
      {"", ""},
      {"a/b\\c", "a/b"},
  };
  for (const Case& c : parents)
    EXPECT_EQ(GetParentDir(c.path), c.parent) << c.path;

  // Empty text stays empty; adding a separator would make it name the root.
  EXPECT_EQ(EnsureDirPathWithSlash(""), "");
  EXPECT_EQ(EnsureDirPathWithSlash("/a/"), "/a/");
  EXPECT_EQ(EnsureDirPathWithSlash("D:\\a"), "D:\\a\\");

  EXPECT_EQ(GetFileExtName("D:\\ver1.2\\file"), "2\\file");  // the last dot anywhere
  EXPECT_EQ(GetFileExtName("name."), "");
  EXPECT_EQ(GetFileExtName("noext"), "");
  // The extension is compared without regard to case but as a whole, so "mp4x" does not pass for
  // "mp4".
  EXPECT_TRUE(IsVideoFile("a.MP4"));
  EXPECT_TRUE(IsVideoFile("/v/b.Mov"));
  EXPECT_FALSE(IsVideoFile("c.mp4x"));

  // A last part without a dot becomes the name in full and leaves ext untouched, although the call
  // succeeds. A caller that reuses the variable would see the old extension.
  std::string dir = "d", name = "n", ext = "kept";
  EXPECT_TRUE(ParseFullPath("D:\\d\\README", dir, name, ext));
  EXPECT_EQ(dir, "D:\\d\\");
  EXPECT_EQ(name, "README");
  EXPECT_EQ(ext, "kept");
  EXPECT_FALSE(ParseFullPath("README", dir, name, ext));
}

TEST(FileUtilsTest, ChildDirPath) {
  // The result always ends in one separator, in the style of the parent, whether or not the parts
  // already brought their own.
  EXPECT_EQ(MakeChildDirPath("/a", "b"), "/a/b/");
  EXPECT_EQ(MakeChildDirPath("C:\\a", "b"), "C:\\a\\b\\");
  EXPECT_EQ(MakeChildDirPath("a/", "b/"), "a/b/");
  xqt::testing::LogCapture capture;
  // Either argument being empty gives an empty path and one log line, so the two calls make two
  // lines.
  EXPECT_EQ(MakeChildDirPath("/a", ""), "");
  EXPECT_EQ(MakeChildDirPath("", "b"), "");
  EXPECT_EQ(xqt::testing::LogLinesContaining(capture, "parent_dir or path is empty!").size(), 2u);
  EXPECT_EQ(xqt::testing::LogLines(capture).front(), "1 parent_dir or path is empty!");
}

TEST(FileUtilsTest, TestsAndAttributes) {
  xqt::testing::TempDir temp;
  std::string file = temp.File("f.bin");
  std::string empty = temp.File("empty");
  WriteBytes(file, {1, 2, 3});
  WriteBytes(empty, {});

  EXPECT_TRUE(IsDirectory(temp.path()));
  EXPECT_FALSE(IsDirectory(file));  // a regular file has other mode bits set
  EXPECT_FALSE(IsDirectory(temp.File("missing")));
  // Valid means present and not empty: a file of zero bytes gives 0, the same as a missing one.
  EXPECT_EQ(IsFileValid(file), 1);
  EXPECT_EQ(IsFileValid(empty), 0);
  EXPECT_EQ(IsFileValid(temp.File("missing")), 0);

  uint64_t size = 99;
  EXPECT_EQ(GetFileLength(file, size), 0);
  EXPECT_EQ(size, 3u);
  size = 99;
  EXPECT_EQ(GetAppResFileLength(temp.File("missing"), size), UV_ENOENT);
  EXPECT_EQ(size, 99u);

  EXPECT_TRUE(AccessFile(file, F_OK));
  // Asked before the mode changes below, since 0400 takes the write right from an ordinary owner.
  EXPECT_TRUE(AccessFile(file, R_OK | W_OK));
  EXPECT_TRUE(ChmodFile(file, 0400));
  struct stat info;
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask strips the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0400u);
  EXPECT_FALSE(ChmodFile(temp.File("missing"), 0600));
}

TEST(FileUtilsTest, ModifyTimesAre64Bit) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("future");
  WriteBytes(path, {1});
  // A time past 2106 does not fit 32 bits.
  const int64_t late = (int64_t{1} << 32) + 1000;
  // The second entry is the modification time. The value is 4294967296 + 1000, so a result cut to
  // 32 bits would come back as 1000.
  struct timespec times[2] = {{late, 0}, {late, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  uint64_t seconds = 0;
  EXPECT_EQ(GetFileModifyTimeAsSeconds(path, seconds), 0);
  EXPECT_EQ(seconds, static_cast<uint64_t>(late));
}

TEST(FileUtilsTest, DescriptorsAndFileOperations) {
  xqt::testing::TempDir temp;
  std::string a = temp.File("a");
  std::string b = temp.File("b");
  EXPECT_EQ(CloseFile(-5), -1);

  int fd = OpenFile(a, UV_FS_O_RDWR | UV_FS_O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Truncating also lengthens: the new file is empty and grows to 10 bytes. The length is then
  // read through the descriptor, not the path.
  EXPECT_EQ(TruncateFile(fd, 10), 0);
  uint64_t size = 0;
  EXPECT_EQ(GetFileLength(fd, size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(CloseFile(fd), 0);
  EXPECT_LT(OpenFile(temp.File("none/x"), UV_FS_O_RDONLY, 0), 0);

  WriteBytes(b, {'b', 'b'});
  // The destination comes first, the source second. File a held 10 bytes, so reading back just
  // "bb" shows that the old content is replaced and not merely overwritten at the start.
  EXPECT_TRUE(FileCopy(a, b));  // b onto a
  EXPECT_EQ(xqt::testing::ReadFile(a), "bb");
  EXPECT_TRUE(CopyAppResFile(temp.File("c"), b));
  EXPECT_FALSE(FileCopy(temp.File("d"), temp.File("missing")));

  EXPECT_EQ(RenameFile(temp.File("c"), temp.File("e")), 0);
  EXPECT_FALSE(IsFileExist(temp.File("c")));
  EXPECT_EQ(RemoveFile(temp.File("e")), 0);
  EXPECT_EQ(RemoveFile(temp.File("e")), UV_ENOENT);

  EXPECT_TRUE(MakeDir(temp.File("dir")));
  // An existing directory makes the call fail; EnsureDirExist is the helper that accepts one.
  EXPECT_FALSE(MakeDir(temp.File("dir")));
  // The target comes first, the link second. IsDirectory follows the link, so a link to a
  // directory counts as one.
  EXPECT_EQ(SymLink(temp.File("dir"), temp.File("link")), 0);
  EXPECT_TRUE(IsDirectory(temp.File("link")));
  EXPECT_EQ(RemoveEmptyDir(temp.File("dir")), 0);
  EXPECT_EQ(RemoveEmptyDir(temp.File("dir")), UV_ENOENT);
}

TEST(FileUtilsTest, ReadFileContent) {
  xqt::testing::TempDir temp;
  std::string six = temp.File("six");
  WriteBytes(six, {'0', '1', '2', '3', '4', '5'});
  WriteBytes(temp.File("empty"), {});

  // The buffer's size sets how much may be read, and the buffer is not shrunk to fit. From offset
  // 4 of six bytes two arrive and the other eight stay 'x', so the return value, not the size,
  // tells how much is valid.
  std::vector<uint8_t> buffer(10, 'x');
  EXPECT_EQ(ReadFileContent(six, 4, buffer), 2);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "45xxxxxxxx");
  EXPECT_EQ(ReadAppResFileContent(six, 0, buffer), 6);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "012345xxxx");
  EXPECT_EQ(ReadFileContent(six, 6, buffer), -1);  // nothing past the end

  // Reading nothing counts as failure: an empty buffer, an empty file, an offset at the end and a
  // missing file all give -1, so the result does not tell the end of a file from an error.
  std::vector<uint8_t> none;
  EXPECT_EQ(ReadFileContent(six, 0, none), -1);
  EXPECT_EQ(ReadFileContent(temp.File("empty"), 0, buffer), -1);
  EXPECT_EQ(ReadFileContent(temp.File("missing"), 0, buffer), -1);
  EXPECT_EQ(ReadFileContent(six, -1, buffer), -1);
}

TEST(FileUtilsTest, ImageTypesByFirstBytes) {
  xqt::testing::TempDir temp;
  // Eight bytes are needed before a type is recognised: the PNG start cut to seven is unknown.
  // Some starts differ only further on, as with 0, 0, 2, 0, where a following 1 makes a cursor and
  // zeros make a TGA.
  struct Case {
    std::vector<uint8_t> head;
    ImageFormat format;
  } cases[] = {
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, kImageFormatPng},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0}, kImageFormatJpeg},
      {{'G', 'I', 'F', '8', '9', 'a', 0, 0}, kImageFormatGif},
      {{'B', 'M', 1, 2, 3, 4, 5, 6}, kImageFormatBmp},
      {{'I', 'I', 0x2A, 0, 8, 0, 0, 0}, kImageFormatTiff},  // "4949" sorts first
      {{'M', 'M', 0, 0x2A, 0, 0, 0, 8}, kImageFormatTiff},
      {{0, 0, 1, 0, 1, 0, 0x20, 0x20}, kImageFormatIcon},
      {{0, 0, 2, 0, 1, 0, 0x20, 0x20}, kImageFormatCursor},
      {{0, 0, 2, 0, 0, 0, 0, 0}, kImageFormatTga},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0}, kImageFormatRiff},
      {{'S', 'H', 'A', 'R', 'P', 'P', 0, 0}, kImageFormatSharpp},
      {{0x0A, 5, 1, 8, 0, 0, 0, 0}, kImageFormatPcx},
      {{'%', 'P', 'D', 'F', '-', '1', '.', '4'}, kImageFormatUnknown},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, kImageFormatUnknown},  // 7 bytes
  };
  int n = 0;
  for (const Case& c : cases) {
    // The names carry no extension, so the type can come from the content alone.
    std::string path = temp.File("img" + std::to_string(n++));
    WriteBytes(path, c.head);
    EXPECT_EQ(GetImageFileType(path), c.format) << path;
    EXPECT_EQ(IsImageFile(path), c.format != kImageFormatUnknown) << path;
  }
}

TEST(FileUtilsTest, EnsureDirExistCreatesMissingAncestors) {
  xqt::testing::TempDir temp;
  std::string deep = temp.File("a/b/c");
  // None of the three levels exists yet. The call returns nothing, so success has to be read from
  // the disk.
  EnsureDirExist(deep);
  EXPECT_TRUE(IsDirectory(deep));
  EnsureDirExist(deep + "/");  // existing: fine
  EXPECT_TRUE(IsDirectory(deep));

  // A name without separators has no parent text and is not created.
  char cwd[4096];
  // Saved before the change because the working directory belongs to the whole process. Moving
  // into the scratch directory makes a stray "bare" land where the check below would find it.
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(::chdir(temp.path().c_str()), 0);
  EnsureDirExist("bare");
  EXPECT_FALSE(IsFileExist(temp.File("bare")));
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(FileUtilsTest, CreationProbesNeverTouchExistingFiles) {
  xqt::testing::TempDir temp;
  std::string existing = temp.File("keep.db");
  WriteBytes(existing, {'d', 'a', 't', 'a'});
  EXPECT_TRUE(CanCreateFile(existing));
  EXPECT_EQ(xqt::testing::ReadFile(existing), "data");

  // The missing parents are created for the probe and stay behind; just the probe file is removed.
  std::string fresh = temp.File("sub/dir/new.db");
  EXPECT_TRUE(CanCreateFile(fresh));
  EXPECT_FALSE(IsFileExist(fresh));  // probed and removed
  EXPECT_TRUE(IsDirectory(temp.File("sub/dir")));

  EXPECT_TRUE(HasWritePermission(temp.File("w")));
  EXPECT_TRUE(IsDirectory(temp.File("w")));
  std::vector<std::string> left;
  // Lists what is left in the directory, to show that the write probe cleaned up after itself.
  EnumDir(temp.File("w"), [&](const std::string& path, bool, bool&) { left.push_back(path); });
  EXPECT_TRUE(left.empty());

  // An existing directory is no file that can be created.
  EXPECT_FALSE(CanCreateFile(temp.File("w")));
}

TEST(FileUtilsTest, DescriptorZeroCountsAsOpen) {
  xqt::testing::TempDir temp;
  // With standard input closed the probe's open returns descriptor 0.
  int saved = ::dup(0);
  // Without a saved copy standard input could not be restored, so the test stops here before
  // closing it.
  ASSERT_GE(saved, 0);
  ::close(0);
  // An open takes the lowest free descriptor, 0 here; a check for a value above 0 would report a
  // failure and could leave the probe file behind.
  bool can = CanCreateFile(temp.File("zero"));
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_TRUE(can);
  EXPECT_FALSE(IsFileExist(temp.File("zero")));
}

TEST(FileUtilsTest, EnumDirListsOneLevel) {
  xqt::testing::TempDir temp;
  WriteBytes(temp.File("f1"), {1});
  ASSERT_TRUE(MakeDir(temp.File("d1")));
  WriteBytes(temp.File("d1/inner"), {1});
  ASSERT_EQ(SymLink(temp.File("f1"), temp.File("l1")), 0);

  std::vector<std::string> seen;
  // The callback gets the full path, so the directory and one slash are cut off. go_on arrives as
  // true, and the callback clears it to stop.
  EnumAppResDir(temp.path(), [&](const std::string& path, bool is_file, bool& go_on) {
    EXPECT_TRUE(go_on);
    seen.push_back(path.substr(temp.path().size() + 1) + (is_file ? ":file" : ":other"));
  });
  // Directory order is not fixed, hence the sort. The link counts as "other" although it points to
  // a file, and d1/inner is absent because the listing does not descend.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"d1:other", "f1:file", "l1:other"}));

  int calls = 0;
  EnumDir(temp.path(), [&](const std::string&, bool, bool& go_on) {
    ++calls;
    go_on = false;
  });
  // Three entries exist, but clearing go_on ends the listing after the first. The missing
  // directory below brings no call, so the count stays at 1.
  EXPECT_EQ(calls, 1);
  EnumDir(temp.File("missing"), [&](const std::string&, bool, bool&) { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(FileUtilsTest, UnknownEntryTypesAreResolvedWithoutFollowingLinks) {
  xqt::testing::TempDir temp;
  WriteBytes(temp.File("f"), {1});
  ASSERT_TRUE(MakeDir(temp.File("d")));
  ASSERT_EQ(SymLink(temp.File("d"), temp.File("l")), 0);
  using internal::ResolveEntryType;
  EXPECT_EQ(ResolveEntryType(temp.File("f"), UV_DIRENT_UNKNOWN), UV_DIRENT_FILE);
  EXPECT_EQ(ResolveEntryType(temp.File("d"), UV_DIRENT_UNKNOWN), UV_DIRENT_DIR);
  // The link leads to a directory. Following it would answer UV_DIRENT_DIR, and a recursive walk
  // would then enter the target.
  EXPECT_EQ(ResolveEntryType(temp.File("l"), UV_DIRENT_UNKNOWN), UV_DIRENT_LINK);
  EXPECT_EQ(ResolveEntryType(temp.File("gone"), UV_DIRENT_UNKNOWN), UV_DIRENT_UNKNOWN);
  EXPECT_EQ(ResolveEntryType(temp.File("f"), UV_DIRENT_DIR), UV_DIRENT_DIR);  // known: kept
}

TEST(FileUtilsTest, RemoveDirRemovesTheTreeButNotLinkTargets) {
  xqt::testing::TempDir temp;
  xqt::testing::TempDir outside;
  WriteBytes(outside.File("precious"), {1});
  std::string root = temp.File("root");
  // Deep enough that each level is its own walk.
  std::string path = root;
  for (int i = 0; i < 200; ++i)
    path += "/d";
  EnsureDirExist(path);
  ASSERT_TRUE(IsDirectory(path));
  WriteBytes(path + "/leaf", {1});
  WriteBytes(root + "/top", {1});
  // Following this link while removing would delete the file in the other scratch directory.
  ASSERT_EQ(SymLink(outside.path(), root + "/link"), 0);

  std::vector<std::string> dirs;
  // Directories are reported with a trailing slash, which the filter uses to pick them out. There
  // are 200 levels named "d"; reporting the root too, or entering the link, would make the count
  // larger.
  RemoveDir(root, [&](const std::string& p, bool is_file, bool&) {
    if (!is_file && p.back() == '/')
      dirs.push_back(p);
  });
  EXPECT_FALSE(IsFileExist(root));
  EXPECT_EQ(dirs.size(), 200u);  // the link is no directory entry to descend
  EXPECT_TRUE(IsFileExist(outside.File("precious")));
}

TEST(FileUtilsTest, RemoveDirStopsOnlyTheDirectoryBeingListed) {
  xqt::testing::TempDir temp;
  std::string root = temp.File("root");
  EnsureDirExist(root + "/sub");
  WriteBytes(root + "/sub/a", {1});
  WriteBytes(root + "/sub/b", {1});

  // A stop on the first entry of the top directory removes nothing there.
  RemoveDir(root, [](const std::string&, bool, bool& go_on) { go_on = false; });
  EXPECT_TRUE(IsFileExist(root + "/sub/a"));
  EXPECT_TRUE(IsFileExist(root + "/sub/b"));

  // A stop inside sub leaves sub (and so root) but the walk of root goes on.
  WriteBytes(root + "/c", {1});
  // Matches entries such as "/sub/a" but not "/sub/" itself, so the stop falls in the listing of
  // sub and not in that of root.
  RemoveDir(root, [](const std::string& p, bool, bool& go_on) {
    if (p.find("/sub/") != std::string::npos && p.back() != '/')
      go_on = false;
  });
  // A directory that still holds entries cannot be removed, so sub stays and keeps root. File c
  // goes whether it is listed before or after sub.
  EXPECT_TRUE(IsDirectory(root + "/sub"));
  EXPECT_FALSE(IsFileExist(root + "/c"));
  EXPECT_TRUE(IsDirectory(root));
}

TEST(FileUtilsTest, StreamsAndHomeDir) {
  xqt::testing::TempDir temp;
  std::string path = temp.File("s.txt");
  {
    // The inner block closes the stream, so the text is on disk before it is read back.
    std::ofstream out = CreateOfStream(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good());
    out << "line";
  }
  std::ifstream in = CreateIfStream(path, std::ios::binary);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "line");
  // A missing file gives a stream in the failed state, so callers must test the stream before
  // reading.
  EXPECT_TRUE(CreateIfStream(temp.File("missing"), std::ios::binary).fail());

  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(GetHomeDir(), "/home/someone");
  // 401 characters must come back uncut, so a short fixed buffer for the path would fail here.
  std::string long_home = "/" + std::string(400, 'h');
  setenv("HOME", long_home.c_str(), 1);
  EXPECT_EQ(GetHomeDir(), long_home);
}

}  // namespace
