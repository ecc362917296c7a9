/*
 * Builds a zip archive from files and directory trees, one entry at a time, on the looper's
 * thread. Start posts DoRun, which sorts the inputs and opens the archive; ZipNext then picks each
 * file and ZipFile opens its entry. Small files are read in place by ZipAtOnce, larger ones arrive
 * through OnReadData and OnReadEnd, and both ways meet in WriteChunk and EndEntry. Finish closes
 * the archive and calls the callback, while Stop posts DoStop to abandon the job. A null archive_
 * tells the later steps that there is no job to go on with.
 */
#include "core/file/file_zipper_impl.h"

#include <uv.h>

#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/file/file_job_support.h"
#include "core/file/zip_names.h"
#include "core/threading/looper_checker.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"
#include "xqt/utils/time_utils.h"

namespace base::file {
namespace {

constexpr char kComment[] = "zip by xqt";
// Files up to this size are read at once, on the looper: a reader starts
// on the looper's next turn (a looper's post to itself waits for its
// 10 ms tick), which costs far more than reading them.
constexpr uint64_t kReadAtOnce = 65536;
// Host 3 (Unix) in the upper byte, zip format 2.0 in the lower.
constexpr uLong kVersionMadeByUnix = (3 << 8) | 20;

// The entries of `directory` as the kernel types them (links not followed);
// empty when it cannot be read.
std::vector<std::pair<std::string, uv_dirent_type_t>> ListDirectory(const std::string& directory) {
  // Directory order is kept, and an entry whose type stays unknown is still returned; ZipDirectory
  // skips it.
  std::vector<std::pair<std::string, uv_dirent_type_t>> entries;
  uv_fs_t fs;
  // With a null callback libuv runs the call synchronously. The result is the number of entries or
  // a negative code, so both an empty directory and a failure skip the loop.
  if (uv_fs_scandir(nullptr, &fs, directory.c_str(), 0, nullptr) > 0) {
    uv_dirent_t dirent;
    while (uv_fs_scandir_next(&fs, &dirent) != UV_EOF) {
      uv_dirent_type_t type = dirent.type;
      if (type == UV_DIRENT_UNKNOWN) {
        // Some file systems give no type: ask without following a link.
        uv_fs_t stat;
        std::string path = util::file::MakeFilePath(directory, dirent.name);
        if (uv_fs_lstat(nullptr, &stat, path.c_str(), nullptr) == 0) {
          // The mask leaves the file type alone: octal 0100644 becomes 0100000, which is S_IFREG.
          uint64_t mode = stat.statbuf.st_mode & S_IFMT;
          type = mode == S_IFREG   ? UV_DIRENT_FILE
                 : mode == S_IFDIR ? UV_DIRENT_DIR
                 : mode == S_IFLNK ? UV_DIRENT_LINK
                                   : UV_DIRENT_UNKNOWN;
        }
        uv_fs_req_cleanup(&stat);
      }
      // The name belongs to the scan request, so it is copied into a string before the request
      // moves on or is cleaned up.
      entries.emplace_back(dirent.name, type);
    }
  }
  uv_fs_req_cleanup(&fs);
  return entries;
}

}  // namespace

FileZipperImpl::FileZipperImpl(std::unique_ptr<FileZipper::Request> request,
                               std::shared_ptr<base::threading::Looper> looper,
                               FileZipper::Callback callback,
                               FileZipper* zipper)
    : callback_(std::move(callback)),
      zipper_(zipper),
      request_(std::move(request)),
      looper_(std::move(looper)) {}

// The reader is stopped first because its chunks are written into archive_. After Finish or DoStop
// archive_ is null, so the archive is not closed twice.
FileZipperImpl::~FileZipperImpl() {
  StopReader();
  if (archive_)
    zipClose(archive_, kComment);
}

// False means that Stop came first. When the post is refused the failure goes to the callback on
// the calling thread, before Start returns, and the result is still true.
bool FileZipperImpl::Start() {
  if (!active_.load())
    return false;
  std::weak_ptr<FileZipperImpl> weak = weak_from_this();
  if (looper_->PostRunnable(
          [weak] {
            if (auto self = weak.lock())
              self->DoRun();
          },
          0) != 0) {
    return true;
  }
  XQT_LOG(3) << "file zipper: no looper takes the run for " << request_->zip_path;
  Finish(false);
  return true;
}

void FileZipperImpl::Stop(bool remove_output) {
  // The exchange lets just the first Stop post a task, so its `remove_output` is the one that
  // counts. Clearing the flag here also keeps a run that is still queued from creating the
  // archive.
  if (!active_.exchange(false))
    return;
  auto self = shared_from_this();
  looper_->PostRunnable([self, remove_output] { self->DoStop(remove_output); }, 0);
}

void FileZipperImpl::DoRun() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load())
    return;
  // Directories are set apart because they must be listed before they give names. Everything else
  // counts as a file, and a path that cannot be opened shows up as a read error later.
  for (const std::string& input : request_->inputs)
    (util::file::IsDirectory(input) ? directories_ : inputs_).push_back(input);
  request_->inputs.clear();
  // APPEND_STATUS_CREATE starts a new archive, so a file already at this path is replaced.
  archive_ = zipOpen64(request_->zip_path.c_str(), APPEND_STATUS_CREATE);
  if (!archive_) {
    XQT_LOG(3) << "ZipOpen error:" << request_->zip_path;
    Finish(false);
    return;
  }
  ZipNext();
}

// Takes single files first, then the names listed from the current directory, then the next
// directory. For one file and a directory of two files, it zips the file, lists the directory,
// zips its two files and calls Finish(true).
void FileZipperImpl::ZipNext() {
  // A loop, not a recursion: files zipped at once follow one another here.
  while (archive_) {
    std::string path;
    std::string name;
    if (!inputs_.empty()) {
      path = std::move(inputs_.front());
      inputs_.pop_front();
      if (!util::file::GetFileFullName(path, name)) {
        XQT_LOG(3) << "GetFileFullName error:" << path;
        Finish(false);
        return;
      }
    } else if (!pending_.empty()) {
      name = std::move(pending_.front());
      pending_.pop_front();
      path = util::file::MakeFilePath(base_directory_, name);
    } else if (!directories_.empty()) {
      // Reached only once pending_ is empty, since ZipDirectory overwrites pending_ and
      // base_directory_. A directory without files leaves pending_ empty and so adds no entry.
      std::string directory = std::move(directories_.front());
      directories_.pop_front();
      ZipDirectory(directory);
      continue;
    } else {
      Finish(true);
      return;
    }
    // kFailed is not reported yet, so Finish is called for it; kEnded means that Finish has
    // already been called.
    switch (ZipFile(path, name)) {
      case Step::kReading:
        return;  // OnReadEnd goes on
      case Step::kEnded:
        return;
      case Step::kFailed:
        Finish(false);
        return;
      case Step::kZipped:
        break;
    }
  }
}

FileZipperImpl::Step FileZipperImpl::ZipFile(const std::string& path, const std::string& name) {
  // One status for the time, the size and the mode.
  uv_fs_t stat;
  // When the status fails, the entry gets size 0, mode 0644 and the current time, and the size
  // sends the file to ZipAtOnce.
  const bool stated = uv_fs_stat(nullptr, &stat, path.c_str(), nullptr) == 0;
  const uint64_t size = stated ? stat.statbuf.st_size : 0;
  const uint64_t mode = stated ? stat.statbuf.st_mode & 0777 : 0644;
  uint64_t seconds = stated ? stat.statbuf.st_mtim.tv_sec : 0;
  uv_fs_req_cleanup(&stat);
  if (seconds == 0)
    seconds = util::time::GetTimestamp();
  std::tm time = util::time::MakeTime(seconds);
  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  info.tmz_date.tm_sec = static_cast<uInt>(time.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(time.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(time.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(time.tm_mday);
  // minizip counts months from 0, so a 3 from MakeTime is stored as 2 for March.
  info.tmz_date.tm_mon = static_cast<uInt>(time.tm_mon - 1);
  info.tmz_date.tm_year = static_cast<uInt>(time.tm_year);
  // Made on Unix with the file's permission bits: extractors then take the
  // names as they are (one made on MS-DOS would have them converted from
  // an OEM code page, UTF-8 flag or not) and keep the modes.
  info.external_fa = static_cast<uLong>(S_IFREG | mode) << 16;
  const uLong flags = NeedsUtf8Flag(name) ? kZipUtf8Flag : 0;
  // The negative window size asks for raw deflate data without a zlib header, as zip entries store
  // it.
  int opened = zipOpenNewFileInZip4(archive_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeByUnix, flags);
  if (opened != ZIP_OK) {
    XQT_LOG(3) << "zipOpenNewFileInZip error:" << path;
    return Step::kFailed;
  }
  XQT_LOG(6) << "zipOpenNewFileInZip:" << path;
  // A missing file is read here too: its open fails as the reader's would.
  if (size <= kReadAtOnce)
    return ZipAtOnce(path) ? Step::kZipped : Step::kEnded;
  auto reader_request = std::make_unique<FileReader::Request>();
  reader_request->path = path;
  reader_request->exclusive = request_->exclusive;
  // Replacing the reader from inside its own report is safe: it is stopped,
  // and lives on until that report returns.
  reader_ = CreateFileReader(std::move(reader_request), looper_, this);
  reader_->Start();
  return Step::kReading;
}

// The size seen by ZipFile only chose this path; the loop reads until a read returns 0, so a file
// that has grown since is still taken to its end. True means the entry is closed and ZipNext may
// go on, even after a read error if the request continues on errors.
bool FileZipperImpl::ZipAtOnce(const std::string& path) {
  int fd = OpenFileForJob(path, UV_FS_O_RDONLY, 0, request_->exclusive);
  if (fd < 0) {
    std::string message = ErrorMessage(fd);
    XQT_LOG(3) << "Read file error:" << message << "!" << path;
    return EndEntry(1, message.c_str());
  }
  std::vector<char> buffer(kReadAtOnce);
  int64_t offset = 0;
  std::string message;
  while (true) {
    uv_fs_t read;
    uv_buf_t slice = uv_buf_init(buffer.data(), static_cast<unsigned>(buffer.size()));
    int result = uv_fs_read(nullptr, &read, fd, &slice, 1, offset, nullptr);
    uv_fs_req_cleanup(&read);
    if (result < 0) {
      message = ErrorMessage(result);
      XQT_LOG(3) << "Read file error:" << message << "!" << path;
      break;
    }
    if (result == 0)
      break;
    // Reads are made at an explicit offset, which does not move by itself. A file of 100 bytes
    // takes two reads, at 0 and at 100, the second returning 0.
    offset += result;
    if (!WriteChunk(buffer.data(), static_cast<size_t>(result))) {
      // WriteChunk has already called Finish, so only the descriptor is left to release and the
      // entry must not be touched.
      util::file::CloseFile(fd);
      return false;
    }
  }
  util::file::CloseFile(fd);
  return EndEntry(message.empty() ? 0 : 1, message.c_str());
}

// Walks the tree breadth first, with a queue instead of recursion. Names are cut after the parent
// directory, so they keep the input's own name: with the parent /a, the file /a/b/c.txt becomes
// b/c.txt, and ZipNext joins it to base_directory_ again to open it.
void FileZipperImpl::ZipDirectory(const std::string& directory) {
  std::deque<std::string> queue{directory};
  std::string base = util::file::GetParentDir(directory);
  std::string prefix = util::file::EnsureDirPathWithSlash(base);
  std::deque<std::string> found;
  while (!queue.empty()) {
    std::string current = std::move(queue.front());
    queue.pop_front();
    for (auto& [name, type] : ListDirectory(current)) {
      std::string path = util::file::MakeFilePath(current, name);
      if (type == UV_DIRENT_FILE) {
        if (path.compare(0, prefix.size(), prefix) == 0)
          found.push_back(path.substr(prefix.size()));
      } else if (type == UV_DIRENT_DIR) {
        queue.push_back(path);
      } else {
        // Links are not followed: one to an ancestor would never end.
        XQT_LOG(6) << "zip skips " << path;
      }
    }
  }
  base_directory_ = std::move(base);
  pending_ = std::move(found);
}

void FileZipperImpl::OnReadStart(FileReader*, int64_t size) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (size > 1024)
    XQT_LOG(6) << "file_size is " << size / 1024 << " kb.";
  else
    XQT_LOG(6) << "file_size is " << size << " b.";
}

void FileZipperImpl::OnReadData(FileReader*, const char* data, size_t length) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (archive_)
    WriteChunk(data, length);
}

// This is where ZipNext's loop resumes after it returned for kReading.
void FileZipperImpl::OnReadEnd(FileReader*, int result, const char* message) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (archive_ && EndEntry(result, message))
    ZipNext();
}

// With continue_on_error the error text is written into the entry in place of the lost chunk, and
// the job goes on.
bool FileZipperImpl::WriteChunk(const char* data, size_t length) {
  int result = zipWriteInFileInZip(archive_, data, static_cast<unsigned>(length));
  if (result == ZIP_OK)
    return true;
  std::string text = "zipWriteInFileInZip error(" + std::to_string(result) + ")";
  XQT_LOG(3) << text;
  if (request_->continue_on_error) {
    zipWriteInFileInZip(archive_, text.data(), static_cast<unsigned>(text.size()));
    return true;
  }
  Finish(false);
  return false;
}

// Closes the entry whatever the result, before Finish can close the archive. Result 0 returns
// true; result 1 adds the error text after the data read so far, then returns true with
// continue_on_error, or ends the job and returns false without it.
bool FileZipperImpl::EndEntry(int result, const char* message) {
  if (result == 1) {
    std::string text = std::string("\r\n ====> Read File Error:") + (message ? message : "");
    zipWriteInFileInZip(archive_, text.data(), static_cast<unsigned>(text.size()));
  }
  zipCloseFileInZip(archive_);
  if (result != 0 && !request_->continue_on_error) {
    Finish(false);
    return false;
  }
  return true;
}

// The reader object is kept, since this can run from inside one of its own reports.
void FileZipperImpl::StopReader() {
  if (reader_)
    reader_->Stop();
}

void FileZipperImpl::CloseArchive() {
  if (archive_)
    zipClose(archive_, kComment);
  archive_ = nullptr;
}

void FileZipperImpl::Finish(bool ok) {
  // A failure after Stop is not reported, and archive_ stays open on purpose: DoStop returns early
  // on a null archive_ and would then not remove the output.
  if (!ok && !active_.load())
    return;
  CloseArchive();
  if (!ok)
    StopReader();
  if (!callback_)
    return;
  FileZipper::Response response;
  response.error = ok ? 0 : 1;
  if (ok)
    response.message = request_->zip_path;
  // The archive is closed by now, so the callback can open it. The response lives on this stack
  // frame and is gone once the callback returns.
  callback_(zipper_, &response);
}

void FileZipperImpl::DoStop(bool remove_output) {
  XQT_DCHECK_CALLED_ON(looper_);
  // Null when the run never opened the archive or the job has finished; in both cases the file at
  // zip_path is left alone.
  if (!archive_)
    return;
  // The order matters: no more chunks, then the entry, then the archive, and only then the removal
  // of the closed file.
  StopReader();
  zipCloseFileInZip(archive_);
  CloseArchive();
  zipper_ = nullptr;
  if (remove_output)
    util::file::RemoveFile(request_->zip_path);
}

}  // namespace base::file
