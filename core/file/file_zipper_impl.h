// The implementation behind a FileZipper.
#ifndef XQT_CORE_FILE_FILE_ZIPPER_IMPL_H_
#define XQT_CORE_FILE_FILE_ZIPPER_IMPL_H_

#include <minizip/zip.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/file_reader.h"
#include "xqt/file/file_zipper.h"

namespace base::file {

// FileZipperImpl runs on its looper's thread: it lists the whole tree of a
// directory input before zipping its first file, and reads one input at a
// time through a FileReader whose chunks go straight into the open entry;
// files of one chunk are read at once, with the event loop's synchronous
// calls.
// It takes no lock; the active flag is the only member two threads touch.
// The posted run holds a weak reference, the stop task a strong one.
class FileZipperImpl : public FileReader::Delegate,
                       public base::support_weak_shared_from_this<FileZipperImpl> {
 public:
  FileZipperImpl(std::unique_ptr<FileZipper::Request> request,
                 std::shared_ptr<base::threading::Looper> looper,
                 FileZipper::Callback callback,
                 FileZipper* zipper);
  ~FileZipperImpl() override;

  bool Start();
  void Stop(bool remove_output);

  void OnReadStart(FileReader* reader, int64_t size) override;
  void OnReadData(FileReader* reader, const char* data, size_t length) override;
  void OnReadEnd(FileReader* reader, int result, const char* message) override;

 private:
  // What zipping one file came to.
  enum class Step { kZipped, kReading, kFailed, kEnded };

  void DoRun();
  void ZipNext();
  Step ZipFile(const std::string& path, const std::string& name);
  // Reads a small file into the open entry at once; false when the job
  // ended.
  bool ZipAtOnce(const std::string& path);
  // Lists the whole tree into the pending names.
  void ZipDirectory(const std::string& directory);
  // False when the job ended.
  bool WriteChunk(const char* data, size_t length);
  // Closes the entry after a read that ended with `result` (0, or 1 with
  // `message`); false when the job ended.
  bool EndEntry(int result, const char* message);
  void StopReader();
  void CloseArchive();
  void Finish(bool ok);
  void DoStop(bool remove_output);

  std::atomic<bool> active_{true};
  zipFile archive_ = nullptr;
  FileZipper::Callback callback_;
  FileZipper* zipper_;
  const std::unique_ptr<FileZipper::Request> request_;
  std::unique_ptr<FileReader> reader_;
  const std::shared_ptr<base::threading::Looper> looper_;
  std::deque<std::string> inputs_;
  std::deque<std::string> directories_;
  std::string base_directory_;
  // Names relative to base_directory_, "/"-separated.
  std::deque<std::string> pending_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_ZIPPER_IMPL_H_
