/*
 * Checks the memory helpers that hand out whole huge pages and the two containers built on them.
 * The first test maps and unmaps blocks directly and pins down alignment, rounding, zero contents
 * and refusal of impossible sizes. The other two grow a LargeVector and a ZeroedArray past the
 * point where their storage becomes mapped, and compare the items after the moves.
 */
#include "foundation/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

namespace {

TEST(LargeMemory, BlocksAreWholeAlignedHugePagesReadingZero)
{
    // The sizes sit on both sides of a page boundary: 1, one page less a byte and one page each
    // round up to one page, while three pages and 5 bytes round up to four.
    for (size_t bytes : {size_t(1), kHugePageBytes - 1, kHugePageBytes, 3 * kHugePageBytes + 5}) {
        auto* block = static_cast<uint8_t*>(MapHugePages(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePageBytes, 0u) << bytes;
        // The whole rounded-up length is usable, and reads zero until written.
        const size_t whole = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
        EXPECT_EQ(block[0], 0);
        EXPECT_EQ(block[whole - 1], 0);
        block[0] = 1;
        block[whole - 1] = 2;
        UnmapHugePages(block, bytes);
    }
    EXPECT_EQ(MapHugePages(0), nullptr);
    // Rounding this size up to a whole page would pass SIZE_MAX and wrap to a small number, so the
    // call has to refuse it.
    EXPECT_EQ(MapHugePages(SIZE_MAX - 4), nullptr);
}

// A vector that grows from heap blocks into mapped ones and shrinks back keeps its items.
TEST(LargeMemory, VectorKeepsItsItemsAcrossTheHeapAndMappedBlocks)
{
    LargeVector<uint32_t> items;
    for (uint32_t i = 0; i < 3000000; ++i)
        items.push_back(i * 7);
    // The 3000000 items of 4 bytes take 12000000 bytes, and a start on a huge page boundary is the
    // sign that they now live in a mapped block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(items.data()) % kHugePageBytes, 0u);
    for (uint32_t i = 0; i < items.size(); i += 999)
        ASSERT_EQ(items[i], i * 7);
    items.resize(1000);
    items.shrink_to_fit();
    std::vector<uint32_t> expected(1000);
    std::iota(expected.begin(), expected.end(), 0u);
    for (uint32_t& value : expected)
        value *= 7;
    EXPECT_TRUE(std::equal(items.begin(), items.end(), expected.begin(), expected.end()));
    LargeVector<uint32_t> copy = items;
    EXPECT_EQ(copy, items);
}

// A zeroed array grown from nothing through heap blocks into mapped ones keeps its items and
// reads zero in every item it added.
TEST(LargeMemory, ZeroedArrayKeepsItsItemsAndAddsZeroOnes)
{
    struct Item {
        uint64_t a;
        uint32_t b;
    };
    ZeroedArray<Item> items;
    EXPECT_TRUE(items.empty());
    size_t filled = 0;
    // The 50 comes after a larger size to show that Grow does not shrink: the size stays at the
    // earlier maximum.
    for (size_t size : {size_t(1), size_t(100), size_t(1000), kHugePageBytes / sizeof(Item) + 3, size_t(50),
                        3 * kHugePageBytes / sizeof(Item)}) {
        items.Grow(size);
        ASSERT_EQ(items.size(), std::max(size, filled)) << size;
        for (size_t i = 0; i < items.size(); ++i) {
            const uint64_t expected = i < filled ? i * 7 + 1 : 0;
            ASSERT_EQ(items[i].a, expected) << "item " << i << " after growing to " << size;
            ASSERT_EQ(items[i].b, i < filled ? uint32_t(i) : 0u) << "item " << i << " after growing to " << size;
        }
        // Only the new items are written, with nonzero values in field a, so the next round can
        // tell a kept item from a zeroed one: item 0 holds 1 and item 2 holds 15.
        for (size_t i = filled; i < items.size(); ++i)
            items[i] = {i * 7 + 1, uint32_t(i)};
        filled = items.size();
    }
    ZeroedArray<Item> moved(std::move(items));
    EXPECT_EQ(items.size(), 0u);
    ASSERT_EQ(moved.size(), filled);
    EXPECT_EQ(moved[filled - 1].a, (filled - 1) * 7 + 1);
    // The byte count for this many items does not fit in size_t. The growth must throw before it
    // changes the array, so the size is checked again afterwards.
    EXPECT_THROW(moved.Grow(SIZE_MAX / 2), std::bad_alloc);
    EXPECT_EQ(moved.size(), filled);
}

}  // namespace
