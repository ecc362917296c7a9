// The implementation behind a FileDigest.
#ifndef XQT_CORE_FILE_FILE_DIGEST_IMPL_H_
#define XQT_CORE_FILE_FILE_DIGEST_IMPL_H_

#include <openssl/evp.h>
#include <uv.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/threading/uv_handle.h"
#include "xqt/base/mutex.h"
#include "xqt/base/support_weak_shared_from_this.h"
#include "xqt/file/file_digest.h"
#include "xqt/file/file_reader.h"

namespace base::file {

// FileDigestImpl feeds each chunk its reader delivers into an incremental
// MD5 and calls the callback once at the end, under its lock, on the
// looper's thread. Stop empties the callback under that lock and then
// stops the reader, so nothing is called after Stop has returned.
//
// Hashing a chunk overlaps the read of the next one: OnReadData copies the
// chunk aside (the reader's buffer is refilled as soon as it returns) and a
// check handle on the looper's loop hashes the copy right after the loop's
// poll phase, while the next read is on the thread pool. The next chunk is
// only taken once that hashing is done, so one copy is all it keeps. The
// open check handle holds a strong reference until its close callback; a
// looper that shuts down under it closes it, and the chunks still to come
// are hashed in OnReadData.
class FileDigestImpl : public FileReader::Delegate,
                       public base::support_weak_shared_from_this<FileDigestImpl> {
 public:
  FileDigestImpl(std::shared_ptr<FileDigest::Request> request,
                 std::shared_ptr<base::threading::Looper> looper,
                 FileDigest::Callback callback);
  ~FileDigestImpl() override;

  void Start();
  void Stop();

  void OnReadStart(FileReader* reader, int64_t size) override;
  void OnReadData(FileReader* reader, const char* data, size_t length) override;
  void OnReadEnd(FileReader* reader, int result, const char* message) override;

 private:
  void Update(const char* data, size_t length);
  void HashPending();
  void OpenHashTurn();
  void CloseHashTurn();
  using HashTurn = base::threading::UvHandle<uv_check_t, std::shared_ptr<FileDigestImpl>>;
  static void OnCheck(uv_check_t* handle);
  static void OnHashTurnClosed(HashTurn* turn);

  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };

  std::unique_ptr<EVP_MD_CTX, ContextFree> md5_;  // looper thread only
  bool md5_failed_ = false;
  // The chunk copied aside and waiting to be hashed; looper thread only.
  std::vector<char> pending_;
  size_t pending_length_ = 0;
  HashTurn* check_ = nullptr;  // looper thread only; null when not open
  FileDigest::Callback callback_ XQT_GUARDED_BY(lock_);
  std::shared_ptr<FileReader> reader_ XQT_GUARDED_BY(reader_lock_);
  bool stopped_ XQT_GUARDED_BY(reader_lock_) = false;
  const std::shared_ptr<FileDigest::Request> request_;
  const std::shared_ptr<base::threading::Looper> looper_;
  base::RecursiveMutex lock_;
  base::Mutex reader_lock_;
};

}  // namespace base::file

#endif  // XQT_CORE_FILE_FILE_DIGEST_IMPL_H_
