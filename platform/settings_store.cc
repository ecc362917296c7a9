/*
 * Keeps a process-wide tree of string settings in one flat map from lower-case key path to that
 * key's values. An opened key is only a path plus an access mode, so each read or write looks the
 * path up again under the store's lock. Writes and removals change the map, release that lock and
 * then run the matching watch callbacks on the same thread. Where both mutexes are needed,
 * `calling` is taken before `lock`; the reverse order could deadlock.
 */
#include "platform/settings_store.h"

#include <uv.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace xqt::platform {
namespace {

struct Watch {
  std::string path;
  // Shared so that WakeWatches can hold on to the callback after it lets go of the store's lock.
  std::shared_ptr<SettingsChangeCallback> on_change;
};

struct Store {
  // Guards every field except `calling`. It is not recursive, so it is released before callbacks
  // or the observer run, as they may use the store themselves.
  std::mutex lock;
  // Key path (normalised) to its values; a key exists while it is listed.
  std::map<std::string, std::map<std::string, std::string>> keys;
  std::map<uint64_t, Watch> watches;
  uint64_t last_watch = 0;
  SettingsOpenObserver observer;
  // Held while callbacks run, so an unwatch waits for them.
  std::recursive_mutex calling;
};

Store& GetStore() {
  static Store* store = new Store();  // used until exit
  return *store;
}

std::string Normalise(const std::string& path) {
  std::string result;
  result.reserve(path.size());
  for (char c : path)
    result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Removes every trailing separator, so "A\B\\" becomes "a\b".
  while (!result.empty() && result.back() == '\\')
    result.pop_back();
  return result;
}

std::string NormaliseName(const std::string& name) {
  std::string result;
  for (char c : name)
    result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Whether `key` is `above` or lies below it.
bool IsAtOrBelow(const std::string& key, const std::string& above) {
  if (key.size() < above.size() || key.compare(0, above.size(), above) != 0)
    return false;
  // The separator test keeps siblings apart: "a\bc" starts with "a\b" but is not below it, while
  // "a\b\c" is.
  return key.size() == above.size() || key[above.size()] == '\\';
}

void WakeWatches(const std::string& changed) {
  Store& store = GetStore();
  // Recursive because a callback may write a setting, which enters here again on the same thread.
  std::lock_guard<std::recursive_mutex> calling(store.calling);
  std::vector<std::shared_ptr<SettingsChangeCallback>> callbacks;
  {
    std::lock_guard<std::mutex> guard(store.lock);
    for (const auto& entry : store.watches) {
      // The second test reaches watches below the changed path, so removing "a" wakes a watch on
      // "a\b".
      if (IsAtOrBelow(changed, entry.second.path) || IsAtOrBelow(entry.second.path, changed))
        callbacks.push_back(entry.second.on_change);
    }
  }
  for (const auto& callback : callbacks)
    (*callback)();
}

std::optional<SettingsKey> OpenNormalised(const std::string& path, SettingsAccess access) {
  Store& store = GetStore();
  SettingsOpenObserver observer;
  {
    std::lock_guard<std::mutex> guard(store.lock);
    if (store.keys.find(path) == store.keys.end())
      return std::nullopt;
    // Copied under the lock and called after it, so the observer may open or read keys.
    observer = store.observer;
  }
  if (observer)
    observer(path, access);
  return SettingsKey{path, access};
}

}  // namespace

std::optional<SettingsKey> OpenSettingsKey(const std::string& path, SettingsAccess access) {
  return OpenNormalised(Normalise(path), access);
}

std::optional<SettingsKey> OpenSettingsSubkey(const SettingsKey& parent,
                                              const std::string& name,
                                              SettingsAccess access) {
  // An empty name leaves only a trailing separator, which is stripped, so the parent itself is
  // opened.
  return OpenNormalised(Normalise(parent.path + "\\" + name), access);
}

int ReadSettingsString(const SettingsKey& key,
                       const std::string& name,
                       size_t capacity,
                       std::string* value) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  auto found = store.keys.find(key.path);
  if (found == store.keys.end())
    return UV_ENOENT;
  auto item = found->second.find(NormaliseName(name));
  if (item == found->second.end())
    return UV_ENOENT;
  // The extra byte is the terminating zero: a value of 5 bytes needs a capacity of 6, and a
  // capacity of 0 fits nothing.
  if (item->second.size() + 1 > capacity)
    return UV_E2BIG;
  *value = item->second;
  return 0;
}

int WriteSettingsString(const SettingsKey& key, const std::string& name, const std::string& value) {
  if (key.access != SettingsAccess::kReadWrite)
    return UV_EACCES;
  {
    Store& store = GetStore();
    std::lock_guard<std::mutex> guard(store.lock);
    auto found = store.keys.find(key.path);
    if (found == store.keys.end())
      return UV_ENOENT;
    found->second[NormaliseName(name)] = value;
  }
  // Runs after the guard's scope has ended, since WakeWatches locks the same mutex. Storing an
  // equal value wakes the watches too.
  WakeWatches(key.path);
  return 0;
}

void SetSettingsString(const std::string& path, const std::string& name, const std::string& value) {
  std::string key = Normalise(path);
  {
    Store& store = GetStore();
    std::lock_guard<std::mutex> guard(store.lock);
    // Makes each missing ancestor: for "a\b\c" it lists "a" and then "a\b". Values of keys already
    // there are untouched.
    for (size_t slash = key.find('\\'); slash != std::string::npos;
         slash = key.find('\\', slash + 1))
      store.keys[key.substr(0, slash)];
    store.keys[key][NormaliseName(name)] = value;
  }
  WakeWatches(key);
}

void RemoveSettingsKey(const std::string& path) {
  std::string key = Normalise(path);
  bool removed = false;
  {
    Store& store = GetStore();
    std::lock_guard<std::mutex> guard(store.lock);
    // Scans the whole map because a key and its descendants need not be neighbours: "a b" sorts
    // between "a" and "a\c".
    for (auto it = store.keys.begin(); it != store.keys.end();) {
      if (IsAtOrBelow(it->first, key)) {
        it = store.keys.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  if (removed)
    WakeWatches(key);
}

void ResetSettings() {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  // Watches, the observer and the id counter survive a reset.
  store.keys.clear();
}

uint64_t WatchSettings(const SettingsKey& key, SettingsChangeCallback on_change) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  uint64_t id = ++store.last_watch;
  store.watches.emplace(
      id, Watch{key.path, std::make_shared<SettingsChangeCallback>(std::move(on_change))});
  return id;
}

void UnwatchSettings(uint64_t watch_id) {
  Store& store = GetStore();
  // Waits for callbacks running on another thread; without it, one already collected by
  // WakeWatches could still run after this returns.
  std::lock_guard<std::recursive_mutex> calling(store.calling);
  std::lock_guard<std::mutex> guard(store.lock);
  store.watches.erase(watch_id);
}

void SetSettingsOpenObserverForTesting(SettingsOpenObserver observer) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  store.observer = std::move(observer);
}

}  // namespace xqt::platform
