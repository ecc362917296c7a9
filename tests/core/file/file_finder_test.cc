/*
 * Runs directory searches on the IO looper against a scratch directory and compares what the
 * callback received. Deliveries arrive on the looper thread and gather in a Listing, while the
 * test thread waits on its latch. An empty name marks the end of a search and opens that latch, so
 * results are compared only after it. The tests of a stopped or dropped finder have no marker to
 * wait for; they drain the looper instead and expect nothing.
 */
#include "xqt/file/file_finder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/file/file_job_fixture.h"
#include "tests/support/latch.h"
#include "xqt/threading/looper_thread.h"

namespace base::file {
namespace {

using xqt::testing::FileJobTest;
using xqt::testing::Latch;

// Every delivery as "name:kind", "<end>" for the end marker.
struct Listing {
  std::mutex mutex;
  std::vector<std::string> seen;
  Latch ended{1};
  bool all_on_looper = true;

  // The returned callback holds a plain pointer to this Listing, so the Listing has to outlive the
  // finder; the tests declare it first for that reason. `keep_going` is the answer given for each
  // named entry, while the marker is always answered with true.
  FileFinder::Callback Callback(std::shared_ptr<base::threading::Looper> looper,
                                bool keep_going = true) {
    return [this, looper, keep_going](FileFinder* finder, const char* name, int kind) {
      std::lock_guard<std::mutex> guard(mutex);
      if (!finder || !base::threading::LooperThread::IsCurrentLooper(looper))
        all_on_looper = false;
      if (*name == '\0') {
        seen.push_back("<end>:" + std::to_string(kind));
        ended.CountDown();
        return true;
      }
      seen.push_back(std::string(name) + ":" + std::to_string(kind));
      return keep_going;
    };
  }
  std::vector<std::string> Sorted() {
    std::lock_guard<std::mutex> guard(mutex);
    // Directory order is not fixed, so a copy is sorted and `seen` keeps the order of arrival. '<'
    // sorts before letters, which puts "<end>:0" first in an expected list.
    std::vector<std::string> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
};

class FileFinderTest : public FileJobTest {};

TEST_F(FileFinderTest, ListsBareNamesWithKindsAndEndsWithTheMarker) {
  MakeFile("a.txt", "a");
  MakeFile("b.txt", "bb");
  std::filesystem::create_directory(dir_.File("sub"));
  MakeFile("sub/deep.txt", "not listed");
  ASSERT_EQ(::symlink("/etc", dir_.File("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  Listing listing;
  auto finder = CreateFileFinder(io_, listing.Callback(io_));
  finder->Search(dir_.path());
  ASSERT_TRUE(listing.ended.Wait());
  // The link is a link, not the directory it points at, and nothing below
  // "sub" is listed.
  EXPECT_EQ(listing.Sorted(), (std::vector<std::string>{"<end>:0", "a.txt:1", "b.txt:1", "fifo:0",
                                                        "link:3", "sub:2"}));
  // Sorting hid the position of the marker, so it is checked here in arrival order.
  EXPECT_EQ(listing.seen.back(), "<end>:0");
  EXPECT_TRUE(listing.all_on_looper);
}

TEST_F(FileFinderTest, AFalseAnswerEndsTheListingButTheMarkerStillComes) {
  MakeFile("a.txt", "a");
  MakeFile("b.txt", "b");
  Listing listing;
  auto finder = CreateFileFinder(io_, listing.Callback(io_, false));
  finder->Search(dir_.path());
  ASSERT_TRUE(listing.ended.Wait());
  // One name and the marker. Either file may come first, so only the count is compared.
  EXPECT_EQ(listing.seen.size(), 2u);
  EXPECT_EQ(listing.seen.back(), "<end>:0");
}

TEST_F(FileFinderTest, MissingDirectoryOrFileGivesTheMarkerAlone) {
  for (const std::string& path : {dir_.File("missing"), MakeFile("plain", "x")}) {
    Listing listing;
    auto finder = CreateFileFinder(io_, listing.Callback(io_));
    finder->Search(path);
    ASSERT_TRUE(listing.ended.Wait());
    EXPECT_EQ(listing.seen, std::vector<std::string>{"<end>:0"}) << path;
  }
}

TEST_F(FileFinderTest, TwoSearchesEachEndWithTheirOwnMarker) {
  MakeFile("a.txt", "a");
  Latch both(2);
  auto finder = CreateFileFinder(io_, [&](FileFinder*, const char* name, int) {
    if (*name == '\0')
      both.CountDown();
    return true;
  });
  finder->Search(dir_.path());
  // Issued without waiting for the first search, so both may be pending together; the latch needs
  // two markers.
  finder->Search(dir_.path());
  EXPECT_TRUE(both.Wait());
}

TEST_F(FileFinderTest, AfterStopNothingIsDelivered) {
  MakeFile("a.txt", "a");
  Listing listing;
  auto finder = CreateFileFinder(io_, listing.Callback(io_));
  finder->Stop();
  finder->Search(dir_.path());
  DrainIo();
  DrainIo();
  EXPECT_TRUE(listing.seen.empty());
}

TEST_F(FileFinderTest, DroppedMidScanDeliversNothingAndFreesItself) {
  MakeFile("a.txt", "a");
  Listing listing;
  {
    auto finder = CreateFileFinder(io_, listing.Callback(io_));
    RunOnIo([&] { finder->Search(dir_.path()); });
    // Resetting on the looper keeps the destruction from overlapping a callback.
    RunOnIo([&] { finder.reset(); });  // the scan may still be in the loop
  }
  DrainIo();
  DrainIo();
  std::lock_guard<std::mutex> guard(listing.mutex);
  EXPECT_TRUE(listing.seen.empty());
}

}  // namespace
}  // namespace base::file
