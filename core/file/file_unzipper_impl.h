// The implementation behind a FileUnzipper.
#ifndef XQT_CORE_FILE_FILE_UNZIPPER_IMPL_H_
#define XQT_CORE_FILE_FILE_UNZIPPER_IMPL_H_

#include <minizip/unzip.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/file_unzipper.h"
#include "xqt/file/file_writer.h"

namespace base::file {

// FileUnzipperImpl runs on its looper's thread, one entry after another
// (the posted run holds a weak reference, the stop task a strong one). A
// file of one piece is written at once with the event loop's synchronous
// calls; a larger one goes to its writer one piece at a time: the next
// piece is read once the writer has written the last, so one piece at most
// is queued. Every
// path is made beneath the destination's descriptor, never through a link;
// links wait in a list until every other entry is out. It takes no lock;
// the active flag is the only member two threads touch.
class FileUnzipperImpl : public FileWriter::Delegate,
                         public base::support_weak_shared_from_this<FileUnzipperImpl> {
 public:
  FileUnzipperImpl(std::unique_ptr<FileUnzipper::Request> request,
                   std::shared_ptr<base::threading::Looper> looper,
                   FileUnzipper::Callback callback,
                   FileUnzipper* unzipper);
  ~FileUnzipperImpl() override;

  bool Start();
  void Stop();

  void OnFileOpen(FileWriter* writer, int64_t position) override;
  void OnFileWrite(FileWriter* writer, int64_t written, int64_t position) override;
  void OnFileClose(FileWriter* writer, int64_t result) override;

 private:
  struct Link {
    std::vector<std::string> components;
    std::string target;
  };

  void DoRun();
  void DoExtractCurrentFile();
  int ExtractLink(std::vector<std::string> components, const unz_file_info64& info);
  // Starts writing a regular file: 1 when its data goes on through the
  // writer, else the entry's result.
  int ExtractFile(const std::vector<std::string>& components,
                  const std::string& name,
                  const unz_file_info64& info);
  // A descriptor of the directory that holds the last component, its
  // missing parents made; a negative code when it cannot be (-ELOOP or
  // -ENOTDIR: a link is in the way).
  int OpenParent(const std::vector<std::string>& components);
  // Writes a small entry into `fd` at once, with the event loop's
  // synchronous calls, and closes it; the entry's result.
  int WriteAtOnce(int fd, const std::string& target);
  int ReadOnePiece();
  void ExtractOneComplete(int result);
  void NextEntry();
  bool MakeLinks();
  void CloseWriter();
  void Finish(bool ok);
  void DoStop();

  std::atomic<bool> active_{true};
  unzFile archive_ = nullptr;
  FileUnzipper::Callback callback_;
  FileUnzipper* unzipper_;
  const std::unique_ptr<FileUnzipper::Request> request_;
  std::unique_ptr<FileWriter> writer_;
  // A writer closed from inside its own report, dropped by the next step.
  std::unique_ptr<FileWriter> retired_writer_;
  const std::shared_ptr<base::threading::Looper> looper_;
  bool advance_ = false;    // the next entry is due
  bool advancing_ = false;  // the loop over entries runs
  uint64_t index_ = 0;
  uint64_t count_ = 0;
  uint64_t total_bytes_ = 0;
  int dest_fd_ = -1;
  std::vector<Link> links_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_UNZIPPER_IMPL_H_
