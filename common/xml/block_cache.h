// Recycled memory for the small shared objects of XML trees.
#ifndef XQT_COMMON_XML_BLOCK_CACHE_H_
#define XQT_COMMON_XML_BLOCK_CACHE_H_

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define XQT_XML_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define XQT_XML_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define XQT_XML_POISON(block, size) ((void)(block), (void)(size))
#define XQT_XML_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace base::xml::internal {

// Free blocks of one size, kept per thread. A stanza stream builds and drops
// the same handful of elements, attributes and text pieces over and over;
// taking them back from a short per-thread list costs a few instructions
// where the general allocator's free path costs about a hundred. A block
// freed on another thread than the one that took it simply joins that
// thread's list. Each list is capped, and freed when its thread ends; blocks
// freed after that go back to the general allocator.
template <size_t kSize>
class BlockCache {
 public:
  static_assert(kSize >= sizeof(void*), "a free block holds the list link");

  static void* Take() {
    List& list = list_;
    if (void* block = list.head) {
      XQT_XML_UNPOISON(block, kSize);
      list.head = *static_cast<void**>(block);
      --list.count;
      return block;
    }
    return ::operator new(kSize);
  }

  static void Give(void* block) {
    List& list = list_;
    if (list.closed || list.count >= kMaxBlocks) {
      ::operator delete(block);
      return;
    }
    if (!list.registered)
      RegisterRelease();
    *static_cast<void**>(block) = list.head;
    XQT_XML_POISON(block, kSize);
    list.head = block;
    ++list.count;
  }

 private:
  // At most about 64 KiB per size and thread stay cached.
  static constexpr size_t kMaxBlocks = kSize < 64 * 1024 / 64 ? 64 * 1024 / kSize : 64;

  // Plain data, so that reaching it is a single thread-pointer offset; the
  // release at thread end is registered once, by the first block cached.
  struct List {
    void* head;
    size_t count;
    bool registered;
    bool closed;
  };

  struct Release {
    ~Release() {
      List& list = list_;
      list.closed = true;
      while (list.head) {
        XQT_XML_UNPOISON(list.head, kSize);
        void* next = *static_cast<void**>(list.head);
        ::operator delete(list.head);
        list.head = next;
      }
      list.count = 0;
    }
  };

  static void RegisterRelease() {
    static thread_local Release release;
    (void)release;
    list_.registered = true;
  }

  // The default TLS model, so the library can also be loaded with dlopen.
  static thread_local List list_;
};

template <size_t kSize>
thread_local typename BlockCache<kSize>::List BlockCache<kSize>::list_{};

// A stateless allocator over BlockCache, for std::allocate_shared: the shared
// object and its control block come from one cached block.
template <typename T>
class CachedAllocator {
 public:
  using value_type = T;

  CachedAllocator() = default;
  template <typename U>
  CachedAllocator(const CachedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    // The general allocator's blocks are aligned for any ordinary type;
    // sizes are passed unrounded, since it adds its own rounding.
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned type");
    if (n != 1)
      return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(BlockCache<sizeof(T)>::Take());
  }

  void deallocate(T* pointer, size_t n) noexcept {
    if (n != 1) {
      ::operator delete(pointer);
      return;
    }
    BlockCache<sizeof(T)>::Give(pointer);
  }

  template <typename U>
  bool operator==(const CachedAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const CachedAllocator<U>&) const noexcept {
    return false;
  }
};

// std::make_shared with the memory taken from the block caches.
template <typename T, typename... Args>
std::shared_ptr<T> MakeCached(Args&&... args) {
  return std::allocate_shared<T>(CachedAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace base::xml::internal

#endif  // XQT_COMMON_XML_BLOCK_CACHE_H_
