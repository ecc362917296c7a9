/*
 * Extracts a zip archive beneath one destination directory, entry by entry, on the looper's
 * thread. Start posts DoRun, which opens the archive and the destination and passes the first
 * entry to DoExtractCurrentFile. An entry's outcome goes to ExtractOneComplete, which moves to the
 * next entry or ends the job through Finish. Larger files advance by one piece for each
 * OnFileWrite, and MakeLinks runs after the last entry. A non-null archive_ marks a live job: once
 * Finish or DoStop has cleared it, late writer reports do nothing.
 */
#include "core/file/file_unzipper_impl.h"

#include <uv.h>

#include <utility>
#include <vector>

#include "core/file/zip_names.h"
#include "core/threading/looper_checker.h"
#include "platform/contained_files.h"
#include "xqt/log/logging.h"
#include "xqt/utils/file_utils.h"

namespace base::file {
namespace {

constexpr unsigned kPieceSize = 65536;

// The Unix file type in the upper half of the external attributes.
bool IsLinkEntry(const unz_file_info64& info) {
  // A mode of 0xA1FF gives 0xA000 and is a link; a regular file's 0x81A4 gives 0x8000 and is not.
  return ((info.external_fa >> 16) & 0xA000) == 0xA000;
}

bool IsOwnerExecutable(const unz_file_info64& info) {
  return ((info.external_fa >> 16) & 0100) != 0;
}

// A path blocked by a link (or a file where a directory must be).
bool BlockedByLink(int code) {
  return code == UV_ELOOP || code == UV_ENOTDIR;
}

}  // namespace

FileUnzipperImpl::FileUnzipperImpl(std::unique_ptr<FileUnzipper::Request> request,
                                   std::shared_ptr<base::threading::Looper> looper,
                                   FileUnzipper::Callback callback,
                                   FileUnzipper* unzipper)
    : callback_(std::move(callback)),
      unzipper_(unzipper),
      request_(std::move(request)),
      looper_(std::move(looper)) {
  request_->dest_dir = util::file::EnsureDirPathWithSlash(request_->dest_dir);
}

// dest_fd_ is closed nowhere else, because MakeLinks still needs it after the last entry.
FileUnzipperImpl::~FileUnzipperImpl() {
  CloseWriter();
  if (archive_)
    unzClose(archive_);
  if (dest_fd_ >= 0)
    xqt::platform::CloseDescriptor(dest_fd_);
}

// Returns false only after a Stop. When the looper refuses the run, the failure has already gone
// to the callback by the time this returns true.
bool FileUnzipperImpl::Start() {
  if (!active_.load())
    return false;
  std::weak_ptr<FileUnzipperImpl> weak = weak_from_this();
  if (looper_->PostRunnable(
          [weak] {
            if (auto self = weak.lock())
              self->DoRun();
          },
          0) != 0) {
    return true;
  }
  XQT_LOG(3) << "file unzipper: no looper takes the run for " << request_->zip_path;
  Finish(false);
  return true;
}

void FileUnzipperImpl::Stop() {
  // The exchange lets only the first Stop post a task.
  if (!active_.exchange(false))
    return;
  // The strong reference lets DoStop close the archive on the looper's thread even if the owner
  // has let go by then.
  auto self = shared_from_this();
  looper_->PostRunnable([self] { self->DoStop(); }, 0);
}

void FileUnzipperImpl::DoRun() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!active_.load())
    return;
  archive_ = unzOpen64(request_->zip_path.c_str());
  if (!archive_) {
    Finish(false);
    XQT_LOG(3) << "unzOpen error: " << request_->zip_path;
    return;
  }
  unz_global_info64 global;
  int result = unzGetGlobalInfo64(archive_, &global);
  if (result != UNZ_OK) {
    XQT_LOG(3) << "error with zipfile in unzGetGlobalInfo: " << result;
    global.number_entry = 0;
  }
  count_ = global.number_entry;
  // Checked before the destination is made, so a refused archive leaves no new directory behind.
  // Exactly max_entries entries still pass.
  if (count_ > request_->max_entries) {
    XQT_LOG(3) << "archive " << request_->zip_path << " holds " << count_ << " entries, more than "
               << request_->max_entries;
    Finish(false);
    return;
  }
  util::file::EnsureDirExist(request_->dest_dir);
  dest_fd_ = xqt::platform::OpenDirectory(request_->dest_dir);
  if (dest_fd_ < 0) {
    XQT_LOG(3) << "open dest dir failed:" << request_->dest_dir;
    Finish(false);
    return;
  }
  DoExtractCurrentFile();
}

// Handles the entry the archive's cursor stands on. The code passed to ExtractOneComplete decides
// what follows: a negative one ends the whole job, while 0 means done or skipped and lets the next
// entry run.
void FileUnzipperImpl::DoExtractCurrentFile() {
  int result = unzOpenCurrentFile(archive_);
  if (result != UNZ_OK) {
    XQT_LOG(3) << "error with zipfile in unzOpenCurrentFile: " << result;
    ExtractOneComplete(result);
    return;
  }
  unz_file_info64 info;
  // The stored name is at most 65,535 bytes (a 16-bit length).
  char raw_name[65536];
  result =
      unzGetCurrentFileInfo64(archive_, &info, raw_name, sizeof raw_name, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) {
    XQT_LOG(3) << "error with zipfile in unzGetCurrentFileInfo: " << result;
    ExtractOneComplete(result);
    return;
  }
  // The length comes from the entry's header, so a zero byte inside the name does not cut it short
  // here. A length that does not fit the buffer gives an empty string instead of a read past its
  // end.
  std::string raw(raw_name, info.size_filename < sizeof raw_name ? info.size_filename : 0);
  const bool is_directory = !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
  std::string name =
      EntryNameToUtf8(raw, static_cast<uint32_t>(info.flag), static_cast<uint32_t>(info.version));
  if (name.empty()) {
    XQT_LOG(6) << "Skip unzip file, convert filename err.";
    ExtractOneComplete(0);
    return;
  }
  std::vector<std::string> components;
  // An empty list is refused as well, because OpenParent and ExtractLink rely on there being a
  // last component.
  if (!SplitEntryName(name, &components) || components.empty()) {
    XQT_LOG(4) << "Skip unzip file outside dest dir: " << name;
    ExtractOneComplete(0);
    return;
  }
  if (is_directory) {
    // Opening the directory is what makes it, so the descriptor is closed straight away. A link in
    // the way costs only this entry; another error ends the job.
    int fd = xqt::platform::OpenDirectoryBeneath(dest_fd_, components, true);
    if (fd >= 0) {
      xqt::platform::CloseDescriptor(fd);
    } else if (BlockedByLink(fd)) {
      XQT_LOG(4) << "Skip unzip dir behind a link: " << name;
    } else {
      XQT_LOG(3) << "make dir failed:" << name << " " << uv_err_name(fd);
      ExtractOneComplete(-1);
      return;
    }
    ExtractOneComplete(0);
    return;
  }
  // Used in log messages alone; the file itself is reached through dest_fd_ and the components.
  std::string target = util::file::MakeFilePath(request_->dest_dir, name);
  if (!request_->overwrite) {
    int parent = OpenParent(components);
    // Only a result of 1 skips the entry. If the parent cannot be opened, the entry goes on and
    // meets that error where it is handled.
    int exists = parent >= 0 ? xqt::platform::EntryExists(parent, components.back()) : 0;
    if (parent >= 0)
      xqt::platform::CloseDescriptor(parent);
    if (exists == 1) {
      XQT_LOG(6) << "Skip unzip file: " << target;
      ExtractOneComplete(0);
      return;
    }
  }
  if (IsLinkEntry(info)) {
    ExtractOneComplete(ExtractLink(std::move(components), info));
    return;
  }
  result = ExtractFile(components, target, info);
  // With 1 the writer still has data to take, and OnFileWrite completes the entry later.
  // Completing it here would close the archive entry between two pieces.
  if (result != 1)
    ExtractOneComplete(result);
}

int FileUnzipperImpl::ExtractLink(std::vector<std::string> components,
                                  const unz_file_info64& info) {
  if (info.uncompressed_size < 1 || info.uncompressed_size > kMaxLinkTarget) {
    XQT_LOG(3) << "link target of " << info.uncompressed_size << " bytes";
    return -1;
  }
  // One byte above the limit, so a target that is too long shows as such instead of being cut to a
  // length that passes.
  char buffer[kMaxLinkTarget + 1];
  int read = unzReadCurrentFile(archive_, buffer, sizeof buffer);
  if (read < 1) {
    if (read < 0)
      XQT_LOG(3) << "error with zipfile in unzReadCurrentFile: " << read;
    return -1;
  }
  std::string target(buffer, static_cast<size_t>(read));
  if (target.size() > kMaxLinkTarget) {
    XQT_LOG(3) << "link target longer than " << kMaxLinkTarget << " bytes";
    return -1;
  }
  // The second argument is the number of directories above the link: 2 for a/b/link.
  if (!LinkTargetStaysInside(target, components.size() - 1)) {
    XQT_LOG(4) << "Skip link pointing outside dest dir: " << target;
    return 0;
  }
  // Made once every file is out, so no file is ever written through one.
  links_.push_back({std::move(components), std::move(target)});
  return 0;
}

// The list must not be empty. The caller owns the returned descriptor and has to close it.
int FileUnzipperImpl::OpenParent(const std::vector<std::string>& components) {
  std::vector<std::string> parents(components.begin(), components.end() - 1);
  return xqt::platform::OpenDirectoryBeneath(dest_fd_, parents, true);
}

int FileUnzipperImpl::ExtractFile(const std::vector<std::string>& components,
                                  const std::string& target,
                                  const unz_file_info64& info) {
  // Subtracting avoids the overflow that adding the declared size to total_bytes_ could cause. It
  // cannot wrap, since passing the cap ends the job. With a cap of 100 and 70 bytes out, an entry
  // of 30 passes and one of 31 does not.
  if (info.uncompressed_size > request_->max_total_size - total_bytes_) {
    XQT_LOG(3) << "entry " << target << " of " << info.uncompressed_size
               << " bytes passes the cap of " << request_->max_total_size;
    return -1;
  }
  int parent = OpenParent(components);
  if (BlockedByLink(parent)) {
    XQT_LOG(4) << "Skip unzip file behind a link: " << target;
    return 0;
  }
  // Carries a negative code from OpenParent into the shared check below.
  int fd = parent;
  if (parent >= 0) {
    fd = xqt::platform::CreateFileBeneath(parent, components.back(),
                                          IsOwnerExecutable(info) ? 0700 : 0600);
    xqt::platform::CloseDescriptor(parent);
  }
  if (fd < 0) {
    XQT_LOG(1) << "open file failed:" << target << " " << uv_err_name(fd);
    return -1;
  }
  if (info.uncompressed_size <= kPieceSize)
    return WriteAtOnce(fd, target);
  auto writer_request = std::make_unique<FileWriter::Request>();
  // The writer closes this descriptor from here on, so no path below does. The offset of -1 makes
  // it start at the file's current end.
  writer_request->file_handle = fd;
  writer_request->offset = -1;
  writer_request->exclusive = false;
  writer_ = CreateFileWriter(std::move(writer_request), looper_, this);
  writer_->Open();
  int result = ReadOnePiece();
  // A byte count such as 65536 becomes 1; 0 and negative codes pass through as the entry's result.
  return result >= 1 ? 1 : result;
}

int FileUnzipperImpl::WriteAtOnce(int fd, const std::string& target) {
  std::vector<char> buffer(kPieceSize);
  int result = 0;
  while (true) {
    // Reading goes on until 0, since minizip verifies the checksum on close only for an entry read
    // to its end.
    int read = unzReadCurrentFile(archive_, buffer.data(), kPieceSize);
    if (read < 0) {
      XQT_LOG(3) << "error with zipfile in unzReadCurrentFile: " << read;
      result = read;
      break;
    }
    if (read == 0)
      break;
    total_bytes_ += static_cast<uint64_t>(read);
    if (total_bytes_ > request_->max_total_size) {
      XQT_LOG(3) << "extracted data passes the cap of " << request_->max_total_size;
      result = -1;
      break;
    }
    // A write may take less than it was given: after 40000 of 65536 bytes, the next slice starts
    // at 40000 and holds 25536.
    for (int written = 0; written < read;) {
      uv_fs_t write;
      uv_buf_t slice = uv_buf_init(buffer.data() + written, static_cast<unsigned>(read - written));
      int n = uv_fs_write(nullptr, &write, fd, &slice, 1, -1, nullptr);
      uv_fs_req_cleanup(&write);
      if (n <= 0) {
        XQT_LOG(3) << "error in writing extracted file " << target;
        result = -1;
        break;
      }
      written += n;
    }
    // The break above leaves only the inner loop; this one leaves the outer, so the file is still
    // closed.
    if (result < 0)
      break;
  }
  util::file::CloseFile(fd);
  return result;
}

// Returns the number of bytes handed to the writer, 0 at the end of the entry, or a negative code.
int FileUnzipperImpl::ReadOnePiece() {
  auto buffer = std::make_unique<std::vector<uint8_t>>(kPieceSize);
  int read = unzReadCurrentFile(archive_, buffer->data(), kPieceSize);
  if (read < 0) {
    XQT_LOG(3) << "error with zipfile in unzReadCurrentFile: " << read;
    return read;
  }
  if (read == 0)
    return 0;
  total_bytes_ += static_cast<uint64_t>(read);
  if (total_bytes_ > request_->max_total_size) {
    XQT_LOG(3) << "extracted data passes the cap of " << request_->max_total_size;
    return -1;
  }
  // The writer writes the whole vector, so a last piece of 100 bytes must not keep its 65536.
  buffer->resize(static_cast<size_t>(read));
  if (!writer_ || writer_->Write(std::move(buffer)) != 0) {
    XQT_LOG(3) << "error in writing extracted file";
    return -1;
  }
  return read;
}

void FileUnzipperImpl::OnFileOpen(FileWriter*, int64_t) {}

void FileUnzipperImpl::OnFileWrite(FileWriter*, int64_t, int64_t) {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!archive_)
    return;
  int result = ReadOnePiece();
  if (result <= 0)
    ExtractOneComplete(result);
}

void FileUnzipperImpl::OnFileClose(FileWriter*, int64_t result) {
  XQT_DCHECK_CALLED_ON(looper_);
  // A writer that fails closes itself: the entry cannot be finished.
  if (archive_ && result < 0 && writer_) {
    XQT_LOG(3) << "error in writing extracted file: " << uv_err_name(static_cast<int>(result));
    ExtractOneComplete(-1);
  }
}

void FileUnzipperImpl::CloseWriter() {
  if (!writer_)
    return;
  // A forced close drops the writer's delegate, so this entry's reports cannot mix with the next
  // one's.
  writer_->Close(true);
  retired_writer_ = std::move(writer_);
}

void FileUnzipperImpl::ExtractOneComplete(int result) {
  // Closing the entry is also what checks its checksum, so the result is kept for the test below.
  int closed = unzCloseCurrentFile(archive_);
  if (closed != UNZ_OK)
    XQT_LOG(3) << "error with zipfile in unzCloseCurrentFile: " << closed;
  CloseWriter();
  if (result < 0) {
    XQT_LOG(3) << "extract one error: " << result;
    Finish(false);
    return;
  }
  // Other close errors are only logged. A checksum mismatch fails the job, though the file written
  // stays on disk.
  if (closed == UNZ_CRCERROR) {
    Finish(false);
    return;
  }
  ++index_;
  if (index_ >= count_) {
    Finish(MakeLinks());
    return;
  }
  // The next entry runs from here, in a loop rather than a recursion and
  // without a post: a looper's post to itself waits for its 10 ms tick.
  advance_ = true;
  // An entry that completes inside NextEntry comes back here and only sets advance_; the loop
  // further out then takes the next one. An entry handed to the writer leaves advance_ false,
  // which ends the loop until a report completes it.
  if (advancing_)
    return;
  advancing_ = true;
  while (advance_ && active_.load() && archive_) {
    advance_ = false;
    NextEntry();
  }
  advancing_ = false;
  if (retired_writer_) {
    // Not here, where its own report may be running: on the looper's
    // next turn.
    std::shared_ptr<FileWriter> retired(std::move(retired_writer_));
    looper_->PostRunnable([retired] {}, 0);
  }
}

void FileUnzipperImpl::NextEntry() {
  XQT_DCHECK_CALLED_ON(looper_);
  // The count test has already stopped at the last entry, so reaching the end of the list here
  // means fewer entries than declared, and is a failure.
  int result = archive_ ? unzGoToNextFile(archive_) : UNZ_PARAMERROR;
  if (result != UNZ_OK) {
    XQT_LOG(3) << "error with zipfile in unzGoToNextFile: " << result;
    Finish(false);
    return;
  }
  DoExtractCurrentFile();
}

// Unlike a file, a link whose parent is blocked fails the job: if a has just been made as a link,
// a further link a/b cannot be made. Links made before the failure stay.
bool FileUnzipperImpl::MakeLinks() {
  for (const Link& link : links_) {
    int parent = OpenParent(link.components);
    int result = parent;
    if (parent >= 0) {
      result = xqt::platform::CreateLinkBeneath(parent, link.components.back(), link.target);
      xqt::platform::CloseDescriptor(parent);
    }
    if (result < 0) {
      XQT_LOG(3) << "extract one error: " << result << " (link " << link.components.back() << ")";
      return false;
    }
  }
  links_.clear();
  return true;
}

void FileUnzipperImpl::Finish(bool ok) {
  if (archive_)
    unzClose(archive_);
  // Cleared before the callback runs, so a Stop made inside it leaves DoStop nothing to do. The
  // response lives only as long as that call.
  archive_ = nullptr;
  if (!callback_)
    return;
  FileUnzipper::Response response;
  response.error = ok ? 0 : 1;
  callback_(unzipper_, &response);
}

// Ends the job without calling the callback. A job that has already finished has no archive_ and
// is left as it is.
void FileUnzipperImpl::DoStop() {
  XQT_DCHECK_CALLED_ON(looper_);
  if (!archive_)
    return;
  CloseWriter();
  unzClose(archive_);
  archive_ = nullptr;
  unzipper_ = nullptr;
}

}  // namespace base::file
