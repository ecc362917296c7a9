/*
 * Finds names by linear probing over a power-of-two number of slots, so hash & mask picks the
 * start. Erase leaves markers behind, Insert reuses them, and Grow rebuilds the table without
 * them.
 */
#include "common/dkv/key_index.h"

#include <algorithm>
#include <utility>

namespace base::dkv {

KeyIndex::Entry* KeyIndex::Insert(std::string_view name, uint32_t offset) {
  const uint32_t hash = HashOf(name);
  const ptrdiff_t at = Locate(name, hash);
  if (at >= 0) {
    Entry& entry = slots_[static_cast<size_t>(at)];
    // Only the offset changes here; the copied value fields and the checked flag still describe
    // the old record until the caller refills them.
    entry.offset = offset;
    return &entry;
  }
  // At most three quarters taken, so every probe ends at an empty slot.
  if ((taken_ + 1) * 4 > slots_.size() * 3)
    Grow(0);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].state == kLive)
    i = (i + 1) & mask;
  Entry& entry = slots_[i];
  // A reused erased slot is already counted in taken_.
  if (entry.state == kEmpty)
    ++taken_;
  entry = Entry();
  entry.name.assign(name.data(), name.size());
  entry.hash = hash;
  entry.offset = offset;
  entry.state = kLive;
  ++count_;
  return &entry;
}

bool KeyIndex::Erase(std::string_view name) {
  const ptrdiff_t at = Locate(name, HashOf(name));
  if (at < 0)
    return false;
  Entry& entry = slots_[static_cast<size_t>(at)];
  entry = Entry();
  // Marking the slot kEmpty would end Locate's probe early and hide names placed beyond it.
  entry.state = kErased;
  --count_;
  return true;
}

void KeyIndex::Reserve(size_t n) {
  if (n * 4 > slots_.size() * 3)
    Grow(n);
}

void KeyIndex::Grow(size_t at_least) {
  size_t capacity = slots_.empty() ? 16 : slots_.size();
  // Room for the live names at half load; erased slots are dropped.
  while ((std::max(count_, at_least) + 1) * 2 > capacity)
    capacity *= 2;
  Table old(capacity);
  old.swap(slots_);
  taken_ = count_;
  const size_t mask = capacity - 1;
  for (Entry& entry : old) {
    if (entry.state != kLive)
      continue;
    size_t i = entry.hash & mask;
    while (slots_[i].state != kEmpty)
      i = (i + 1) & mask;
    slots_[i] = std::move(entry);
  }
}

std::vector<std::string> KeyIndex::Names() const {
  std::vector<std::string> names;
  names.reserve(count_);
  for (const Entry& entry : slots_) {
    if (entry.state == kLive)
      names.push_back(entry.name);
  }
  return names;
}

}  // namespace base::dkv
