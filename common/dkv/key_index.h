// The version-2 store's index from key name to what a read of the key needs:
// the offset of its record in the key file and a copy of the record's value
// fields, so that a read touches the index and the value, never the record.
// An open-addressing table whose slots are the entries themselves, one cache
// line each, holding the name, the copied fields and, for values of at most
// eight bytes whose checksum was met, the value itself: a read of a short
// key and a small value touches one line. A large table lies on large pages,
// so that the line comes without a page walk.
#ifndef XQT_COMMON_DKV_KEY_INDEX_H_
#define XQT_COMMON_DKV_KEY_INDEX_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/dkv/large_table_allocator.h"

namespace base::dkv {

// A field that readers of a shared store may fill at the same time (with
// the same value) while they hold only the read lock: atomic, and copyable
// for the table's moves, which happen only under the write lock.
template <typename T>
class SharedField {
 public:
  SharedField() = default;
  explicit SharedField(T value) : value_(value) {}
  SharedField(const SharedField& other) : value_(other.load()) {}
  SharedField& operator=(const SharedField& other) {
    store(other.load());
    return *this;
  }
  T load(std::memory_order order = std::memory_order_relaxed) const { return value_.load(order); }
  void store(T value, std::memory_order order = std::memory_order_relaxed) {
    value_.store(value, order);
  }

 private:
  std::atomic<T> value_{};
};

// The entries mirror the records: the store that owns the index updates an
// entry whenever it patches the record. An entry pointer stays valid until
// the next Insert or Reserve. Changes of the table and of an entry's copied
// record fields come from one thread at a time (the store's writer); the
// check fields below may also be filled by readers running together.
class KeyIndex {
 public:
  static constexpr size_t kSmall = 8;
  // An entry's `text` when its checked string value holds no zero byte.
  static constexpr uint32_t kNoZero = UINT32_MAX;

  struct alignas(64) Entry {
    std::string name;
    uint32_t hash = 0;
    uint32_t offset = 0;  // of the record in the key file
    int32_t vo = 0;
    uint32_t size = 0;
    // The value bytes, when checked and at most kSmall long.
    SharedField<uint64_t> small;
    // Of a checked string value: the bytes before its first zero, or kNoZero.
    SharedField<uint32_t> text{kNoZero};
    uint8_t type = 0;
    // The value bytes in the file matched the record's CRC-32 since the
    // store last opened them, or were written by this store with that CRC.
    // Set last (release), after the two fields above.
    SharedField<bool> checked;

   private:
    friend class KeyIndex;
    uint8_t state = 0;  // kEmpty, kErased or kLive
  };
  static_assert(sizeof(Entry) == 64, "an entry is one cache line");

  // The entry of `name`, or null.
  Entry* Find(std::string_view name) {
    const ptrdiff_t at = Locate(name, HashOf(name));
    return at < 0 ? nullptr : &slots_[static_cast<size_t>(at)];
  }
  bool Contains(std::string_view name) const { return Locate(name, HashOf(name)) >= 0; }
  // Starts fetching the slot where a lookup of `name` begins.
  void Prefetch(std::string_view name) const {
    if (slots_.empty())
      return;
    const Entry& slot = slots_[HashOf(name) & (slots_.size() - 1)];
#if defined(__x86_64__)
    // GCC 12 drops a __builtin_prefetch of this address as dead code.
    asm volatile("prefetcht0 %0" : : "m"(slot));
#else
    __builtin_prefetch(&slot);
#endif
  }
  // Adds `name` at a record, or points it at a new record; the entry, its
  // value fields left for the caller to fill.
  Entry* Insert(std::string_view name, uint32_t offset);
  // False when the name was not there.
  bool Erase(std::string_view name);
  size_t size() const {
    return count_;
  }
  // Makes room for `n` names without growing again.
  void Reserve(size_t n);
  std::vector<std::string> Names() const;

 private:
  static constexpr uint8_t kEmpty = 0;
  static constexpr uint8_t kErased = 1;
  static constexpr uint8_t kLive = 2;

  // Eight bytes at a step, then a final mix so the low bits the table masks
  // depend on every byte: a short key hashes in a few instructions.
  static uint32_t HashOf(std::string_view name) {
    const char* p = name.data();
    size_t n = name.size();
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    uint64_t tail = 0;
    if (n >= 4) {
      uint32_t first, last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      tail = (static_cast<uint64_t>(first) << 32) | last;
    } else if (n > 0) {
      tail = (static_cast<uint64_t>(static_cast<uint8_t>(p[0])) << 16) |
             (static_cast<uint64_t>(static_cast<uint8_t>(p[n >> 1])) << 8) |
             static_cast<uint8_t>(p[n - 1]);
    }
    h = (h ^ tail) * 0x94d049bb133111ebull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
  }
  static bool SameName(const std::string& stored, std::string_view name) {
    return stored.size() == name.size() &&
           std::memcmp(stored.data(), name.data(), name.size()) == 0;
  }
  // The slot holding name, or -1.
  ptrdiff_t Locate(std::string_view name, uint32_t hash) const {
    if (slots_.empty())
      return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Entry& slot = slots_[i];
      if (slot.state == kEmpty)
        return -1;
      if (slot.state == kLive && slot.hash == hash && SameName(slot.name, name))
        return static_cast<ptrdiff_t>(i);
    }
  }
  void Grow(size_t at_least);

  using Table = std::vector<Entry, LargeTableAllocator<Entry>>;

  Table slots_;
  size_t count_ = 0;
  size_t taken_ = 0;  // live and erased slots
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_KEY_INDEX_H_
