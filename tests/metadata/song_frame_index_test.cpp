/*
 * A frame lookup answers the base offset plus the table entry, and 0 while the index is not valid
 * or the frame is not below the count.
 */
#include "metadata/song_frame_index.h"

#include <gtest/gtest.h>

TEST(SongFrameIndexTest, Lookups)
{
    CSongFrameIndex index(nullptr);
    EXPECT_EQ(index.GetFrameCount(), 0u);
    EXPECT_EQ(index.GetFrameOffset(0), 0u);
    index.SetBaseOffset(1000);
    index.SetOffsets(new uint32_t[3]{0, 417, 835});
    index.SetFrameCount(3);
    EXPECT_EQ(index.GetFrameOffset(1), 0u);  // not valid yet
    index.SetValid(true);
    // 1000 + 417 = 1417.
    EXPECT_EQ(index.GetFrameOffset(1), 1417u);
    EXPECT_EQ(index.GetFrameOffset(2), 1835u);
    EXPECT_EQ(index.GetFrameOffset(3), 0u);
    // The largest 32-bit number must not wrap round to a frame inside the table.
    EXPECT_EQ(index.GetFrameOffset(uint32_t(-1)), 0u);
    index.SetValid(false);
    EXPECT_EQ(index.GetFrameOffset(1), 0u);
    index.SetValid(true);
    index.SetOffsets(new uint32_t[1]{5});  // the count drops until the builder sets it
    EXPECT_EQ(index.GetFrameOffset(0), 0u);
    index.SetFrameCount(1);
    EXPECT_EQ(index.GetFrameOffset(0), 1005u);
    index.Reset();
    EXPECT_FALSE(index.IsValid());
    EXPECT_EQ(index.GetFrameCount(), 0u);
    EXPECT_EQ(index.GetBaseOffset(), 0u);
}
