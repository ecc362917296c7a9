// Reads, digests and writes a 1 GiB file through the file jobs, beside dd,
// md5sum and a raw pwritev loop on the same file in the same run.
//
// Each job also runs beside the bare event loop doing the same requests
// its way (one read or write in flight on libuv's thread pool, no looper,
// no delegate), which is the floor the jobs cannot go under; and the
// digest beside OpenSSL's MD5 over plain preads, the hashing alone.
//
//   xqt_bench_file [directory] [read] [digest] [write]
//   (default /tmp and every job; the files are removed)
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/uio.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "xqt/file/file_digest.h"
#include "xqt/file/file_reader.h"
#include "xqt/file/file_writer.h"
#include "xqt/threading/looper_thread.h"

namespace {

// Every job's success check compares its byte count with this, so a run that stops early counts as
// failed and not as fast. The step sizes used against it (4 KiB, 16 KiB, 64 KiB and 1 MiB) divide
// it evenly, which the equality checks at the end of the loops rely on.
constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr size_t kWriteBuffer = 4096;
constexpr int kRounds = 3;
// What the paced reading reads: the first 64 MiB.
constexpr int64_t kAskedBytes = 64 << 20;

using Clock = std::chrono::steady_clock;

// Wall time of one whole run, including its setup such as opening the file or starting a process.
// The steady clock cannot go backwards, so -1 cannot be mistaken for a real time.
double Seconds(const std::function<bool()>& run) {
  auto start = Clock::now();
  if (!run())
    return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the contenders in turn, kRounds times over, so that each sees the
// same load of the machine; the best run of each, in seconds, or -1 when
// one of its runs failed.
std::vector<double> Race(const std::vector<std::function<bool()>>& runs) {
  // Here -1 means "no time yet"; it becomes the final answer for a contender that fails.
  std::vector<double> best(runs.size(), -1);
  std::vector<bool> failed(runs.size(), false);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < runs.size(); ++i) {
      // One failure takes a contender out for the remaining rounds, so a later good run cannot
      // hide it.
      if (failed[i])
        continue;
      double s = Seconds(runs[i]);
      if (s < 0) {
        failed[i] = true;
        best[i] = -1;
      } else if (best[i] < 0 || s < best[i]) {
        // Minimum and not mean: runs of 0.52, 0.47 and 0.60 s leave 0.47.
        best[i] = s;
      }
    }
  }
  return best;
}

// One-shot signal from a job's callback to the thread that started the job. Whatever the callback
// stored before Set is visible after Wait, because both take the same mutex; that is why the
// results beside a Done need no lock of their own.
class Done {
 public:
  void Set() {
    std::lock_guard<std::mutex> guard(mutex_);
    done_ = true;
    // Notified with the mutex held: the waiter often owns this object on its stack and destroys it
    // soon after Wait returns, and it cannot return before the lock is released.
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a Set that came before Wait, as well as spurious wakeups.
    cond_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
};

// Counts what the reader delivers and keeps the final value from OnReadEnd. The fields are plain
// because the starting thread looks at them after done.Wait().
class CountingReader : public base::file::FileReader::Delegate {
 public:
  void OnReadStart(base::file::FileReader*, int64_t) override {}
  void OnReadData(base::file::FileReader*, const char* data, size_t length) override {
    bytes += length;
    // Touches one byte per chunk, so the delivered memory is really read while the cost stays far
    // below that of the read itself.
    sink ^= static_cast<unsigned char>(data[0]);
  }
  void OnReadEnd(base::file::FileReader*, int value, const char*) override {
    result = value;
    done.Set();
  }
  int64_t bytes = 0;
  // Starts as a failure, so success has to be reported explicitly.
  int result = -1;
  unsigned char sink = 0;
  Done done;
};

// Without auto_read: each chunk is asked for from the report of the one
// before, as a caller that paces the reading does.
class AskingReader : public CountingReader {
 public:
  explicit AskingReader(int64_t limit) : limit_(limit) {}
  // The first Read has to come from here; the later ones come from OnReadData, so one chunk is
  // asked for at a time.
  void OnReadStart(base::file::FileReader* reader, int64_t) override { reader->Read(); }
  void OnReadData(base::file::FileReader* reader, const char* data, size_t length) override {
    CountingReader::OnReadData(reader, data, length);
    if (bytes < limit_) {
      reader->Read();
    } else {
      // The input is longer than the limit, so the end of the file is not reached and this branch
      // reports success itself. Should the file end sooner, OnReadEnd finishes the wait and the
      // byte count gives the short read away.
      reader->Stop();
      result = 0;
      done.Set();
    }
  }

 private:
  const int64_t limit_;
};

bool ReadAsking(const std::string& path, std::shared_ptr<base::threading::Looper> io) {
  auto request = std::make_unique<base::file::FileReader::Request>();
  request->path = path;
  // chunk_size is left at its default here, while the printed row and its bare-loop peer say 64
  // KiB; keep the three in step. The check below also needs chunks that add up to exactly 64 MiB,
  // as 1024 chunks of 64 KiB do.
  request->auto_read = false;
  // Declared before the reader, so it is destroyed after it and outlives the raw pointer the
  // reader was given.
  AskingReader delegate(kAskedBytes);
  auto reader = base::file::CreateFileReader(std::move(request), io, &delegate);
  reader->Start();
  delegate.done.Wait();
  return delegate.result == 0 && delegate.bytes == kAskedBytes;
}

// Reads the whole file with no calls to Read: the reader goes on by itself and the delegate just
// counts. Both a zero result and the full byte count are required.
bool ReadWithReader(const std::string& path,
                    int chunk,
                    std::shared_ptr<base::threading::Looper> io) {
  auto request = std::make_unique<base::file::FileReader::Request>();
  request->path = path;
  request->chunk_size = chunk;
  CountingReader delegate;
  auto reader = base::file::CreateFileReader(std::move(request), io, &delegate);
  reader->Start();
  delegate.done.Wait();
  return delegate.result == 0 && delegate.bytes == kFileSize;
}

// Runs one digest job and blocks until its callback fires. The callback captures locals by
// reference, which holds because this function does not return before done is set.
bool Digest(const std::string& path,
            std::shared_ptr<base::threading::Looper> io,
            std::string* md5) {
  auto request = std::make_unique<base::file::FileDigest::Request>();
  request->path = path;
  request->type = base::file::FileDigest::kMd5;
  Done done;
  auto digest = base::file::CreateFileDigest(std::move(request), io,
                                             [&](base::file::FileDigest::Response* response) {
                                               // A missing response or digest leaves *md5 as it
                                               // was; done is set either way, or the wait would
                                               // hang.
                                               if (response && response->md5)
                                                 *md5 = *response->md5;
                                               done.Set();
                                             });
  digest->Start();
  done.Wait();
  // An MD5 is 16 bytes, hence 32 hex digits.
  return md5->size() == 32;
}

// Keeps at most kWindow bytes handed over but not yet written, as a
// producer fed by the network would. Once the window is full it waits
// until half of it is written, so it is woken once per half window and not
// once per write: the waking is the producer's cost, not the writer's.
class ThrottledWriter : public base::file::FileWriter::Delegate {
 public:
  static constexpr int64_t kWindow = 16 << 20;
  void OnFileOpen(base::file::FileWriter*, int64_t) override {}
  // Called as writes complete. The total and the threshold share the mutex with WaitForRoom, so a
  // completion cannot slip in between its check and its sleep.
  void OnFileWrite(base::file::FileWriter*, int64_t written, int64_t) override {
    std::lock_guard<std::mutex> guard(mutex_);
    written_ += written;
    if (written_ >= resume_at_)
      cond_.notify_one();
  }
  void OnFileClose(base::file::FileWriter*, int64_t value) override {
    result = value;
    done.Set();
  }
  // Call before handing over the next buffer, with the bytes handed over so far. For example, at
  // handed = 16 MiB with nothing written, it sets resume_at_ to 8 MiB and sleeps until that much
  // is written; the producer can then hand over at least 8 MiB more before it sleeps again.
  void WaitForRoom(int64_t handed) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (handed - written_ < kWindow)
      return;
    resume_at_ = handed - kWindow / 2;
    cond_.wait(lock, [&] { return written_ >= resume_at_; });
    // Back to the unreachable threshold, so completions stop notifying while nobody waits.
    resume_at_ = INT64_MAX;
  }
  int64_t result = -1;
  Done done;

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int64_t written_ = 0;
  int64_t resume_at_ = INT64_MAX;
};

// Plays the producer on the calling thread: 262144 buffers of 4 KiB, held back by the delegate's
// window.
bool WriteWithWriter(const std::string& path, std::shared_ptr<base::threading::Looper> io) {
  ::unlink(path.c_str());
  auto request = std::make_unique<base::file::FileWriter::Request>();
  request->path = path;
  request->offset = 0;
  ThrottledWriter delegate;
  auto writer = base::file::CreateFileWriter(std::move(request), io, &delegate);
  writer->Open();
  for (int64_t handed = 0; handed < kFileSize; handed += kWriteBuffer) {
    delegate.WaitForRoom(handed);
    auto buffer =
        std::make_unique<std::vector<uint8_t>>(kWriteBuffer, static_cast<uint8_t>(handed));
    writer->Write(std::move(buffer));
  }
  // Up to a full window may still be unwritten at this point. Waiting for OnFileClose puts the
  // draining of it into the measured time, and the value reported there must equal the full size.
  writer->Close(false);
  delegate.done.Wait();
  return delegate.result == kFileSize;
}

// Hands over the next piece from the report of the previous one, as the
// unzipper does, and closes after the last.
class ChainedWriter : public base::file::FileWriter::Delegate {
 public:
  static constexpr size_t kPiece = 65536;
  static constexpr int64_t kTotal = 64 << 20;
  void OnFileOpen(base::file::FileWriter*, int64_t) override {}
  // Runs the chain: one piece is outstanding at a time, so handed_ needs no lock. 64 MiB in 64 KiB
  // pieces makes 1024 writes, and the last report closes the file instead of writing.
  void OnFileWrite(base::file::FileWriter* writer, int64_t written, int64_t) override {
    handed_ += written;
    if (handed_ < kTotal)
      writer->Write(Piece());
    else
      writer->Close(false);
  }
  void OnFileClose(base::file::FileWriter*, int64_t value) override {
    result = value;
    done.Set();
  }
  base::file::FileWriter::Buffer Piece() {
    // The fill byte is the piece's index modulo 256: at handed_ = 196608 it is 3, and piece 259
    // gets 3 again.
    return std::make_unique<std::vector<uint8_t>>(kPiece, static_cast<uint8_t>(handed_ >> 16));
  }
  int64_t result = -1;
  Done done;

 private:
  int64_t handed_ = 0;
};

bool WriteChained(const std::string& path, std::shared_ptr<base::threading::Looper> io) {
  ::unlink(path.c_str());
  auto request = std::make_unique<base::file::FileWriter::Request>();
  request->path = path;
  request->offset = 0;
  ChainedWriter delegate;
  auto writer = base::file::CreateFileWriter(std::move(request), io, &delegate);
  writer->Open();
  // Starts the chain; the delegate issues every later write and the close. Piece() is evaluated
  // before this first Write, so no write report can be changing handed_ at the same time.
  writer->Write(delegate.Piece());
  delegate.done.Wait();
  return delegate.result == ChainedWriter::kTotal;
}

// The peer: the same 4 KiB buffers, `per_call` of them to each pwritev.
bool WriteWithPwritev(const std::string& path, int per_call) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return false;
  // Allocated once and refilled for every call; the slices point into these vectors.
  std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(per_call),
                                            std::vector<uint8_t>(kWriteBuffer));
  std::vector<iovec> slices(static_cast<size_t>(per_call));
  bool ok = true;
  for (int64_t at = 0; at < kFileSize && ok;) {
    for (int i = 0; i < per_call; ++i) {
      // A fresh buffer each time, as the writer's callers hand over.
      buffers[static_cast<size_t>(i)].assign(kWriteBuffer, static_cast<uint8_t>(at));
      slices[static_cast<size_t>(i)] = {buffers[static_cast<size_t>(i)].data(), kWriteBuffer};
    }
    ssize_t n = ::pwritev(fd, slices.data(), per_call, at);
    // A short write counts as a failure and is not resumed. With 4 buffers a call has to write
    // 16384 bytes, and 65536 such calls fill the file. After an error the -1 added to the offset
    // does not matter, because ok ends the loop.
    ok = n == static_cast<ssize_t>(kWriteBuffer) * per_call;
    at += n;
  }
  // close comes first in the condition, so the descriptor is released after a failed write too.
  // There is no fsync, so the time is that of handing the data to the kernel.
  return ::close(fd) == 0 && ok;
}

// The bare event loop: the next request starts from the completion of the
// previous one, as the jobs do, on a loop of this thread.
class RawLoop {
 public:
  RawLoop() { uv_loop_init(&loop_); }
  ~RawLoop() { uv_loop_close(&loop_); }

  // `total` should be a multiple of `chunk`, since the offset must land on it exactly: 64 MiB in
  // 64 KiB chunks is 1024 reads.
  bool Read(const std::string& path, size_t chunk, int64_t total = kFileSize) {
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0)
      return false;
    buffer_.assign(chunk, 0);
    total_ = total;
    at_ = 0;
    failed_ = false;
    StartRead();
    // Returns once no request is pending: after the last completion, after a failure, or at once
    // if the first request could not be started.
    uv_run(&loop_, UV_RUN_DEFAULT);
    ::close(fd_);
    return !failed_ && at_ == total_;
  }

  // `per_call` buffers of `piece` bytes a write, `total` bytes in all.
  bool Write(const std::string& path, int per_call, size_t piece, int64_t total) {
    ::unlink(path.c_str());
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd_ < 0)
      return false;
    per_call_ = per_call;
    piece_ = piece;
    total_ = total;
    at_ = 0;
    failed_ = false;
    StartWrite();
    uv_run(&loop_, UV_RUN_DEFAULT);
    // The close is evaluated first, so it happens whatever the outcome, and its own error fails
    // the run.
    return ::close(fd_) == 0 && !failed_ && at_ == total_;
  }

 private:
  void StartRead() {
    uv_buf_t slice = uv_buf_init(buffer_.data(), static_cast<unsigned int>(buffer_.size()));
    request_.data = this;
    // A request that cannot be started gets no callback, so the failure is recorded here and the
    // loop runs out of work.
    if (uv_fs_read(&loop_, &request_, fd_, &slice, 1, at_, &RawLoop::OnRead) < 0)
      failed_ = true;
  }
  static void OnRead(uv_fs_t* request) {
    auto* self = static_cast<RawLoop*>(request->data);
    // Taken before the cleanup, which has to precede the reuse of request_ by the next StartRead.
    ssize_t n = request->result;
    uv_fs_req_cleanup(request);
    if (n <= 0) {
      // End of file is not an error in itself, but stopping short of total_ still fails the check
      // in Read.
      self->failed_ = n < 0;
      return;
    }
    // Advances by what was really read, so a short read is continued from where it ended.
    self->at_ += n;
    if (self->at_ < self->total_)
      self->StartRead();
  }
  void StartWrite() {
    // Fresh buffers each time, as the writer's callers hand over.
    uv_buf_t slices[4];
    // The previous write has completed by now, so its buffers can go. They are a member because
    // the thread pool reads them after this function has returned; the slice array may be local,
    // as libuv copies it.
    written_.clear();
    for (int i = 0; i < per_call_; ++i) {
      // Growing written_ moves the inner vectors but not their heap storage, so slices taken
      // earlier in this loop stay valid.
      written_.emplace_back(piece_, static_cast<uint8_t>(at_));
      slices[i] = uv_buf_init(reinterpret_cast<char*>(written_.back().data()),
                              static_cast<unsigned int>(piece_));
    }
    request_.data = this;
    if (uv_fs_write(&loop_, &request_, fd_, slices, static_cast<unsigned int>(per_call_), at_,
                    &RawLoop::OnWrite) < 0)
      failed_ = true;
  }
  static void OnWrite(uv_fs_t* request) {
    auto* self = static_cast<RawLoop*>(request->data);
    ssize_t n = request->result;
    uv_fs_req_cleanup(request);
    // Stricter than OnRead: a short write ends the run instead of being continued.
    if (n != static_cast<ssize_t>(self->piece_) * self->per_call_) {
      self->failed_ = true;
      return;
    }
    self->at_ += n;
    if (self->at_ < self->total_)
      self->StartWrite();
  }

  uv_loop_t loop_{};
  uv_fs_t request_{};
  int fd_ = -1;
  int per_call_ = 1;
  size_t piece_ = kWriteBuffer;
  int64_t total_ = kFileSize;
  int64_t at_ = 0;
  bool failed_ = false;
  std::vector<char> buffer_;
  std::vector<std::vector<uint8_t>> written_;
};

// OpenSSL's MD5 over 64 KiB preads on this thread: the hashing alone.
bool Md5WithPread(const std::string& path, std::string* md5) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // ok carries the first failure through every later step, a null context included, so the cleanup
  // below is reached on all paths.
  bool ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
  std::vector<char> buffer(65536);
  for (int64_t at = 0; ok && at < kFileSize;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    // Zero bytes before kFileSize means the file is too short, and fails like an error.
    ok = n > 0 && EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n)) == 1;
    at += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  ::close(fd);
  // Cleared even on failure, so a digest from an earlier round cannot pass for this one. The text
  // is lower-case hex, because main compares it with FileDigest's string.
  md5->clear();
  for (unsigned int i = 0; ok && i < length; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    *md5 += hex;
  }
  return ok;
}

// Goes through the shell, so the times of dd and md5sum include starting the shell and the
// program.
bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Writes the input as 1024 blocks of 1 MiB. The generator starts from a fixed state, so the bytes
// are the same in every run.
bool MakeInput(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return false;
  std::vector<uint8_t> block(1 << 20);
  uint32_t state = 12345;
  for (auto& byte : block) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  bool ok = true;
  for (int64_t at = 0; at < kFileSize && ok; at += static_cast<int64_t>(block.size())) {
    // Makes neighbouring blocks differ in their first byte: the block at 5 MiB starts with 5. The
    // value wraps after 256 blocks.
    block[0] = static_cast<uint8_t>(at >> 20);
    ok = ::pwrite(fd, block.data(), block.size(), at) == static_cast<ssize_t>(block.size());
  }
  return ::close(fd) == 0 && ok;
}

// Prints one comparison. The percentage is our time against the peer's, so positive means slower:
// 0.60 s against 0.50 s gives +20.0%. An empty `what` continues the row above with another peer,
// and a time of -1 marks a contender that failed.
void Line(const char* what,
          double ours,
          const char* peer_name,
          double peer,
          int64_t bytes = kFileSize) {
  double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("%-34s %7.3f s %8.0f MiB/s | %-30s %7.3f s %8.0f MiB/s | %+6.1f%%\n", what, ours,
              mib / ours, peer_name, peer, mib / peer, (ours / peer - 1) * 100);
}

}  // namespace

// No names given selects every job; a name that matches none of them simply runs nothing.
bool Wanted(const std::set<std::string>& jobs, const char* job) {
  return jobs.empty() || jobs.count(job) != 0;
}

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "/tmp";
  // Job names start at the third argument, so the directory must be given to choose any. The min
  // keeps the range empty when there is no argument at all: with argc 1 both ends are argv + 1.
  std::set<std::string> jobs(argv + std::min(argc, 2), argv + argc);
  std::string dir_pattern = base + "/xqt-file-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer; the
  // name is copied out afterwards.
  std::vector<char> dir_buffer(dir_pattern.begin(), dir_pattern.end());
  dir_buffer.push_back('\0');
  if (!::mkdtemp(dir_buffer.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dir_buffer.data();
  std::string input = dir + "/input.bin";
  std::string output = dir + "/output.bin";

  // Must come before IOLooper is asked for. The loopers are shut down after the last job, when the
  // readers, writers and digests are gone.
  base::threading::LooperThread::InitializeLoopers("bench");
  auto io = base::threading::LooperThread::IOLooper();
  int status = 0;
  if (!MakeInput(input)) {
    std::fprintf(stderr, "cannot write %s\n", input.c_str());
    status = 1;
  } else {
    Run("cat '" + input + "' > /dev/null");  // into the page cache for every contender
    std::printf("1 GiB from the page cache, best of %d rounds, contenders in turn\n", kRounds);
    // Shared by the read and write jobs, which run one after another on this thread; it is closed
    // at the end of this block.
    RawLoop raw;
    auto dd = [&](const char* bs) {
      return Run("dd if='" + input + "' of=/dev/null bs=" + bs + " status=none");
    };
    if (Wanted(jobs, "read")) {
      // The times come back in the order of the contenders, so t[0] is ours and the indexes in the
      // Line calls must follow any change to this list.
      auto t = Race({[&] { return ReadWithReader(input, 65536, io); }, [&] { return dd("64K"); },
                     [&] { return raw.Read(input, 65536); }});
      Line("FileReader, 64 KiB chunks", t[0], "dd bs=64K", t[1]);
      Line("", t[0], "bare uv_fs_read, 64 KiB", t[2]);
      t = Race({[&] { return ReadWithReader(input, 1 << 20, io); }, [&] { return dd("1M"); },
                [&] { return raw.Read(input, 1 << 20); }});
      Line("FileReader, 1 MiB chunks", t[0], "dd bs=1M", t[1]);
      Line("", t[0], "bare uv_fs_read, 1 MiB", t[2]);
      t = Race({[&] { return ReadAsking(input, io); },
                [&] { return raw.Read(input, 65536, kAskedBytes); }});
      // This pair covers just the first 64 MiB, so the byte count is passed for the rate to come
      // out right.
      Line("FileReader, 64 KiB asked (64 MiB)", t[0], "bare uv_fs_read, 64 KiB", t[1], kAskedBytes);
      std::printf("  each chunk asked for with Read from the report of the one before\n");
    }
    if (Wanted(jobs, "digest")) {
      // Outside the lambdas so that the digests outlive the race: the job's and OpenSSL's are
      // compared afterwards, and a difference makes the program exit with 1.
      std::string md5;
      std::string plain;
      auto t = Race({[&] { return Digest(input, io, &md5); },
                     [&] { return Run("md5sum '" + input + "' > /dev/null"); },
                     [&] { return Md5WithPread(input, &plain); }});
      Line("FileDigest (MD5)", t[0], "md5sum", t[1]);
      Line("", t[0], "OpenSSL MD5 over pread", t[2]);
      std::printf("  digest %s%s\n", md5.c_str(), md5 == plain ? "" : " (differs!)");
      if (md5 != plain)
        status = 1;
    }
    if (Wanted(jobs, "write")) {
      // All contenders use the same output path, and each unlinks it first, so every run creates a
      // new file instead of overwriting the last one's.
      auto t = Race({[&] { return WriteWithWriter(output, io); },
                     [&] { return WriteWithPwritev(output, 1); },
                     [&] { return WriteWithPwritev(output, 4); },
                     [&] { return raw.Write(output, 4, kWriteBuffer, kFileSize); }});
      Line("FileWriter, 4 KiB buffers", t[0], "pwritev, 1 buffer a call", t[1]);
      Line("", t[0], "pwritev, 4 buffers a call", t[2]);
      Line("", t[0], "bare uv_fs_write, 4 buffers", t[3]);
      // Both sides write one 64 KiB piece at a time, so the difference between them is the cost of
      // the job's own machinery per write.
      t = Race(
          {[&] { return WriteChained(output, io); },
           [&] { return raw.Write(output, 1, ChainedWriter::kPiece, ChainedWriter::kTotal); }});
      Line("FileWriter, 64 KiB pieces (64 MiB)", t[0], "bare uv_fs_write, 64 KiB", t[1],
           ChainedWriter::kTotal);
      std::printf("  each piece handed over from the report of the one before\n");
    }
  }
  base::threading::LooperThread::UnInitializeLoopers();
  ::unlink(input.c_str());
  ::unlink(output.c_str());
  ::rmdir(dir.c_str());
  return status;
}
