// File tests, file operations and path text.
//
// Paths are UTF-8 text; "\\" and "/" are both separators. Where a function
// adds a separator it uses the kind the path already uses last, else "/".
// File-system calls run synchronously on the calling thread through the
// event loop's file requests and report its error numbers (the UV_E*
// constants, negative errno on Linux). Nothing throws; output parameters are
// written only on success. Every function may be called from any thread.
#ifndef XQT_UTILS_FILE_UTILS_H_
#define XQT_UTILS_FILE_UTILS_H_

#include <cstdint>
#include <fstream>
#include <functional>
#include <ios>
#include <string>
#include <vector>

#include "xqt/export.h"

namespace util::file {

// Image types told apart by their first bytes.
enum ImageFormat {
  kImageFormatUnknown = 0,
  kImageFormatJpeg = 1,
  kImageFormatPng = 2,
  kImageFormatGif = 3,
  kImageFormatSharpp = 4,
  kImageFormatTiffII = 5,  // never returned: "II" matches first
  kImageFormatBmp = 6,
  kImageFormatPcx = 7,
  kImageFormatTiff = 8,
  kImageFormatIff = 9,
  kImageFormatRiff = 10,
  kImageFormatTga = 11,
  kImageFormatTgaRle = 12,
  kImageFormatIcon = 13,
  kImageFormatCursor = 14,
};

// Called once per directory entry: is_file is true only for a regular file;
// setting go_on to false stops the walk.
using DirEntryCallback = std::function<void(const std::string& path, bool is_file, bool& go_on)>;

// --- Tests and attributes -------------------------------------------------

// uv_fs_access of (path, mode); mode is F_OK, or R_OK / W_OK / X_OK or'ed.
XQT_EXPORT bool AccessFile(const std::string& path, int mode);
// uv_fs_chmod of (path, mode).
XQT_EXPORT bool ChmodFile(const std::string& path, int mode);
// True when the path exists (a file or a directory).
XQT_EXPORT bool IsFileExist(const std::string& path);
// True when the path exists and is a directory.
XQT_EXPORT bool IsDirectory(const std::string& path);
// 1 when the path exists and its size is not 0, else 0.
XQT_EXPORT int IsFileValid(const std::string& path);
// The size by path or by descriptor; returns 0 or a negative error.
XQT_EXPORT int GetFileLength(const std::string& path, uint64_t& size);
XQT_EXPORT int GetFileLength(int fd, uint64_t& size);
XQT_EXPORT int GetAppResFileLength(const std::string& path, uint64_t& size);
// The modification time in whole seconds since 1970 UTC, written to `seconds`
// only on success. Returns 0 or a negative error number.
XQT_EXPORT int GetFileModifyTimeAsSeconds(const std::string& path, uint64_t& seconds);

// --- Descriptors ----------------------------------------------------------

// A descriptor (0 or more) or a negative error; flags are UV_FS_O_* values.
XQT_EXPORT int OpenFile(const std::string& path, int flags, int mode);
// -1 for a negative descriptor, else the result of closing it.
XQT_EXPORT int CloseFile(int fd);
XQT_EXPORT int TruncateFile(int fd, int64_t length);

// --- Files and directories ------------------------------------------------

// Creates one directory level with mode 0700.
XQT_EXPORT bool MakeDir(const std::string& path);
// Creates path and every missing ancestor below the first one that exists;
// a path whose parent is empty is not created. Check the result afterwards.
XQT_EXPORT void EnsureDirExist(const std::string& path);
XQT_EXPORT int RemoveEmptyDir(const std::string& path);
XQT_EXPORT int RemoveFile(const std::string& path);
XQT_EXPORT int RenameFile(const std::string& from, const std::string& to);
XQT_EXPORT int SymLink(const std::string& target, const std::string& link);
// Copies `from` onto `to` (the destination comes first), replacing it.
XQT_EXPORT bool FileCopy(const std::string& to, const std::string& from);
XQT_EXPORT bool CopyAppResFile(const std::string& to, const std::string& from);
// Reads up to buffer.size() bytes at offset (the vector is never resized).
// The count read, or -1 for a missing or empty file, an empty buffer, a
// failed read or nothing read; bytes past the count are left as they were.
XQT_EXPORT int ReadFileContent(const std::string& path,
                               int64_t offset,
                               std::vector<uint8_t>& buffer);
XQT_EXPORT int ReadAppResFileContent(const std::string& path,
                                     int64_t offset,
                                     std::vector<uint8_t>& buffer);
// Whether a file can be created at path (creating its parent directories).
// An existing file is never changed or removed: it counts when writable.
XQT_EXPORT bool CanCreateFile(const std::string& path);
// Whether a file can be created in dir (creating dir when missing), probed
// with a new file of a random name that is removed again.
XQT_EXPORT bool HasWritePermission(const std::string& dir);
// Calls back once per entry of dir, in listing order, without descending.
XQT_EXPORT void EnumDir(const std::string& dir, const DirEntryCallback& callback);
XQT_EXPORT void EnumAppResDir(const std::string& dir, const DirEntryCallback& callback);
// Removes dir and everything below it, depth first, calling back for each
// entry before it is removed (directories with a trailing separator). A
// stop ends the walk of the directory being listed only. Links are removed,
// never followed.
XQT_EXPORT void RemoveDir(const std::string& dir, const DirEntryCallback& callback);

// --- Streams and the home directory ---------------------------------------

// Streams on path opened with mode | in (or | out); a failed open gives a
// stream in the fail state.
XQT_EXPORT std::ifstream CreateIfStream(const std::string& path, std::ios_base::openmode mode);
XQT_EXPORT std::ofstream CreateOfStream(const std::string& path, std::ios_base::openmode mode);
// The user's home directory, empty on failure.
XQT_EXPORT std::string GetHomeDir();

// --- Path text (no file-system access) ------------------------------------

// The path without its last component (trailing separators ignored); empty
// when there is no separator or only one at the start.
XQT_EXPORT std::string GetParentDir(const std::string& path);
// `path` unchanged when empty or ending in a separator, else with one added.
XQT_EXPORT std::string EnsureDirPathWithSlash(const std::string& path);
// EnsureDirPathWithSlash(dir) + name; an empty dir gives name alone.
XQT_EXPORT std::string MakeFilePath(const std::string& dir, const std::string& name);
// parent + name as a directory path ending in a separator; empty (and a
// fault logged) when either is empty.
XQT_EXPORT std::string MakeChildDirPath(const std::string& parent, const std::string& name);
// Splits at the last separator: dir keeps it, the file name is split at its
// last "." into name and ext (ext untouched when there is no "."). False,
// outputs untouched, when the path has no separator.
XQT_EXPORT bool ParseFullPath(const std::string& path,
                              std::string& dir,
                              std::string& name,
                              std::string& ext);
// The file name with its extension; false when the path has no separator.
XQT_EXPORT bool GetFileFullName(const std::string& path, std::string& full_name);
// The text after the last "." anywhere in path, or empty.
XQT_EXPORT std::string GetFileExtName(const std::string& path);

// --- File kinds -----------------------------------------------------------

// The image type by the file's first 8 bytes; unknown for shorter files.
XQT_EXPORT ImageFormat GetImageFileType(const std::string& path);
XQT_EXPORT bool IsImageFile(const std::string& path);
// The extension is "mp4" or "mov" in any letter case.
XQT_EXPORT bool IsVideoFile(const std::string& path);

}  // namespace util::file

#endif  // XQT_UTILS_FILE_UTILS_H_
