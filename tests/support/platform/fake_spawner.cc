/*
 * Replaces process starts with a recording: the installed function stores each command and returns
 * the preset result, both under one lock.
 */
#include "tests/support/platform/fake_spawner.h"

namespace xqt::testing {

FakeSpawner::FakeSpawner() {
  platform::SetSpawnerForTesting([this](const platform::SpawnCommand& command) {
    std::lock_guard<std::mutex> guard(lock_);
    commands_.push_back(command);
    return result_;
  });
}

FakeSpawner::~FakeSpawner() {
  // The installed function holds a pointer to this object, so it must go before the members do.
  platform::SetSpawnerForTesting(nullptr);
}

std::vector<platform::SpawnCommand> FakeSpawner::commands() const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_;
}

void FakeSpawner::set_result(int result) {
  std::lock_guard<std::mutex> guard(lock_);
  result_ = result;
}

}  // namespace xqt::testing
