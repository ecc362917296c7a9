/*
 * Runs file digests on a looper and checks the MD5 they report, mostly against the md5sum of the
 * same file. The callback gets a null response when the digest fails, a response without an MD5
 * when none was asked for, and one with the MD5 otherwise. After Stop or destruction it must not
 * be called at all. MakeDigest writes what the callback saw into an Outcome, which must outlive
 * the digest, and tests wait for its latch before reading the plain fields.
 */
#include "xqt/file/file_digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/file/file_job_fixture.h"
#include "tests/support/latch.h"
#include "tests/support/text.h"
#include "xqt/threading/looper_thread.h"

namespace base::file {
namespace {

using base::threading::LooperThread;
using xqt::testing::FileJobTest;
using xqt::testing::Latch;
using xqt::testing::Repeat;

// What one callback call saw.
struct Outcome {
  Latch called{1};
  // Atomic because the tests on stopping read it without waiting for the latch.
  std::atomic<int> calls{0};
  std::atomic<bool> on_looper{false};
  bool had_response = false;
  bool had_md5 = false;
  std::string md5;
};

// Only creates the digest; the test calls Start itself. Both `path` and `type` go into the
// request, and `outcome` is captured by address.
std::unique_ptr<FileDigest> MakeDigest(const std::string& path,
                                       int type,
                                       std::shared_ptr<base::threading::Looper> looper,
                                       Outcome* outcome) {
  auto request = std::make_unique<FileDigest::Request>();
  request->path = path;
  request->type = type;
  return CreateFileDigest(std::move(request), looper, [outcome, looper](FileDigest::Response* r) {
    outcome->on_looper.store(LooperThread::IsCurrentLooper(looper));
    outcome->had_response = r != nullptr;
    outcome->had_md5 = r && r->md5;
    // The text is copied out, so the test does not depend on how long the response lives.
    if (outcome->had_md5)
      outcome->md5 = *r->md5;
    // Counted after md5 is stored, so a test that sees a count of 1 may read md5 even if it has
    // not waited.
    ++outcome->calls;
    outcome->called.CountDown();
  });
}

TEST(FileDigestRequest, Defaults) {
  FileDigest::Request request;
  EXPECT_TRUE(request.path.empty());
  EXPECT_EQ(request.type, 0);
  EXPECT_EQ(request.reserved, 0);
}

TEST_F(FileJobTest, DigestGivesTheMd5OfKnownContents) {
  // The test suite of RFC 1321, the empty input included.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The number gives each case its own file, so no case reads what another wrote.
    std::string path = MakeFile("rfc" + std::to_string(n++), c.first);
    Outcome outcome;
    auto digest = MakeDigest(path, FileDigest::kMd5, io_, &outcome);
    digest->Start();
    ASSERT_TRUE(outcome.called.Wait());
    EXPECT_TRUE(outcome.had_md5);
    EXPECT_EQ(outcome.md5, c.second);
    // Compared with a second source as well, which also checks the helper that the tests without a
    // table rely on. The last two inputs, of 62 and 80 bytes, do not fit in one 64-byte MD5 block
    // with their padding.
    EXPECT_EQ(outcome.md5, xqt::testing::Md5sumOf(path));
    EXPECT_TRUE(outcome.on_looper.load());
  }
}

TEST_F(FileJobTest, DigestOfAFileOfManyChunksMatchesMd5sum) {
  // 5 * 65536 + 123 = 327803 bytes, so the file does not end on a 64 KiB boundary and its short
  // tail has to be hashed too.
  std::string path = MakeFile("large", xqt::testing::RandomBytes(65536 * 5 + 123));
  Outcome outcome;
  auto digest = MakeDigest(path, FileDigest::kMd5, io_, &outcome);
  digest->Start();
  ASSERT_TRUE(outcome.called.Wait());
  ASSERT_TRUE(outcome.had_md5);
  EXPECT_EQ(outcome.md5, xqt::testing::Md5sumOf(path));
}

TEST_F(FileJobTest, DigestsRunningTogetherOnOneLooperEachHashTheirOwnFile) {
  // Each digest hashes a chunk while its next one is read; interleaved on
  // one looper, no chunk may reach another digest or be hashed twice.
  constexpr int kDigests = 4;
  std::vector<std::string> paths;
  // Held by pointer so that each Outcome keeps its address while the vector grows; the digests'
  // callbacks write to it.
  std::vector<std::unique_ptr<Outcome>> outcomes;
  std::vector<std::unique_ptr<FileDigest>> digests;
  for (int i = 0; i < kDigests; ++i) {
    // The sizes run from 196608 bytes for the first to 396216 for the last, so the digests need
    // different numbers of reads and do not end in step.
    size_t size = 65536 * static_cast<size_t>(3 + i) + static_cast<size_t>(i) * 1000;
    paths.push_back(MakeFile("together" + std::to_string(i),
                             xqt::testing::RandomBytes(size, static_cast<unsigned>(i + 1))));
    outcomes.push_back(std::make_unique<Outcome>());
    digests.push_back(MakeDigest(paths.back(), FileDigest::kMd5, io_, outcomes.back().get()));
  }
  // Started only after all are created, so that their work overlaps on the looper.
  for (auto& digest : digests)
    digest->Start();
  for (int i = 0; i < kDigests; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(outcomes[i]->called.Wait());
    ASSERT_TRUE(outcomes[i]->had_md5);
    EXPECT_EQ(outcomes[i]->md5, xqt::testing::Md5sumOf(paths[i]));
    EXPECT_EQ(outcomes[i]->calls.load(), 1);
  }
}

TEST_F(FileJobTest, DigestStoppedWhileHashingCallsNothingMoreAndLetsGo) {
  // 256 * 65536 bytes is 16 MiB, enough work that a stop a few looper turns after Start can land
  // in the middle of the hashing.
  std::string path = MakeFile("hashing", xqt::testing::RandomBytes(65536 * 256));
  const std::string expected = xqt::testing::Md5sumOf(path);
  // Stopped on the looper once the file is open and its first read is
  // out, and from this thread after some turns of the looper, so that
  // chunks are copied aside or being hashed when the stop comes (a digest
  // that finished first must have the right result). A job kept alive by
  // its check handle shows as a leak under the sanitizers.
  for (int turns = 0; turns < 6; ++turns) {
    SCOPED_TRACE(turns);
    Outcome outcome;
    auto digest = MakeDigest(path, FileDigest::kMd5, io_, &outcome);
    digest->Start();
    if (turns == 0) {
      RunOnIo([&] { digest->Stop(); });
    } else {
      // Each empty task is one turn of the looper, so the stop comes after 4, 8, 12, 16 and 20
      // turns in the successive rounds.
      for (int i = 0; i < turns * 4; ++i)
        RunOnIo([] {});
      digest->Stop();
    }
    // The count is taken once Stop has returned. Destroying the digest and giving the looper
    // another turn must not change it, whatever it was.
    const int calls = outcome.calls.load();
    digest.reset();
    RunOnIo([] {});
    EXPECT_EQ(outcome.calls.load(), calls);
    if (turns == 0) {
      EXPECT_EQ(calls, 0);
    }
    // A digest that ended before the stop is allowed, but then its result must be right.
    if (calls == 1) {
      EXPECT_EQ(outcome.md5, expected);
    }
  }
  // The looper is still fine for a digest run to its end.
  Outcome last;
  auto digest = MakeDigest(path, FileDigest::kMd5, io_, &last);
  digest->Start();
  ASSERT_TRUE(last.called.Wait());
  EXPECT_EQ(last.md5, expected);
}

TEST_F(FileJobTest, DigestWithoutTypeGivesAResponseWithoutMd5) {
  std::string path = MakeFile("untyped", "content");
  Outcome outcome;
  auto digest = MakeDigest(path, 0, io_, &outcome);
  digest->Start();
  ASSERT_TRUE(outcome.called.Wait());
  // The file was readable, so there is a response, unlike for a missing file; it just holds no
  // MD5.
  EXPECT_TRUE(outcome.had_response);
  EXPECT_FALSE(outcome.had_md5);
}

TEST_F(FileJobTest, DigestOfAMissingFileIsNull) {
  Outcome outcome;
  auto digest = MakeDigest(dir_.File("missing"), FileDigest::kMd5, io_, &outcome);
  digest->Start();
  ASSERT_TRUE(outcome.called.Wait());
  EXPECT_FALSE(outcome.had_response);
  // Failure is reported like success, by exactly one call, so a waiting caller does not hang.
  EXPECT_EQ(outcome.calls.load(), 1);
}

TEST_F(FileJobTest, DigestStoppedOrDestroyedBeforeTheEndCallsNothing) {
  // 4 MiB keeps the digest busy long enough to be stopped or destroyed before it could finish.
  std::string path = MakeFile("big", std::string(4 << 20, 'b'));
  Outcome stopped;
  auto digest = MakeDigest(path, FileDigest::kMd5, io_, &stopped);
  digest->Start();
  digest->Stop();
  Outcome destroyed;
  auto other = MakeDigest(path, FileDigest::kMd5, io_, &destroyed);
  other->Start();
  other.reset();
  // A later digest on the same looper runs to its end meanwhile.
  Outcome later;
  auto last = MakeDigest(path, FileDigest::kMd5, io_, &later);
  last->Start();
  // The later digest was started last on the same looper. Once it has finished, calls from the two
  // abandoned ones would have had time to show.
  ASSERT_TRUE(later.called.Wait());
  EXPECT_TRUE(later.had_md5);
  EXPECT_EQ(stopped.calls.load(), 0);
  EXPECT_EQ(destroyed.calls.load(), 0);
}

TEST_F(FileJobTest, DigestMayBeDestroyedInsideItsCallback) {
  std::string path = MakeFile("self", "abc");
  Latch called(1);
  std::string md5;
  std::unique_ptr<FileDigest> digest;
  auto request = std::make_unique<FileDigest::Request>();
  request->path = path;
  request->type = FileDigest::kMd5;
  digest = CreateFileDigest(std::move(request), io_, [&](FileDigest::Response* response) {
    // The text is copied before the reset, since the response may not outlive the digest.
    md5 = response && response->md5 ? *response->md5 : "";
    digest.reset();
    called.CountDown();
  });
  // Start runs on the io looper, after `digest` has been assigned, so the reset in the callback
  // finds the object it is meant to destroy.
  RunOnIo([&] { digest->Start(); });
  ASSERT_TRUE(called.Wait());
  EXPECT_EQ(md5, "900150983cd24fb0d6963f7d28e17f72");
  // One more turn of the looper, so that anything the destroyed digest left queued runs while this
  // test's locals still exist.
  RunOnIo([] {});
}

TEST_F(FileJobTest, DigestOnTheWindowLooperGivesNull) {
  auto main = LooperThread::MainLooper();
  std::string path = MakeFile("window", "abc");
  Outcome outcome;
  auto digest = MakeDigest(path, FileDigest::kMd5, main, &outcome);
  digest->Start();
  // The callback comes on the main looper, which the test has to pump; blocking in Wait would keep
  // it from running.
  ASSERT_TRUE(xqt::testing::PumpUntil([&] { return outcome.called.Done(); }));
  // The file exists and is readable, so the null response comes from the choice of looper. The
  // failure is still delivered on that looper.
  EXPECT_FALSE(outcome.had_response);
  EXPECT_TRUE(outcome.on_looper.load());
}

}  // namespace
}  // namespace base::file
