#include "common/xml/document_arena.h"

#include <new>

namespace base::xml::internal {

namespace {

// The first block also holds the arena; a stanza of a few elements fits in
// it, and it comes from the per-thread block cache, so a stream of small
// stanzas costs no general allocation for its trees.
constexpr size_t kFirstBlockSize = 2048;
constexpr size_t kMaxBlockSize = 64 * 1024;

std::atomic<size_t> g_bytes_held{0};

}  // namespace

struct DocumentArena::Block {
  Block* next;
  size_t size;
};

namespace {

constexpr size_t RoundUp(size_t size, size_t align) {
  return (size + align - 1) & ~(align - 1);
}

}  // namespace

DocumentArena* DocumentArena::Create() {
  void* first = BlockCache<kFirstBlockSize>::Take();
  auto* arena = new (first) DocumentArena();
  arena->cursor_ = static_cast<char*>(first) + RoundUp(sizeof(DocumentArena), kAlign);
  arena->limit_ = static_cast<char*>(first) + kFirstBlockSize;
  arena->next_block_size_ = 2 * kFirstBlockSize;
  XQT_XML_POISON(arena->cursor_, static_cast<size_t>(arena->limit_ - arena->cursor_));
  g_bytes_held.fetch_add(kFirstBlockSize, std::memory_order_relaxed);
  return arena;
}

void* DocumentArena::AllocateSlow(size_t size) {
  constexpr size_t header = RoundUp(sizeof(Block), kAlign);
  size_t block_size = next_block_size_;
  if (block_size < header + size)
    block_size = header + size;  // an object larger than a block gets its own
  else if (next_block_size_ < kMaxBlockSize)
    next_block_size_ *= 2;
  auto* block = static_cast<Block*>(::operator new(block_size));
  block->next = blocks_;
  block->size = block_size;
  blocks_ = block;
  g_bytes_held.fetch_add(block_size, std::memory_order_relaxed);
  // The tail of the old block is left unused: what is wasted per block is
  // below the size of the object that did not fit.
  cursor_ = reinterpret_cast<char*>(block) + header;
  limit_ = reinterpret_cast<char*>(block) + block_size;
  XQT_XML_POISON(cursor_, static_cast<size_t>(limit_ - cursor_));
  char* pointer = cursor_;
  cursor_ += size;
  Ref();
  XQT_XML_UNPOISON(pointer, size);
  return pointer;
}

void DocumentArena::Deallocate(void* pointer, size_t size) noexcept {
  // Under ASan a use of an ended object is reported, as it would be for a
  // freed one.
  XQT_XML_POISON(pointer, RoundUp(size, kAlign));
  (void)pointer;
  (void)size;
  Unref();
}

void DocumentArena::Unref() noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  Block* block = blocks_;
  while (block) {
    Block* next = block->next;
    size_t block_size = block->size;
    XQT_XML_UNPOISON(block, block_size);
    g_bytes_held.fetch_sub(block_size, std::memory_order_relaxed);
    ::operator delete(block);
    block = next;
  }
  this->~DocumentArena();
  XQT_XML_UNPOISON(this, kFirstBlockSize);
  g_bytes_held.fetch_sub(kFirstBlockSize, std::memory_order_relaxed);
  BlockCache<kFirstBlockSize>::Give(this);
}

size_t DocumentArena::BytesHeldForTesting() {
  return g_bytes_held.load(std::memory_order_relaxed);
}

}  // namespace base::xml::internal
