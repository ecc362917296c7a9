// The per-tree arena: objects outlive the builder's count, memory is held
// exactly until the last of them ends, large objects get blocks of their own.
#include "common/xml/document_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using base::xml::internal::ArenaRef;
using base::xml::internal::DocumentArena;
using base::xml::internal::MakeInArena;

TEST(DocumentArenaTest, MemoryIsHeldUntilTheLastObjectEnds) {
  const size_t before = DocumentArena::BytesHeldForTesting();
  std::shared_ptr<std::string> last;
  {
    ArenaRef arena;
    arena.StartNew();
    std::vector<std::shared_ptr<std::string>> many;
    // Enough objects to need several blocks, each text long enough to live
    // on the heap beside its arena object.
    for (int i = 0; i < 2000; ++i)
      many.push_back(MakeInArena<std::string>(arena.get(), "piece number " + std::to_string(i)));
    EXPECT_GT(DocumentArena::BytesHeldForTesting(), before + 2000 * sizeof(std::string));
    last = many[1234];
    arena.Reset();
    many.clear();
    // One object still holds all of its arena's blocks.
    EXPECT_GT(DocumentArena::BytesHeldForTesting(), before);
  }
  EXPECT_EQ(*last, "piece number 1234");
  last.reset();
  EXPECT_EQ(DocumentArena::BytesHeldForTesting(), before);
}

TEST(DocumentArenaTest, OddSizesStayAlignedAndLargeObjectsFit) {
  const size_t before = DocumentArena::BytesHeldForTesting();
  {
    ArenaRef arena;
    arena.StartNew();
    // Sizes that are not multiples of the alignment, and ones beyond the
    // largest block.
    const size_t sizes[] = {1, 3, 17, 100, 2047, 70 * 1024, 5, 300 * 1024, 9};
    std::vector<std::pair<void*, size_t>> taken;
    for (int round = 0; round < 20; ++round) {
      for (size_t size : sizes) {
        void* block = arena.get()->Allocate(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
        std::memset(block, 0x5a, size);  // all of it is usable (ASan checks)
        taken.emplace_back(block, size);
      }
    }
    EXPECT_GE(DocumentArena::BytesHeldForTesting(), before + 20 * (370 * 1024));
    for (const auto& [block, size] : taken)
      arena.get()->Deallocate(block, size);
    // The builder's count still holds the arena.
    EXPECT_GT(DocumentArena::BytesHeldForTesting(), before);
  }
  EXPECT_EQ(DocumentArena::BytesHeldForTesting(), before);
}

}  // namespace
