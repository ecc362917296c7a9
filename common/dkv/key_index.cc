#include "common/dkv/key_index.h"

#include <algorithm>
#include <functional>

#include "common/dkv/schema/dkey_generated.h"

namespace base::dkv {

namespace {

uint32_t HashOf(std::string_view name) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
}

}  // namespace

std::string_view KeyIndex::NameAt(const uint8_t* base, uint32_t offset) {
  const fb::DKey* record = flatbuffers::GetRoot<fb::DKey>(base + offset + 4);
  const flatbuffers::String* name = record->name();
  return name ? std::string_view(name->c_str(), name->size()) : std::string_view();
}

ptrdiff_t KeyIndex::Locate(const uint8_t* base, std::string_view name, uint32_t hash) const {
  if (slots_.empty())
    return -1;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.offset == kEmpty)
      return -1;
    if (slot.offset != kErased && slot.hash == hash && NameAt(base, slot.offset) == name)
      return static_cast<ptrdiff_t>(i);
  }
}

uint32_t KeyIndex::Find(const uint8_t* base, std::string_view name) const {
  const ptrdiff_t at = Locate(base, name, HashOf(name));
  return at < 0 ? kNone : slots_[static_cast<size_t>(at)].offset;
}

void KeyIndex::Insert(const uint8_t* base, std::string_view name, uint32_t offset) {
  const uint32_t hash = HashOf(name);
  const ptrdiff_t at = Locate(base, name, hash);
  if (at >= 0) {
    slots_[static_cast<size_t>(at)].offset = offset;
    return;
  }
  // At most three quarters taken, so every probe ends at an empty slot.
  if ((taken_ + 1) * 4 > slots_.size() * 3)
    Grow(base, 0);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].offset != kEmpty && slots_[i].offset != kErased)
    i = (i + 1) & mask;
  if (slots_[i].offset == kEmpty)
    ++taken_;
  slots_[i] = Slot{hash, offset};
  ++count_;
}

bool KeyIndex::Erase(const uint8_t* base, std::string_view name) {
  const ptrdiff_t at = Locate(base, name, HashOf(name));
  if (at < 0)
    return false;
  slots_[static_cast<size_t>(at)].offset = kErased;
  --count_;
  return true;
}

void KeyIndex::Reserve(const uint8_t* base, size_t n) {
  if (n * 4 > slots_.size() * 3)
    Grow(base, n);
}

void KeyIndex::Grow(const uint8_t*, size_t at_least) {
  size_t capacity = slots_.empty() ? 16 : slots_.size();
  // Room for the live names at half load; erased slots are dropped.
  while ((std::max(count_, at_least) + 1) * 2 > capacity)
    capacity *= 2;
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(capacity, Slot());
  taken_ = count_;
  const size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.offset == kEmpty || slot.offset == kErased)
      continue;
    size_t i = slot.hash & mask;
    while (slots_[i].offset != kEmpty)
      i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::vector<std::string> KeyIndex::Names(const uint8_t* base) const {
  std::vector<std::string> names;
  names.reserve(count_);
  for (const Slot& slot : slots_) {
    if (slot.offset != kEmpty && slot.offset != kErased)
      names.emplace_back(NameAt(base, slot.offset));
  }
  return names;
}

}  // namespace base::dkv
