// Directory creation, creation probes and directory walks.
#include <sys/stat.h>
#include <uv.h>  // also gives W_OK, the mode uv_fs_access takes

#include <deque>
#include <memory>
#include <vector>

#include "common/utils/fs_request.h"
#include "xqt/utils/crypto.h"
#include "xqt/utils/file_utils.h"

namespace util::file {
namespace {

using internal::FsRequest;

constexpr unsigned int kDirBatch = 32;
constexpr int kCreateFlags = UV_FS_O_RDWR | UV_FS_O_CREAT | UV_FS_O_EXCL;

struct DirEntry {
  std::string name;
  uv_dirent_type_t type;
};

// An open directory read in batches; names are copied out before the
// request that holds them is cleaned up.
class DirReader {
 public:
  explicit DirReader(const std::string& path) {
    FsRequest request;
    if (uv_fs_opendir(nullptr, request.get(), path.c_str(), nullptr) == 0)
      dir_ = static_cast<uv_dir_t*>(request->ptr);
  }
  ~DirReader() {
    if (dir_) {
      FsRequest request;
      uv_fs_closedir(nullptr, request.get(), dir_, nullptr);
    }
  }
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  bool is_open() const { return dir_ != nullptr; }

  // The next entry in listing order; false at the end or on an error.
  bool Next(DirEntry& entry) {
    if (pending_.empty() && !Refill())
      return false;
    entry = std::move(pending_.front());
    pending_.pop_front();
    return true;
  }

 private:
  bool Refill() {
    if (!dir_ || done_)
      return false;
    uv_dirent_t entries[kDirBatch];
    dir_->dirents = entries;
    dir_->nentries = kDirBatch;
    FsRequest request;
    int count = uv_fs_readdir(nullptr, request.get(), dir_, nullptr);
    if (count <= 0) {
      done_ = true;
      return false;
    }
    for (int i = 0; i < count; ++i)
      pending_.push_back({entries[i].name, entries[i].type});
    return true;
  }

  uv_dir_t* dir_ = nullptr;
  bool done_ = false;
  std::deque<DirEntry> pending_;
};

// Creates a new file at path and removes it again. O_EXCL makes sure an
// existing file is never opened, let alone removed. Returns the open result.
int ProbeCreate(const std::string& path) {
  int fd = OpenFile(path, kCreateFlags, 0600);
  if (fd < 0)
    return fd;
  CloseFile(fd);
  RemoveFile(path);
  return 0;
}

}  // namespace

namespace internal {

// File systems that do not report entry types leave them unknown; lstat
// tells them apart without following links.
uv_dirent_type_t ResolveEntryType(const std::string& path, uv_dirent_type_t type) {
  if (type != UV_DIRENT_UNKNOWN)
    return type;
  uv_stat_t stat;
  if (internal::LStat(path, &stat) != 0)
    return UV_DIRENT_UNKNOWN;
  if (S_ISREG(stat.st_mode))
    return UV_DIRENT_FILE;
  if (S_ISDIR(stat.st_mode))
    return UV_DIRENT_DIR;
  if (S_ISLNK(stat.st_mode))
    return UV_DIRENT_LINK;
  return UV_DIRENT_UNKNOWN;
}

}  // namespace internal

void EnsureDirExist(const std::string& path) {
  // Walk up to the first ancestor that exists, then create downwards; a
  // chain whose top has no parent text is not created (as a bare name).
  std::vector<std::string> missing;
  std::string current = path;
  while (true) {
    std::string parent = GetParentDir(current);
    if (parent.empty())
      break;
    missing.push_back(current);
    if (IsFileExist(parent))
      break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    MakeDir(*it);  // an existing directory is fine
}

bool CanCreateFile(const std::string& path) {
  EnsureDirExist(GetParentDir(path));
  int result = ProbeCreate(path);
  if (result == UV_EEXIST)
    return AccessFile(path, W_OK) && !IsDirectory(path);
  return result == 0;
}

bool HasWritePermission(const std::string& dir) {
  EnsureDirExist(dir);
  // A name already taken is never touched; another one is tried instead.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string name = util::crypto::RandomBytes(4);
    if (name.empty())
      return false;
    int result = ProbeCreate(MakeFilePath(dir, name));
    if (result != UV_EEXIST)
      return result == 0;
  }
  return false;
}

void EnumDir(const std::string& dir, const DirEntryCallback& callback) {
  DirReader reader(dir);
  DirEntry entry;
  while (reader.Next(entry)) {
    if (!callback)
      continue;
    std::string path = MakeFilePath(dir, entry.name);
    bool is_file = internal::ResolveEntryType(path, entry.type) == UV_DIRENT_FILE;
    bool go_on = true;
    callback(path, is_file, go_on);
    if (!go_on)
      break;
  }
}

void EnumAppResDir(const std::string& dir, const DirEntryCallback& callback) {
  EnumDir(dir, callback);
}

void RemoveDir(const std::string& dir, const DirEntryCallback& callback) {
  // Depth first with an explicit stack, so deep trees cannot exhaust the
  // call stack. Each directory walks with its own copy of the callback.
  struct Frame {
    std::string path;
    std::unique_ptr<DirReader> reader;
    DirEntryCallback callback;
  };
  std::vector<Frame> stack;
  auto push = [&stack](const std::string& path, DirEntryCallback cb) {
    auto reader = std::make_unique<DirReader>(path);
    if (!reader->is_open())
      return;
    stack.push_back({path, std::move(reader), std::move(cb)});
  };
  push(dir, callback);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    DirEntry entry;
    bool stopped = false;
    if (frame.reader->Next(entry)) {
      std::string file_path = MakeFilePath(frame.path, entry.name);
      uv_dirent_type_t type = internal::ResolveEntryType(file_path, entry.type);
      bool is_dir = type == UV_DIRENT_DIR;
      std::string path = is_dir ? MakeChildDirPath(frame.path, entry.name) : file_path;
      if (frame.callback) {
        bool go_on = true;
        frame.callback(path, type == UV_DIRENT_FILE, go_on);
        stopped = !go_on;
      }
      if (!stopped) {
        if (is_dir)
          push(path, frame.callback);  // may move `frame`; not used after this
        else
          RemoveFile(path);
        continue;
      }
    }
    // The listing ended or was stopped: close it, then remove the directory
    // (which fails, unreported, when a stop left entries in it).
    std::string path = std::move(frame.path);
    stack.pop_back();
    RemoveEmptyDir(path);
  }
}

}  // namespace util::file
