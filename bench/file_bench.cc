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

constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr size_t kWriteBuffer = 4096;
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<bool()>& run) {
  auto start = Clock::now();
  if (!run())
    return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of kRounds runs, in seconds; -1 when a run failed.
double Best(const std::function<bool()>& run) {
  double best = -1;
  for (int i = 0; i < kRounds; ++i) {
    double s = Seconds(run);
    if (s < 0)
      return -1;
    if (best < 0 || s < best)
      best = s;
  }
  return best;
}

class Done {
 public:
  void Set() {
    std::lock_guard<std::mutex> guard(mutex_);
    done_ = true;
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
};

class CountingReader : public base::file::FileReader::Delegate {
 public:
  void OnReadStart(base::file::FileReader*, int64_t) override {}
  void OnReadData(base::file::FileReader*, const char* data, size_t length) override {
    bytes += length;
    sink ^= static_cast<unsigned char>(data[0]);
  }
  void OnReadEnd(base::file::FileReader*, int value, const char*) override {
    result = value;
    done.Set();
  }
  int64_t bytes = 0;
  int result = -1;
  unsigned char sink = 0;
  Done done;
};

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

bool Digest(const std::string& path,
            std::shared_ptr<base::threading::Looper> io,
            std::string* md5) {
  auto request = std::make_unique<base::file::FileDigest::Request>();
  request->path = path;
  request->type = base::file::FileDigest::kMd5;
  Done done;
  auto digest = base::file::CreateFileDigest(std::move(request), io,
                                             [&](base::file::FileDigest::Response* response) {
                                               if (response && response->md5)
                                                 *md5 = *response->md5;
                                               done.Set();
                                             });
  digest->Start();
  done.Wait();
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
  void WaitForRoom(int64_t handed) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (handed - written_ < kWindow)
      return;
    resume_at_ = handed - kWindow / 2;
    cond_.wait(lock, [&] { return written_ >= resume_at_; });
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
  writer->Close(false);
  delegate.done.Wait();
  return delegate.result == kFileSize;
}

// The peer: the same 4 KiB buffers, `per_call` of them to each pwritev.
bool WriteWithPwritev(const std::string& path, int per_call) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return false;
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
    ok = n == static_cast<ssize_t>(kWriteBuffer) * per_call;
    at += n;
  }
  return ::close(fd) == 0 && ok;
}

// The bare event loop: the next request starts from the completion of the
// previous one, as the jobs do, on a loop of this thread.
class RawLoop {
 public:
  RawLoop() { uv_loop_init(&loop_); }
  ~RawLoop() { uv_loop_close(&loop_); }

  bool Read(const std::string& path, size_t chunk) {
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0)
      return false;
    buffer_.assign(chunk, 0);
    at_ = 0;
    failed_ = false;
    StartRead();
    uv_run(&loop_, UV_RUN_DEFAULT);
    ::close(fd_);
    return !failed_ && at_ == kFileSize;
  }

  bool Write(const std::string& path, int per_call) {
    ::unlink(path.c_str());
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd_ < 0)
      return false;
    per_call_ = per_call;
    at_ = 0;
    failed_ = false;
    StartWrite();
    uv_run(&loop_, UV_RUN_DEFAULT);
    return ::close(fd_) == 0 && !failed_ && at_ == kFileSize;
  }

 private:
  void StartRead() {
    uv_buf_t slice = uv_buf_init(buffer_.data(), static_cast<unsigned int>(buffer_.size()));
    request_.data = this;
    if (uv_fs_read(&loop_, &request_, fd_, &slice, 1, at_, &RawLoop::OnRead) < 0)
      failed_ = true;
  }
  static void OnRead(uv_fs_t* request) {
    auto* self = static_cast<RawLoop*>(request->data);
    ssize_t n = request->result;
    uv_fs_req_cleanup(request);
    if (n <= 0) {
      self->failed_ = n < 0;
      return;
    }
    self->at_ += n;
    if (self->at_ < kFileSize)
      self->StartRead();
  }
  void StartWrite() {
    // Fresh buffers each time, as the writer's callers hand over.
    uv_buf_t slices[4];
    written_.clear();
    for (int i = 0; i < per_call_; ++i) {
      written_.emplace_back(kWriteBuffer, static_cast<uint8_t>(at_));
      slices[i] = uv_buf_init(reinterpret_cast<char*>(written_.back().data()),
                              static_cast<unsigned int>(kWriteBuffer));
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
    if (n != static_cast<ssize_t>(kWriteBuffer) * self->per_call_) {
      self->failed_ = true;
      return;
    }
    self->at_ += n;
    if (self->at_ < kFileSize)
      self->StartWrite();
  }

  uv_loop_t loop_{};
  uv_fs_t request_{};
  int fd_ = -1;
  int per_call_ = 1;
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
  bool ok = context && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
  std::vector<char> buffer(65536);
  for (int64_t at = 0; ok && at < kFileSize;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    ok = n > 0 && EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n)) == 1;
    at += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  ::close(fd);
  md5->clear();
  for (unsigned int i = 0; ok && i < length; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    *md5 += hex;
  }
  return ok;
}

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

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
    block[0] = static_cast<uint8_t>(at >> 20);
    ok = ::pwrite(fd, block.data(), block.size(), at) == static_cast<ssize_t>(block.size());
  }
  return ::close(fd) == 0 && ok;
}

void Line(const char* what, double ours, const char* peer_name, double peer) {
  double mib = static_cast<double>(kFileSize) / (1 << 20);
  std::printf("%-34s %7.3f s %8.0f MiB/s | %-30s %7.3f s %8.0f MiB/s | %+6.1f%%\n", what, ours,
              mib / ours, peer_name, peer, mib / peer, (ours / peer - 1) * 100);
}

}  // namespace

bool Wanted(const std::set<std::string>& jobs, const char* job) {
  return jobs.empty() || jobs.count(job) != 0;
}

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : "/tmp";
  std::set<std::string> jobs(argv + std::min(argc, 2), argv + argc);
  std::string dir_pattern = base + "/xqt-file-bench-XXXXXX";
  std::vector<char> dir_buffer(dir_pattern.begin(), dir_pattern.end());
  dir_buffer.push_back('\0');
  if (!::mkdtemp(dir_buffer.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dir_buffer.data();
  std::string input = dir + "/input.bin";
  std::string output = dir + "/output.bin";

  base::threading::LooperThread::InitializeLoopers("bench");
  auto io = base::threading::LooperThread::IOLooper();
  int status = 0;
  if (!MakeInput(input)) {
    std::fprintf(stderr, "cannot write %s\n", input.c_str());
    status = 1;
  } else {
    Run("cat '" + input + "' > /dev/null");  // into the page cache for every contender
    std::printf("1 GiB from the page cache, best of %d runs\n", kRounds);
    RawLoop raw;
    if (Wanted(jobs, "read")) {
      double dd64 =
          Best([&] { return Run("dd if='" + input + "' of=/dev/null bs=64K status=none"); });
      double loop64 = Best([&] { return raw.Read(input, 65536); });
      double reader64 = Best([&] { return ReadWithReader(input, 65536, io); });
      Line("FileReader, 64 KiB chunks", reader64, "dd bs=64K", dd64);
      Line("", reader64, "bare uv_fs_read, 64 KiB", loop64);
      double dd1m =
          Best([&] { return Run("dd if='" + input + "' of=/dev/null bs=1M status=none"); });
      double loop1m = Best([&] { return raw.Read(input, 1 << 20); });
      double reader1m = Best([&] { return ReadWithReader(input, 1 << 20, io); });
      Line("FileReader, 1 MiB chunks", reader1m, "dd bs=1M", dd1m);
      Line("", reader1m, "bare uv_fs_read, 1 MiB", loop1m);
    }
    if (Wanted(jobs, "digest")) {
      std::string md5;
      std::string plain;
      double md5sum = Best([&] { return Run("md5sum '" + input + "' > /dev/null"); });
      double hashing = Best([&] { return Md5WithPread(input, &plain); });
      double digest = Best([&] { return Digest(input, io, &md5); });
      Line("FileDigest (MD5)", digest, "md5sum", md5sum);
      Line("", digest, "OpenSSL MD5 over pread", hashing);
      std::printf("  digest %s%s\n", md5.c_str(), md5 == plain ? "" : " (differs!)");
      if (md5 != plain)
        status = 1;
    }
    if (Wanted(jobs, "write")) {
      double raw1 = Best([&] { return WriteWithPwritev(output, 1); });
      double raw4 = Best([&] { return WriteWithPwritev(output, 4); });
      double loop4 = Best([&] { return raw.Write(output, 4); });
      double writer = Best([&] { return WriteWithWriter(output, io); });
      Line("FileWriter, 4 KiB buffers", writer, "pwritev, 1 buffer a call", raw1);
      Line("", writer, "pwritev, 4 buffers a call", raw4);
      Line("", writer, "bare uv_fs_write, 4 buffers", loop4);
    }
  }
  base::threading::LooperThread::UnInitializeLoopers();
  ::unlink(input.c_str());
  ::unlink(output.c_str());
  ::rmdir(dir.c_str());
  return status;
}
