/*
 * Drives file writers made by CreateFileWriter and compares the exact sequence of delegate
 * reports, and mostly the bytes left on disk, with what was asked. The test thread usually queues
 * Open, Write, Truncate and Close and then blocks on a latch, while WriterRecorder turns each
 * report into a short string on the looper. After a plain Close the close report comes last, so
 * once it has arrived the event list and the file can be compared as final. A forced close or a
 * destroyed writer reports nothing, so those tests probe the path with fresh exclusive writers
 * instead.
 */
#include "xqt/file/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <uv.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file/file_job_fixture.h"
#include "tests/support/latch.h"
#include "xqt/threading/looper_thread.h"

namespace base::file {
namespace {

using base::threading::LooperThread;
using xqt::testing::FileJobTest;
using xqt::testing::Latch;
using xqt::testing::ReadFile;

// Events keep the numbers in argument order: "write:5:15" means 5 bytes written and position 15
// afterwards. The writer gets a raw pointer to its recorder, so declare the recorder before the
// writer and it is destroyed after it.
class WriterRecorder : public FileWriter::Delegate {
 public:
  explicit WriterRecorder(std::shared_ptr<base::threading::Looper> looper)
      : looper_(std::move(looper)) {}

  // The event is stored before the latch opens, so a thread released by Wait finds it in events().
  // The hook runs after the latch, so that thread can't assume the hook has finished.
  void OnFileOpen(FileWriter* writer, int64_t position) override {
    Record(writer, "open:" + std::to_string(position));
    opened.CountDown();
    if (on_open)
      on_open(writer);
  }
  // The latch is built with 1, so waiting on it returns at the first write report even when more
  // follow.
  void OnFileWrite(FileWriter* writer, int64_t written, int64_t position) override {
    Record(writer, "write:" + std::to_string(written) + ":" + std::to_string(position));
    wrote.CountDown();
    if (on_write)
      on_write(writer);
  }
  // The result is the final position on success, as in "close:15", or a negative libuv error code
  // on failure.
  void OnFileClose(FileWriter* writer, int64_t result) override {
    Record(writer, "close:" + std::to_string(result));
    closed.CountDown();
  }

  // Returns a copy made under the lock, so a test can compare it while the looper goes on
  // appending.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  bool all_on_looper() const { return all_on_looper_.load(); }

  // The hooks have no lock of their own: set them before Open, while no report can be running.
  std::function<void(FileWriter*)> on_open;
  std::function<void(FileWriter*)> on_write;
  // A test raises this once its forced close or destruction has taken effect; from then on each
  // report adds to calls_after_close, which has to stay 0.
  std::atomic<bool> after_close{false};
  std::atomic<int> calls_after_close{0};
  Latch opened{1};
  Latch wrote{1};
  Latch closed{1};

 private:
  // One report with a null writer or on a wrong looper clears the flag for good, so a single check
  // at the end of a test covers all reports before it.
  void Record(FileWriter* writer, std::string event) {
    if (!writer || !LooperThread::IsCurrentLooper(looper_))
      all_on_looper_.store(false);
    if (after_close.load())
      ++calls_after_close;
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(event));
  }

  std::shared_ptr<base::threading::Looper> looper_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::atomic<bool> all_on_looper_{true};
};

// The defaults give an exclusive writer that appends: offset -1 means the current end of the file.
// The file handle keeps its own default of -1, so the path decides what is opened.
std::unique_ptr<FileWriter::Request> MakeRequest(const std::string& path,
                                                 int64_t offset = -1,
                                                 bool exclusive = true) {
  auto request = std::make_unique<FileWriter::Request>();
  request->path = path;
  request->offset = offset;
  request->exclusive = exclusive;
  return request;
}

FileWriter::Buffer Bytes(const std::string& text) {
  return std::make_unique<std::vector<uint8_t>>(text.begin(), text.end());
}

// Once an exclusive writer can open the file, every earlier exclusive
// writer of it has closed it. Probes until one can (a forced close with a
// write in flight closes when that write completes).
bool EventuallyExclusiveOpenWorks(const std::string& path,
                                  std::shared_ptr<base::threading::Looper> looper) {
  // Call this from a thread other than the looper's, since the wait below would block the thread
  // that has to deliver the reports. The probes write nothing and append, so they leave the
  // content as it is.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    WriterRecorder probe(looper);
    auto writer = CreateFileWriter(MakeRequest(path), looper, &probe);
    writer->Open();
    writer->Close(false);
    // A refused open also ends in a close report, so this wait returns in both cases. It also
    // keeps the probe alive until its writer has finished with it.
    if (!probe.closed.Wait())
      return false;
    // A granted open reports "open:" first, a refused one only "close:" with an error. The closed
    // latch has opened, so there is at least one event and front() is valid.
    if (probe.events().front().rfind("open:", 0) == 0)
      return true;
  }
  return false;
}

TEST(FileWriterRequest, Defaults) {
  FileWriter::Request request;
  // Here -1 stands for "not given" in both the handle and the offset.
  EXPECT_EQ(request.file_handle, -1);
  EXPECT_EQ(request.offset, -1);
  EXPECT_FALSE(request.use_file_map);
  EXPECT_TRUE(request.exclusive);
  EXPECT_TRUE(request.path.empty());
}

TEST_F(FileJobTest, WriterAppendsToAnExistingFile) {
  std::string path = MakeFile("append", "0123456789");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path), io_, &recorder);
  ASSERT_TRUE(writer->Open());
  // Write returns 0 for a buffer it has taken, not a byte count; the 5 bytes show up later in the
  // report, moving the position from 10 to 15.
  EXPECT_EQ(writer->Write(Bytes("abcde")), 0);
  EXPECT_TRUE(writer->Close(false));
  ASSERT_TRUE(recorder.closed.Wait());
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"open:10", "write:5:15", "close:15"}));
  EXPECT_EQ(ReadFile(path), "0123456789abcde");
  EXPECT_TRUE(recorder.all_on_looper());
}

TEST_F(FileJobTest, WriterAtAnOffsetOverwritesWithoutTruncating) {
  struct Case {
    int64_t offset;
    std::string expected;
    std::vector<std::string> events;
  };
  // Offset 12 lies two bytes past the end of the ten-byte file, so the gap reads back as two zero
  // bytes: 10 + 2 + 3 = 15. The explicit length 15 keeps those zeros, where a plain literal would
  // end at the first one.
  const std::vector<Case> cases = {
      {0, "abc3456789", {"open:0", "write:3:3", "close:3"}},
      {4, "0123abc789", {"open:4", "write:3:7", "close:7"}},
      {12, std::string("0123456789\0\0abc", 15), {"open:12", "write:3:15", "close:15"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string path = MakeFile("offset" + std::to_string(c.offset), "0123456789");
    WriterRecorder recorder(io_);
    auto writer = CreateFileWriter(MakeRequest(path, c.offset), io_, &recorder);
    writer->Open();
    writer->Write(Bytes("abc"));
    writer->Close(false);
    ASSERT_TRUE(recorder.closed.Wait());
    EXPECT_EQ(recorder.events(), c.events);
    EXPECT_EQ(ReadFile(path), c.expected);
  }
}

TEST_F(FileJobTest, WriterMergesQueuedBuffersFourAtATime) {
  std::string path = dir_.File("batched");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path, 0), io_, &recorder);
  writer->Open();
  // The first write is in flight (or done) when the six arrive together.
  writer->Write(Bytes("x"));
  // Handing all six over in one call fixes the grouping: four buffers make a write of 40 bytes
  // ending at 41, the remaining two one of 20 ending at 61. Six separate calls could be grouped
  // differently depending on timing.
  auto list = std::make_unique<std::vector<FileWriter::Buffer>>();
  for (char c = 'a'; c < 'g'; ++c)
    list->push_back(Bytes(std::string(10, c)));
  writer->Write(std::move(list));
  writer->Close(false);
  ASSERT_TRUE(recorder.closed.Wait());
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"open:0", "write:1:1", "write:40:41",
                                                         "write:20:61", "close:61"}));
  EXPECT_EQ(ReadFile(path), "x" + std::string(10, 'a') + std::string(10, 'b') +
                                std::string(10, 'c') + std::string(10, 'd') + std::string(10, 'e') +
                                std::string(10, 'f'));
}

TEST_F(FileJobTest, WriterKeepsEachCallersOrderAcrossThreads) {
  std::string path = dir_.File("callers");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path), io_, &recorder);
  writer->Open();
  constexpr int kThreads = 4;
  constexpr int kRecords = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // One digit for the thread, six for the record, a newline and the terminating NUL make 9.
        // Bytes takes a std::string, which stops at the NUL, so 8 bytes reach the file. A thread
        // number of two digits would break this layout.
        char record[9];
        std::snprintf(record, sizeof record, "%d%06d\n", t, i);
        EXPECT_EQ(writer->Write(Bytes(record)), 0);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Closing only after the joins matters, because a Write that comes after Close is refused with
  // -1.
  writer->Close(false);
  ASSERT_TRUE(recorder.closed.Wait());
  // 4 threads * 250 records * 8 bytes = 8000.
  const int64_t total = kThreads * kRecords * 8;
  EXPECT_EQ(recorder.events().back(), "close:" + std::to_string(total));
  std::string content = ReadFile(path);
  ASSERT_EQ(static_cast<int64_t>(content.size()), total);
  // Holds the record number expected next from each thread. Records of different threads may
  // interleave in any way, but those of one thread must count up without a gap.
  int next[kThreads] = {};
  for (size_t at = 0; at < content.size(); at += 8) {
    int t = content[at] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Record 17 of thread 2 is "2000017\n": the first digit selects next[2] and the other six
    // parse as 17.
    EXPECT_EQ(std::stoi(content.substr(at + 1, 6)), next[t]++);
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(next[t], kRecords);
}

TEST_F(FileJobTest, WriterTakesCallsMadeFromItsOwnReportsInOrder) {
  // Each piece handed over from the report of the one before, as the
  // unzipper does, with a truncation and finally the close among them.
  constexpr int kPieces = 40;
  std::string path = dir_.File("pieces");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path, 0), io_, &recorder);
  auto piece = [](int i) { return std::string(3, static_cast<char>('a' + i % 26)); };
  // Starts at 1 because the test thread writes piece 0 itself, to set the chain going.
  int next = 1;  // looper thread only
  recorder.on_write = [&](FileWriter* w) {
    // The report of piece 9 arrives with next at 10 and 30 bytes in the file. The truncation to 16
    // is queued before piece 10, which therefore ends at 19.
    if (next == 10) {
      EXPECT_EQ(w->Truncate(16), 0);
    }
    if (next < kPieces) {
      EXPECT_EQ(w->Write(Bytes(piece(next))), 0);
    } else if (next == kPieces) {
      // The report of the last piece, 39, finds next at 40 and closes, so the chain ends by
      // itself.
      EXPECT_TRUE(w->Close(false));
    }
    ++next;
  };
  writer->Open();
  writer->Write(Bytes(piece(0)));
  ASSERT_TRUE(recorder.closed.Wait());
  std::string expected;
  std::vector<std::string> events{"open:0"};
  // Replays the same steps on a string: the cut to 16 comes just before piece 10, and the 30
  // pieces from there on bring the final size to 16 + 90 = 106.
  for (int i = 0; i < kPieces; ++i) {
    if (i == 10)
      expected.resize(16);
    expected += piece(i);
    events.push_back("write:3:" + std::to_string(expected.size()));
  }
  events.push_back("close:" + std::to_string(expected.size()));
  EXPECT_EQ(recorder.events(), events);
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_TRUE(recorder.all_on_looper());
}

TEST_F(FileJobTest, WriterKeepsACallFromItsReportBehindCallsStillQueued) {
  std::string path = dir_.File("behind");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path, 0), io_, &recorder);
  recorder.on_open = [](FileWriter* w) { EXPECT_EQ(w->Write(Bytes("second")), 0); };
  // Open and the first write are both queued before the open report runs.
  Latch release(1);
  // Tells this thread that the looper is parked inside the runnable; without it, Open could be
  // handled before the first write is queued.
  Latch blocked(1);
  io_->PostRunnable(
      [&] {
        blocked.CountDown();
        release.Wait();
      },
      0);
  ASSERT_TRUE(blocked.Wait());
  writer->Open();
  writer->Write(Bytes("first,"));
  release.CountDown();
  // Close has to wait for the open report and both writes. Called earlier, it could overtake the
  // Write made in the hook, which would then be refused with -1.
  ASSERT_TRUE(xqt::testing::PumpUntil([&] { return recorder.events().size() >= 3; }));
  writer->Close(false);
  ASSERT_TRUE(recorder.closed.Wait());
  EXPECT_EQ(ReadFile(path), "first,second");
}

TEST_F(FileJobTest, WriterRefusesWritesOnceAskedToClose) {
  std::string path = dir_.File("closing");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path, 0), io_, &recorder);
  writer->Open();
  for (int i = 0; i < 10; ++i)
    writer->Write(Bytes("0123456789"));
  // Close takes effect at once for later calls, but what was queued before it is still written:
  // all ten buffers, 100 bytes.
  EXPECT_TRUE(writer->Close(false));
  EXPECT_EQ(writer->Write(Bytes("late")), -1);
  EXPECT_EQ(writer->Truncate(0), -1);
  ASSERT_TRUE(recorder.closed.Wait());
  EXPECT_EQ(recorder.events().back(), "close:100");
  EXPECT_EQ(ReadFile(path).size(), 100u);
  EXPECT_TRUE(writer->Close(false));  // nothing more is reported
  // Gives a second close report the chance to run on the looper before the last event is checked
  // again.
  RunOnIo([] {});
  EXPECT_EQ(recorder.events().back(), "close:100");
}

TEST_F(FileJobTest, WriterTruncatesAfterTheWritesBeforeIt) {
  std::string path = MakeFile("truncated", "previous content");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path, 0), io_, &recorder);
  writer->Open();
  // After this write the file holds "0123456789ontent". Truncate(4) leaves "0123" and moves the
  // position back as well, so "ab" lands at 4 and ends at 6. The truncation has no report of its
  // own.
  writer->Write(Bytes("0123456789"));
  EXPECT_EQ(writer->Truncate(4), 0);
  writer->Write(Bytes("ab"));
  writer->Close(false);
  ASSERT_TRUE(recorder.closed.Wait());
  EXPECT_EQ(recorder.events(),
            (std::vector<std::string>{"open:0", "write:10:10", "write:2:6", "close:6"}));
  EXPECT_EQ(ReadFile(path), "0123ab");
}

TEST_F(FileJobTest, WriterIgnoresAnEmptyBufferList) {
  std::string path = dir_.File("nothing");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path, 0), io_, &recorder);
  writer->Open();
  // An empty list is accepted with 0 but causes no write and no report; the log line is its only
  // trace.
  EXPECT_EQ(writer->Write(std::make_unique<std::vector<FileWriter::Buffer>>()), 0);
  writer->Close(false);
  ASSERT_TRUE(recorder.closed.Wait());
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"open:0", "close:0"}));
  EXPECT_EQ(log_.Count(1, "buffer list should not be empty!"), 1);
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(FileJobTest, WriterForcedCloseReportsNothing) {
  std::string path = dir_.File("forced");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path), io_, &recorder);
  writer->Open();
  // Enough to leave writes pending after the first report: at four buffers a write, 100 buffers
  // need at least 25 writes.
  for (int i = 0; i < 100; ++i)
    writer->Write(Bytes(std::string(4096, 'f')));
  ASSERT_TRUE(recorder.wrote.Wait());
  EXPECT_TRUE(writer->Close(true));
  // Raised only after Close(true) has returned, so a report that was already running during the
  // call is not counted.
  recorder.after_close.store(true);
  // A second forced close returns false, unlike a repeated plain close, which returns true.
  EXPECT_FALSE(writer->Close(true));
  EXPECT_FALSE(writer->Open());
  EXPECT_EQ(writer->Write(Bytes("x")), -1);
  EXPECT_TRUE(EventuallyExclusiveOpenWorks(path, io_));
  EXPECT_EQ(recorder.calls_after_close.load(), 0);
  EXPECT_FALSE(recorder.closed.Done());
}

TEST_F(FileJobTest, WriterClosedOrDestroyedInsideItsDelegateReportsNothing) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    std::string path = dir_.File(destroy ? "destroyed" : "closed");
    WriterRecorder recorder(io_);
    std::unique_ptr<FileWriter> writer = CreateFileWriter(MakeRequest(path), io_, &recorder);
    // After reset() both writer and self are gone, so the rest of the hook touches only the
    // recorder, which outlives them.
    recorder.on_write = [&](FileWriter* self) {
      if (destroy)
        writer.reset();
      else
        self->Close(true);
      recorder.after_close.store(true);
    };
    // Merged four at a time, 20 buffers make five writes, so further reports would follow the
    // first if the hook failed to stop them.
    auto list = std::make_unique<std::vector<FileWriter::Buffer>>();
    for (int i = 0; i < 20; ++i)
      list->push_back(Bytes("0123456789"));
    // From the looper, so that this thread never touches a destroyed writer.
    RunOnIo([&] {
      writer->Open();
      writer->Write(std::move(list));
    });
    ASSERT_TRUE(recorder.wrote.Wait());
    // The wait above can return while the hook is still running. The probes report through the
    // same looper and so finish after it, which makes the counter below meaningful.
    EXPECT_TRUE(EventuallyExclusiveOpenWorks(path, io_));
    EXPECT_EQ(recorder.calls_after_close.load(), 0);
    EXPECT_FALSE(recorder.closed.Done());
  }
}

TEST_F(FileJobTest, ExclusiveWriterRefusesASecondExclusiveWriter) {
  std::string path = dir_.File("locked");
  WriterRecorder first(io_);
  auto holder = CreateFileWriter(MakeRequest(path), io_, &first);
  holder->Open();
  // The first writer must really hold the file before the second one tries, or either of them
  // could win.
  ASSERT_TRUE(first.opened.Wait());

  WriterRecorder second(io_);
  auto refused = CreateFileWriter(MakeRequest(path), io_, &second);
  refused->Open();
  ASSERT_TRUE(second.closed.Wait());
  // A refused open gives no open event, only a close that carries the error code.
  EXPECT_EQ(second.events(), (std::vector<std::string>{"close:" + std::to_string(UV_EBUSY)}));

  WriterRecorder third(io_);
  auto shared = CreateFileWriter(MakeRequest(path, -1, false), io_, &third);
  shared->Open();
  ASSERT_TRUE(third.opened.Wait());
  holder->Close(false);
  ASSERT_TRUE(first.closed.Wait());
  // The shared writer is still open here, so this also shows that a non-exclusive writer does not
  // keep an exclusive one out.
  EXPECT_TRUE(EventuallyExclusiveOpenWorks(path, io_));
}

TEST_F(FileJobTest, WriterReportsEveryFailureWithItsCode) {
  // A path it cannot open.
  WriterRecorder missing(io_);
  // The parent directories do not exist, so opening fails with ENOENT. The failure also ends the
  // writer: the Write below is refused though nobody called Close.
  auto writer = CreateFileWriter(MakeRequest(dir_.File("no/such/dir")), io_, &missing);
  writer->Open();
  ASSERT_TRUE(missing.closed.Wait());
  EXPECT_EQ(missing.events(), (std::vector<std::string>{"close:" + std::to_string(UV_ENOENT)}));
  EXPECT_EQ(log_.Count(3, "open error:ENOENT"), 1);
  EXPECT_EQ(writer->Write(Bytes("x")), -1);

  // A handle that is not open: sizing it (append) or writing into it fails.
  constexpr int kStale = 1 << 20;
  // Offset -1 needs the file's size, so it fails before any open report. With a given offset the
  // bad handle goes unnoticed until the first write or, without one, until the close.
  struct Case {
    int64_t offset;
    bool write;
    std::vector<std::string> events;
  };
  const std::string ebadf = "close:" + std::to_string(UV_EBADF);
  const std::vector<Case> cases = {
      {-1, false, {ebadf}},
      {0, true, {"open:0", ebadf}},
      {0, false, {"open:0", ebadf}},  // the close itself fails
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    WriterRecorder recorder(io_);
    auto request = MakeRequest("", c.offset);
    request->file_handle = kStale;
    auto stale = CreateFileWriter(std::move(request), io_, &recorder);
    stale->Open();
    if (c.write)
      stale->Write(Bytes("lost"));
    stale->Close(false);
    ASSERT_TRUE(recorder.closed.Wait());
    // The Close above may reach a writer that has already failed; this lets a second close report
    // turn up before the lists are compared.
    RunOnIo([] {});
    EXPECT_EQ(recorder.events(), c.events);
  }
}

TEST_F(FileJobTest, WriterFinishesAShortWriteBeforeFailing) {
  // Writes beyond 10000 bytes fail: the first write is cut short there.
  ::signal(SIGXFSZ, SIG_IGN);
  // Going over the limit raises SIGXFSZ, which would end the process by default; with the signal
  // ignored, the write returns EFBIG instead.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  rlimit small = limit;
  // Only the soft limit is lowered. An unprivileged process may raise that again up to the hard
  // limit, which the restore below depends on.
  small.rlim_cur = 10000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  std::string path = dir_.File("limited");
  WriterRecorder recorder(io_);
  auto writer = CreateFileWriter(MakeRequest(path, 0), io_, &recorder);
  writer->Open();
  std::string content = xqt::testing::RandomBytes(4 * 4096);
  auto list = std::make_unique<std::vector<FileWriter::Buffer>>();
  // The four buffers go out as one write of 16384 bytes, of which 10000 fit: two whole buffers and
  // 1808 bytes of the third. That part is reported as written, and only going on with the
  // remaining 6384 bytes fails.
  for (int i = 0; i < 4; ++i)
    list->push_back(Bytes(content.substr(i * 4096, 4096)));
  writer->Write(std::move(list));
  writer->Close(false);
  ASSERT_TRUE(recorder.closed.Wait());
  // The limit applies to the whole process, so it is lifted before anything else is checked.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"open:0", "write:10000:10000",
                                                         "close:" + std::to_string(UV_EFBIG)}));
  EXPECT_EQ(ReadFile(path), content.substr(0, 10000));
}

TEST_F(FileJobTest, WriterUsesAGivenHandleAndClosesIt) {
  std::string path = MakeFile("given", "0123456789");
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  WriterRecorder recorder(io_);
  auto request = MakeRequest("", 2);
  // With a handle given, the path stays empty and the writer takes over closing the handle.
  request->file_handle = fd;
  auto writer = CreateFileWriter(std::move(request), io_, &recorder);
  writer->Open();
  writer->Write(Bytes("ab"));
  writer->Close(false);
  ASSERT_TRUE(recorder.closed.Wait());
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"open:2", "write:2:4", "close:4"}));
  EXPECT_EQ(ReadFile(path), "01ab456789");
  char target[4096] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  // A closed descriptor number may already belong to another file, so the link must either be gone
  // or name something else. readlink adds no terminator, hence the explicit length.
  EXPECT_TRUE(length < 0 || path != std::string(target, static_cast<size_t>(length)));
}

TEST_F(FileJobTest, WriterOnTheWindowLooperRefusesToOpen) {
  auto main = LooperThread::MainLooper();
  WriterRecorder recorder(main);
  auto writer = CreateFileWriter(MakeRequest(dir_.File("window")), main, &recorder);
  EXPECT_FALSE(writer->Open());
  EXPECT_EQ(writer->Write(Bytes("x")), -1);
  EXPECT_EQ(writer->Truncate(0), -1);
  EXPECT_EQ(log_.Count(1, "file writer needs an event-loop looper"), 1);
  // Open refuses before it touches the path, so the directory stays empty.
  EXPECT_TRUE(dir_.List().empty());
}

}  // namespace
}  // namespace base::file
