// The version-2 store's index from key name to the offset of its record in
// the key file: an open-addressing table of {hash, offset} that compares
// names inside the mapped records themselves, so a lookup touches one slot
// and the record it was going to read anyway.
#ifndef XQT_COMMON_DKV_KEY_INDEX_H_
#define XQT_COMMON_DKV_KEY_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base::dkv {

// Every call takes the key file's current base address (it moves when the
// file grows); every offset in the table is that of a record whose name can
// be read there. One thread at a time (the store's).
class KeyIndex {
 public:
  static constexpr uint32_t kNone = 0;

  // The record offset of `name`, or kNone.
  uint32_t Find(const uint8_t* base, std::string_view name) const;
  // Adds `name`, or points it at a new record.
  void Insert(const uint8_t* base, std::string_view name, uint32_t offset);
  // False when the name was not there.
  bool Erase(const uint8_t* base, std::string_view name);
  size_t size() const { return count_; }
  // Makes room for `n` names without growing again.
  void Reserve(const uint8_t* base, size_t n);
  std::vector<std::string> Names(const uint8_t* base) const;

 private:
  // Offsets of records are at least 128: 0 and 1 are free for marks.
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kErased = 1;
  struct Slot {
    uint32_t hash = 0;
    uint32_t offset = kEmpty;
  };

  static std::string_view NameAt(const uint8_t* base, uint32_t offset);
  // The slot holding name, or -1.
  ptrdiff_t Locate(const uint8_t* base, std::string_view name, uint32_t hash) const;
  void Grow(const uint8_t* base, size_t at_least);

  std::vector<Slot> slots_;
  size_t count_ = 0;
  size_t taken_ = 0;  // live and erased slots
};

}  // namespace base::dkv

#endif  // XQT_COMMON_DKV_KEY_INDEX_H_
