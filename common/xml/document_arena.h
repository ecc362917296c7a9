// One memory pool for all the objects of a parsed XML tree.
#ifndef XQT_COMMON_XML_DOCUMENT_ARENA_H_
#define XQT_COMMON_XML_DOCUMENT_ARENA_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "common/xml/block_cache.h"

namespace base::xml::internal {

// A bump allocator over blocks that grow from 2 KiB to 64 KiB. The parser
// builds each tree in a fresh arena: elements, content entries, attributes
// and text pieces are carved out one after another, with no per-object
// header or free-list work, and the whole tree's memory goes back in one
// step when its last object ends.
//
// Lifetime is counted per object: every allocation holds one count and its
// deallocation returns it; the parser holds one more while it builds. Space
// of an object freed early is not reused, so an arena holds at most what its
// tree ever took plus the unused tail of its last block; since each tree gets
// its own arena, that is bounded by the tree the parser was allowed to build
// (the stanza size limit). Counting is atomic, so objects of one tree may end
// on different threads; allocation itself is for the one building thread.
class DocumentArena {
 public:
  // A new arena holding one count, for the caller.
  static DocumentArena* Create();

  DocumentArena(const DocumentArena&) = delete;
  DocumentArena& operator=(const DocumentArena&) = delete;

  // `size` bytes aligned for any ordinary type; takes one count. Throws
  // std::bad_alloc like operator new.
  void* Allocate(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<size_t>(limit_ - cursor_) < size)
      return AllocateSlow(size);
    char* pointer = cursor_;
    cursor_ += size;
    Ref();
    XQT_XML_UNPOISON(pointer, size);
    return pointer;
  }
  // Gives back the space of an Allocate (not reused) and its count.
  void Deallocate(void* pointer, size_t size) noexcept;

  void Ref() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Frees every block when the last count goes.
  void Unref() noexcept;

  // Bytes of blocks held by all arenas of the process: lets tests see that
  // finished trees give their memory back.
  static size_t BytesHeldForTesting();

 private:
  struct Block;
  static constexpr size_t kAlign = alignof(std::max_align_t);

  DocumentArena() = default;
  ~DocumentArena() = default;
  void* AllocateSlow(size_t size);

  std::atomic<size_t> refs_{1};
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  // Blocks after the first (which holds this arena), newest first.
  Block* blocks_ = nullptr;
  size_t next_block_size_ = 0;
};

// An owning count on an arena, for the builder of a tree.
class ArenaRef {
 public:
  ArenaRef() = default;
  ~ArenaRef() { Reset(); }
  ArenaRef(const ArenaRef&) = delete;
  ArenaRef& operator=(const ArenaRef&) = delete;

  DocumentArena* get() const { return arena_; }
  explicit operator bool() const { return arena_ != nullptr; }
  // Starts a new arena, dropping the count on the previous one.
  void StartNew() {
    Reset();
    arena_ = DocumentArena::Create();
  }
  void Reset() {
    if (arena_)
      std::exchange(arena_, nullptr)->Unref();
  }

 private:
  DocumentArena* arena_ = nullptr;
};

// For std::allocate_shared: the object and its control block come from the
// arena, and the control block's copy of this allocator keeps the arena's
// count through the allocation it made. Copies carry no count of their own.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;

  explicit ArenaAllocator(DocumentArena* arena) noexcept : arena_(arena) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned type");
    return static_cast<T*>(arena_->Allocate(n * sizeof(T)));
  }
  void deallocate(T* pointer, size_t n) noexcept { arena_->Deallocate(pointer, n * sizeof(T)); }

  DocumentArena* arena() const noexcept { return arena_; }

  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }
  template <typename U>
  bool operator!=(const ArenaAllocator<U>& other) const noexcept {
    return arena_ != other.arena();
  }

 private:
  DocumentArena* arena_;
};

template <typename T, typename... Args>
std::shared_ptr<T> MakeInArena(DocumentArena* arena, Args&&... args) {
  return std::allocate_shared<T>(ArenaAllocator<T>(arena), std::forward<Args>(args)...);
}

}  // namespace base::xml::internal

#endif  // XQT_COMMON_XML_DOCUMENT_ARENA_H_
