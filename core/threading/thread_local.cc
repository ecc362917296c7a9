#include "xqt/threading/thread_local.h"

#include <uv.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "platform/thread.h"

namespace base::threading {
namespace {

struct Entry {
  void* value = nullptr;
  ThreadLocal::Deleter deleter;

  void Destroy() {
    if (deleter)
      deleter(value);
  }
};

using ValueMap = std::map<std::string, Entry>;

uv_once_t g_key_once = UV_ONCE_INIT;
uv_key_t g_key;

void CreateKey() {
  // Without the key no thread can keep its values; there is no way on.
  if (uv_key_create(&g_key) != 0)
    std::abort();
}

uv_key_t* Key() {
  uv_once(&g_key_once, &CreateKey);
  return &g_key;
}

ValueMap* CurrentMap() {
  return static_cast<ValueMap*>(uv_key_get(Key()));
}

}  // namespace

ThreadLocal::~ThreadLocal() = default;

void ThreadLocal::EnsureInitializedForCurrentThread() {
  if (!CurrentMap())
    uv_key_set(Key(), new ValueMap());
}

bool ThreadLocal::IsInitializedForCurrentThread() {
  return CurrentMap() != nullptr;
}

void* ThreadLocal::GetValue(const std::string& key) {
  ValueMap* map = CurrentMap();
  if (!map)
    return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : it->second.value;
}

void ThreadLocal::SetValue(const std::string& key, void* value, Deleter deleter) {
  Entry entry{value, std::move(deleter)};
  ValueMap* map = CurrentMap();
  if (!map) {
    entry.Destroy();
    return;
  }
  // The replaced entry is destroyed after the map holds the new one, so its
  // deleter sees a consistent store.
  Entry old;
  auto it = map->find(key);
  if (it == map->end()) {
    map->emplace(key, std::move(entry));
    return;
  }
  old = std::move(it->second);
  it->second = std::move(entry);
  old.Destroy();
}

bool ThreadLocal::RemoveValue(const std::string& key) {
  ValueMap* map = CurrentMap();
  if (!map)
    return false;
  auto node = map->extract(key);
  if (node.empty())
    return false;
  node.mapped().Destroy();
  return true;
}

void ThreadLocal::UnInitializedForCurrentThread() {
  ValueMap* map = CurrentMap();
  if (!map)
    return;
  // Entries are taken out one at a time, so a deleter that reads, removes or
  // sets values never meets a map being iterated. A deleter that keeps
  // setting values is cut off after a bounded number of rounds.
  size_t budget = (map->size() + 1) * 4;
  while (!map->empty() && budget-- > 0) {
    auto node = map->extract(map->begin());
    node.mapped().Destroy();
  }
  uv_key_set(Key(), nullptr);
  for (auto& [key, entry] : *map)
    entry.Destroy();
  delete map;
}

void ThreadLocal::SetThreadName(const std::string& name) {
  xqt::platform::SetCurrentThreadName(name);
}

}  // namespace base::threading
