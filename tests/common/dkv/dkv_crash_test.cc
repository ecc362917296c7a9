// A child applies seeded writes and is killed with SIGKILL at random points;
// every operation it acknowledged must be found again on reopening. Only the
// operation in flight may have landed, partly or not at all.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tests/common/dkv/crash_ops.h"
#include "tests/support/temp_dir.h"
#include "xqt/dkv/dkv.h"

extern char** environ;

namespace {

using xqt::testing::CrashEntry;
using xqt::testing::CrashOp;
using xqt::testing::CrashOpStream;
using xqt::testing::ReadCrashValue;

// Runs the child until it has acknowledged `target` operations, kills it and
// returns how many it acknowledged in all; -1 when it did not die of the kill.
int RunChildAndKill(const std::string& path, int version, uint32_t seed, int target) {
  int fds[2];
  if (::pipe(fds) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string version_text = std::to_string(version);
  std::string seed_text = std::to_string(seed);
  char* argv[] = {const_cast<char*>(XQT_DKV_CRASH_CHILD), const_cast<char*>(path.c_str()),
                  const_cast<char*>(version_text.c_str()), const_cast<char*>(seed_text.c_str()),
                  nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, XQT_DKV_CRASH_CHILD, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return -1;
  }
  int acknowledged = 0;
  char buffer[256];
  bool killed = false;
  for (;;) {
    if (!killed && acknowledged >= target) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    ssize_t n = ::read(fds[0], buffer, killed ? sizeof(buffer) : 1);
    if (n <= 0)
      break;
    acknowledged += static_cast<int>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
    return -1;
  return acknowledged;
}

class DKVCrashTest : public ::testing::TestWithParam<int> {};

TEST_P(DKVCrashTest, AcknowledgedWritesSurviveSigkill) {
  const int version = GetParam();
  xqt::testing::TempDir temp;
  const std::string path = temp.File("crash");
  std::map<std::string, CrashEntry> model;
  std::mt19937 random(20261227u + static_cast<uint32_t>(version));
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t seed = random();
    const int target = 1 + static_cast<int>(random() % 400);
    const int acknowledged = RunChildAndKill(path, version, seed, target);
    ASSERT_GE(acknowledged, target) << "round " << round;

    CrashOpStream ops(seed, version);
    for (int i = 0; i < acknowledged; ++i)
      xqt::testing::ApplyCrashOp(model, ops.Next());
    const CrashOp in_flight = ops.Next();

    auto store = base::dkv::DKV::Create(
        path, base::dkv::DKVVersionConfig::ClearIncompatibleVersionData(version));
    ASSERT_EQ(store->ImplementationVersion(), version);
    // The operation in flight may have landed or not: take what the store
    // holds for its key as the truth from here on.
    if (!store->Has(in_flight.key)) {
      model.erase(in_flight.key);
    } else {
      const std::string a = ReadCrashValue(*store, in_flight.key, in_flight.type, false);
      const std::string b = ReadCrashValue(*store, in_flight.key, in_flight.type, true);
      model[in_flight.key] = CrashEntry{store->GetType(in_flight.key), a, a == b};
    }
    for (int k = 0; k < xqt::testing::kCrashKeys; ++k) {
      const std::string key = "key" + std::to_string(k);
      auto it = model.find(key);
      if (it == model.end()) {
        EXPECT_FALSE(store->Has(key)) << "round " << round << " " << key;
        continue;
      }
      ASSERT_TRUE(store->Has(key)) << "round " << round << " " << key;
      EXPECT_EQ(store->GetType(key), it->second.type) << "round " << round << " " << key;
      if (!it->second.readable)
        continue;
      EXPECT_EQ(ReadCrashValue(*store, key, it->second.type, false), it->second.bytes)
          << "round " << round << " " << key;
      EXPECT_EQ(ReadCrashValue(*store, key, it->second.type, true), it->second.bytes)
          << "round " << round << " " << key;
    }
    EXPECT_EQ(store->Size(), static_cast<int>(model.size())) << "round " << round;
    if (::testing::Test::HasFailure())
      return;
  }
  EXPECT_FALSE(model.empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, DKVCrashTest, ::testing::Values(1, 2));

}  // namespace
