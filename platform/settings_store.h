// A tree of per-user settings keys with string values, standing in for the
// system's settings database where the library reads permission facts.
#ifndef XQT_PLATFORM_SETTINGS_STORE_H_
#define XQT_PLATFORM_SETTINGS_STORE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace xqt::platform {

// Keys are paths of names joined by "\"; letter case does not count and a
// trailing "\" is ignored. The store starts empty (Linux keeps no such
// keys), lives for the process, and may be used from any thread. Readers
// open keys; writers (the settings' owner, and tests) set and remove values,
// and every write wakes the watches on the key and on each key above it.
enum class SettingsAccess { kRead, kReadWrite };

// An open key: its path as the store keeps it and the access asked for.
struct SettingsKey {
  std::string path;
  SettingsAccess access = SettingsAccess::kRead;
};

// nullopt when the key does not exist.
std::optional<SettingsKey> OpenSettingsKey(const std::string& path, SettingsAccess access);
std::optional<SettingsKey> OpenSettingsSubkey(const SettingsKey& parent,
                                              const std::string& name,
                                              SettingsAccess access);

// Reads the string value `name` of the key into `value` when it fits in
// `capacity` bytes with its terminating zero: 0, UV_ENOENT (no such key or
// value) or UV_E2BIG (too long; `value` is left as it was).
int ReadSettingsString(const SettingsKey& key,
                       const std::string& name,
                       size_t capacity,
                       std::string* value);

// Writes through an open key: UV_EACCES when it was opened for reading,
// UV_ENOENT when the key is gone.
int WriteSettingsString(const SettingsKey& key, const std::string& name, const std::string& value);

// The owner's side: sets a value, making the key and those above it.
void SetSettingsString(const std::string& path, const std::string& name, const std::string& value);
// Removes the key and everything below it.
void RemoveSettingsKey(const std::string& path);
// Empties the store (no watch is woken).
void ResetSettings();

// Calls `on_change` on the writing thread after every write to the key or
// below it, outside the store's lock. Once UnwatchSettings has returned the
// callback is not running and is never called again; it must not be called
// from the callback. The id is never 0.
using SettingsChangeCallback = std::function<void()>;
uint64_t WatchSettings(const SettingsKey& key, SettingsChangeCallback on_change);
void UnwatchSettings(uint64_t watch_id);

// Tells the observer of every open that finds its key (path and access),
// on the opening thread; null removes it. For tests.
using SettingsOpenObserver = std::function<void(const std::string& path, SettingsAccess access)>;
void SetSettingsOpenObserverForTesting(SettingsOpenObserver observer);

}  // namespace xqt::platform

#endif  // XQT_PLATFORM_SETTINGS_STORE_H_
