// The allocator's settings and the hand-back after the last card: a tool that opened and closed
// many cards keeps its freed blocks for reuse until the last card goes, and then gives their
// pages back. Seen through the allocator's own account of its main heap, not through a memory
// figure of the process.
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// A sanitizer brings its own allocator, which keeps no such account.
bool own_allocator()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))

// Blocks of a card's window size (a backing store, a shadow image: about 1 MiB and less) come
// from the heap and stay there once freed; handing the free pages back empties the heap's top.
TEST(HeapTest, FreedBlocksStayUntilTheirPagesAreHandedBack)
{
    if (own_allocator())
        GTEST_SKIP() << "a sanitizer's allocator";
    heap_keep_large_blocks();
    // Above the allocator's own mapping threshold (128 KiB), below the kept one.
    constexpr size_t kBlock = 512 * 1024;
    constexpr int kBlocks = 8;
    const size_t mapped = mallinfo2().hblks;
    std::vector<void *> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kBlock));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(mallinfo2().hblks, mapped) << "the blocks were mapped, not taken from the heap";
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
    // Freed at the heap's end, they make its top: kept, not trimmed at once.
    EXPECT_GE(mallinfo2().keepcost, kBlock * kBlocks / 2);
    heap_release_free_pages();
    EXPECT_LT(mallinfo2().keepcost, kBlock);
}

#endif
