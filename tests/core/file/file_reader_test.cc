/*
 * Drives FileReader through its delegate and checks the exact sequence of reports. A
 * ReaderRecorder turns each call into a text event on the looper thread, and its latches tell the
 * test thread when to look. Hooks let a test read, stop or destroy the reader from inside a
 * report. Whether a reader has closed its file is seen from outside, by trying to open the same
 * path exclusively with a second reader. Recorders are declared before their readers, since the
 * reader is given only a raw pointer to its delegate.
 */
#include "xqt/file/file_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/file/file_job_fixture.h"
#include "tests/support/latch.h"
#include "xqt/threading/looper_thread.h"

namespace base::file {
namespace {

using base::threading::LooperThread;
using xqt::testing::FileJobTest;
using xqt::testing::Latch;

// Records every call, and whether each came on the expected looper.
class ReaderRecorder : public FileReader::Delegate {
 public:
  explicit ReaderRecorder(std::shared_ptr<base::threading::Looper> looper)
      : looper_(std::move(looper)) {}

  // The event is recorded before the hook runs, so the start stays first in the list even when the
  // hook asks for a read.
  void OnReadStart(FileReader* reader, int64_t size) override {
    Record(reader, "start:" + std::to_string(size));
    if (on_start)
      on_start(reader);
  }
  void OnReadData(FileReader* reader, const char* data, size_t length) override {
    {
      // The lock ends with this block because Record takes the same mutex, which is not recursive;
      // holding it across that call would deadlock.
      std::lock_guard<std::mutex> guard(mutex_);
      data_.append(data, length);
    }
    Record(reader, "data:" + std::to_string(length));
    // Opens at the first chunk and before the hook, so a test woken by it may run while `on_data`
    // is still busy. Tests that depend on the hook's effect go through the looper again before
    // they check.
    chunk.CountDown();
    // The hook comes last because it may destroy the reader; nothing here uses `reader` after it.
    if (on_data)
      on_data(reader);
  }
  void OnReadEnd(FileReader* reader, int result, const char* message) override {
    // A success has an empty message and reads "end:0:", with the trailing colon; a failure reads
    // like "end:1:EOF(end of file)".
    Record(reader, "end:" + std::to_string(result) + ":" + message);
    ended.CountDown();
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  std::string data() {
    std::lock_guard<std::mutex> guard(mutex_);
    return data_;
  }
  bool all_on_looper() const { return all_on_looper_.load(); }

  std::function<void(FileReader*)> on_start;
  std::function<void(FileReader*)> on_data;
  std::atomic<bool> after_stop{false};  // set once Stop returned
  std::atomic<int> calls_after_stop{0};
  Latch ended{1};
  Latch chunk{1};

 private:
  // Runs for every report. A null reader or a wrong thread clears the flag for good, and a call
  // made after Stop returned is counted, so one stray report is enough to fail a test at its end.
  void Record(FileReader* reader, std::string event) {
    if (!reader || !LooperThread::IsCurrentLooper(looper_))
      all_on_looper_.store(false);
    if (after_stop.load())
      ++calls_after_stop;
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(event));
  }

  std::shared_ptr<base::threading::Looper> looper_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::string data_;
  std::atomic<bool> all_on_looper_{true};
};

// The default arguments equal the defaults of Request that the first test checks, so a test names
// only what it changes.
std::unique_ptr<FileReader::Request> MakeRequest(const std::string& path,
                                                 int chunk_size = 65536,
                                                 bool auto_read = true,
                                                 bool exclusive = true) {
  auto request = std::make_unique<FileReader::Request>();
  request->path = path;
  request->chunk_size = chunk_size;
  request->auto_read = auto_read;
  request->exclusive = exclusive;
  return request;
}

// Opens `path` exclusively and reports whether that worked: it does only
// once every earlier exclusive reader has closed the file.
bool ExclusiveOpenWorks(const std::string& path, std::shared_ptr<base::threading::Looper> looper) {
  ReaderRecorder probe(looper);
  // A chunk of 1 MiB takes even the largest file used here in one read, which keeps repeated
  // probes short.
  auto reader = CreateFileReader(MakeRequest(path, 1 << 20), looper, &probe);
  reader->Start();
  // Waiting for the end means the probe has also finished with the file. A refused open ends with
  // "end:1:EBUSY..." and gives false.
  return probe.ended.Wait() && probe.events().back() == "end:0:";
}

// A stopped reader with a read in flight closes when that read completes,
// which may come after a probe's open: probe until one works.
bool EventuallyExclusiveOpenWorks(const std::string& path,
                                  std::shared_ptr<base::threading::Looper> looper) {
  // The bound turns a file that is never closed into a failed test instead of an endless loop.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (ExclusiveOpenWorks(path, looper))
      return true;
  }
  return false;
}

TEST(FileReaderRequest, Defaults) {
  FileReader::Request request;
  EXPECT_TRUE(request.path.empty());
  EXPECT_TRUE(request.exclusive);
  EXPECT_TRUE(request.auto_read);
  EXPECT_EQ(request.chunk_size, 65536);
}

TEST_F(FileJobTest, ReaderDeliversEveryChunkInOrder) {
  struct Case {
    size_t size;
    int chunk;
    std::vector<std::string> events;
  };
  // The sizes sit around the chunk boundary: 131073 is two chunks of 65536 and one byte, 64 by 64
  // must not add an empty chunk, and 23 by 7 gives three full chunks and a rest of 2.
  const std::vector<Case> cases = {
      {65536 * 2 + 1, 65536, {"start:131073", "data:65536", "data:65536", "data:1", "end:0:"}},
      {100, 65536, {"start:100", "data:100", "end:0:"}},
      {64, 64, {"start:64", "data:64", "end:0:"}},
      {23, 7, {"start:23", "data:7", "data:7", "data:7", "data:2", "end:0:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Random content, seeded by the size, makes a chunk read from a wrong offset show up in the
    // comparison below.
    std::string content = xqt::testing::RandomBytes(c.size, static_cast<unsigned>(c.size));
    std::string path = MakeFile("in" + std::to_string(c.size), content);
    ReaderRecorder recorder(io_);
    auto reader = CreateFileReader(MakeRequest(path, c.chunk), io_, &recorder);
    reader->Start();
    ASSERT_TRUE(recorder.ended.Wait());
    EXPECT_EQ(recorder.events(), c.events);
    // Each chunk came from its own offset.
    EXPECT_EQ(recorder.data(), content);
    EXPECT_TRUE(recorder.all_on_looper());
    // The file is closed at the end.
    EXPECT_TRUE(ExclusiveOpenWorks(path, io_));
  }
}

TEST_F(FileJobTest, ReaderEndsAnEmptyFileWithSuccess) {
  std::string path = MakeFile("empty", "");
  // No "data:0" may appear in either mode. The manual run asks for its read from the start report.
  for (bool auto_read : {true, false}) {
    ReaderRecorder recorder(io_);
    auto reader = CreateFileReader(MakeRequest(path, 65536, auto_read), io_, &recorder);
    if (!auto_read)
      recorder.on_start = [](FileReader* self) { self->Read(); };
    reader->Start();
    ASSERT_TRUE(recorder.ended.Wait());
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"start:0", "end:0:"}));
  }
}

TEST_F(FileJobTest, ReaderReportsAMissingFileWithItsErrorOnly) {
  ReaderRecorder recorder(io_);
  auto reader = CreateFileReader(MakeRequest(dir_.File("missing")), io_, &recorder);
  reader->Start();
  ASSERT_TRUE(recorder.ended.Wait());
  // The failed open is reported by the end alone, with no start before it, and is logged exactly
  // once.
  EXPECT_EQ(recorder.events(),
            (std::vector<std::string>{"end:1:ENOENT(no such file or directory)"}));
  EXPECT_EQ(log_.Count(3, "Read file error:ENOENT(no such file or directory)!"), 1);
}

TEST_F(FileJobTest, ReaderEndsWithAFailureWhenTheFileShrinks) {
  std::string path = MakeFile("shrinks", std::string(100, 'x'));
  ReaderRecorder recorder(io_);
  // Cut the file after its size was taken, before the first read.
  recorder.on_start = [&](FileReader*) { ASSERT_EQ(::truncate(path.c_str(), 30), 0); };
  auto reader = CreateFileReader(MakeRequest(path, 10), io_, &recorder);
  reader->Start();
  ASSERT_TRUE(recorder.ended.Wait());
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"start:100", "data:10", "data:10",
                                                         "data:10", "end:1:EOF(end of file)"}));
}

TEST_F(FileJobTest, ExclusiveReaderRefusesASecondExclusiveReader) {
  std::string path = MakeFile("held", "content");
  ReaderRecorder holder(io_);
  Latch opened(1);
  holder.on_start = [&](FileReader*) { opened.CountDown(); };
  // Without auto_read the holder keeps the file open after its start.
  auto first = CreateFileReader(MakeRequest(path, 65536, false), io_, &holder);
  first->Start();
  ASSERT_TRUE(opened.Wait());

  ReaderRecorder second(io_);
  auto refused = CreateFileReader(MakeRequest(path), io_, &second);
  refused->Start();
  ASSERT_TRUE(second.ended.Wait());
  EXPECT_EQ(second.events(), (std::vector<std::string>{"end:1:EBUSY(resource busy or locked)"}));

  ReaderRecorder shared(io_);
  // The refusal applies between exclusive readers only; with `exclusive` off the same file can be
  // read while the holder has it open.
  auto unlocked = CreateFileReader(MakeRequest(path, 65536, true, false), io_, &shared);
  unlocked->Start();
  ASSERT_TRUE(shared.ended.Wait());
  EXPECT_EQ(shared.data(), "content");

  // The holder is idle, with no read in flight, so a single probe is enough after the stop.
  first->Stop();
  EXPECT_TRUE(ExclusiveOpenWorks(path, io_));
}

TEST_F(FileJobTest, ReaderWithoutAutoReadReadsOneChunkPerRead) {
  std::string path = MakeFile("manual", "abcdefghij");
  ReaderRecorder recorder(io_);
  Latch started(1);
  recorder.on_start = [&](FileReader*) { started.CountDown(); };
  auto reader = CreateFileReader(MakeRequest(path, 4, false), io_, &recorder);
  reader->Start();
  ASSERT_TRUE(started.Wait());
  // Nothing was read unasked: a task queued behind the start runs first.
  RunOnIo([] {});
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"start:10"}));

  // One latch for each expected chunk: 10 bytes by 4 give 4, 4 and 2. The hook can be set this
  // late because no read has been asked for yet, so no data report can run at the same time.
  Latch* chunks[] = {new Latch(1), new Latch(1), new Latch(1)};
  std::atomic<int> seen{0};
  recorder.on_data = [&](FileReader*) { chunks[seen++]->CountDown(); };
  // Each pass waits for its chunk before asking for the next. The end then follows the third chunk
  // without a fourth Read.
  for (auto* latch : chunks) {
    reader->Read();
    ASSERT_TRUE(latch->Wait());
  }
  ASSERT_TRUE(recorder.ended.Wait());
  reader->Read();  // after the end: nothing
  // Gives anything the late Read might have queued a chance to show before the events are
  // compared.
  RunOnIo([] {});
  EXPECT_EQ(recorder.events(),
            (std::vector<std::string>{"start:10", "data:4", "data:4", "data:2", "end:0:"}));
  for (auto* latch : chunks)
    delete latch;
}

TEST_F(FileJobTest, ReaderWithoutAutoReadTakesReadsFromItsOwnReports) {
  // Each chunk asked for from the report of the one before, twice at
  // times: one chunk for each report, in order, and the end after the last.
  std::string content = xqt::testing::RandomBytes(23);
  std::string path = MakeFile("asked", content);
  ReaderRecorder recorder(io_);
  recorder.on_start = [](FileReader* self) { self->Read(); };
  int reports = 0;  // looper thread only
  recorder.on_data = [&](FileReader* self) {
    // The reports carry 7, 7, 7 and 2 bytes. The second and the fourth ask twice, and the extra
    // request must neither add a chunk nor repeat the end.
    self->Read();
    if (++reports % 2 == 0)
      self->Read();
  };
  auto reader = CreateFileReader(MakeRequest(path, 7, false), io_, &recorder);
  reader->Start();
  ASSERT_TRUE(recorder.ended.Wait());
  RunOnIo([] {});
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"start:23", "data:7", "data:7", "data:7",
                                                         "data:2", "end:0:"}));
  EXPECT_EQ(recorder.data(), content);
  EXPECT_TRUE(recorder.all_on_looper());
}

TEST_F(FileJobTest, ReaderStoppedInsideOnReadDataCallsNoMore) {
  std::string path = MakeFile("stopped", std::string(1000, 'y'));
  ReaderRecorder recorder(io_);
  recorder.on_data = [&](FileReader* reader) {
    // Without the stop 100 chunks of 10 bytes would follow, so a reader that went on would show up
    // clearly in the events.
    reader->Stop();
    recorder.after_stop.store(true);
  };
  auto reader = CreateFileReader(MakeRequest(path, 10), io_, &recorder);
  reader->Start();
  ASSERT_TRUE(recorder.chunk.Wait());
  // The handle is closed once an exclusive open works again.
  EXPECT_TRUE(ExclusiveOpenWorks(path, io_));
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"start:1000", "data:10"}));
  EXPECT_EQ(recorder.calls_after_stop.load(), 0);
}

TEST_F(FileJobTest, ReaderStoppedFromAnotherThreadCallsNoMoreOnceStopReturned) {
  // 1 MiB in chunks of 16 bytes makes 65536 reports, which leaves the reader busy when Stop
  // arrives from the test thread.
  std::string path = MakeFile("long", std::string(1 << 20, 'z'));
  ReaderRecorder recorder(io_);
  auto reader = CreateFileReader(MakeRequest(path, 16), io_, &recorder);
  reader->Start();
  ASSERT_TRUE(recorder.chunk.Wait());
  reader->Stop();
  // Set only after Stop returned: a report that runs while Stop is still being called is allowed,
  // a later one is not. How many chunks came before varies, so the events are not compared.
  recorder.after_stop.store(true);
  EXPECT_TRUE(EventuallyExclusiveOpenWorks(path, io_));
  EXPECT_EQ(recorder.calls_after_stop.load(), 0);
  EXPECT_FALSE(recorder.ended.Done());
}

TEST_F(FileJobTest, ReaderDestroyedInsideItsDelegateStops) {
  std::string path = MakeFile("destroyed", std::string(1000, 'w'));
  ReaderRecorder recorder(io_);
  // Declared ahead of the hook that captures it, and filled before Start, so the hook finds the
  // reader in place.
  std::unique_ptr<FileReader> reader;
  recorder.on_data = [&](FileReader*) {
    // Destroys the reader while its own report is on the stack. From here on the hook may touch
    // only the recorder.
    reader.reset();
    recorder.after_stop.store(true);
  };
  reader = CreateFileReader(MakeRequest(path, 10), io_, &recorder);
  reader->Start();
  ASSERT_TRUE(recorder.chunk.Wait());
  EXPECT_TRUE(EventuallyExclusiveOpenWorks(path, io_));
  EXPECT_EQ(recorder.calls_after_stop.load(), 0);
}

TEST_F(FileJobTest, ReaderOnTheWindowLooperRefusesToStart) {
  auto main = LooperThread::MainLooper();
  std::string path = MakeFile("window", "data");
  ReaderRecorder recorder(main);
  auto reader = CreateFileReader(MakeRequest(path), main, &recorder);
  reader->Start();
  // The reports come on the test thread's own looper, so that thread has to pump it; blocking on
  // the latch would hold up the very report it waits for.
  ASSERT_TRUE(xqt::testing::PumpUntil([&] { return recorder.ended.Done(); }));
  // The refusal comes through the delegate as an end without a start.
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"end:1:EINVAL(invalid argument)"}));
  EXPECT_TRUE(recorder.all_on_looper());
  EXPECT_EQ(log_.Count(1, "file reader needs an event-loop looper"), 1);
}

}  // namespace
}  // namespace base::file
