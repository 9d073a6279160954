/*
 * Checks how cache length, highest sample rate and analysis rate become block count, frames and
 * sub-blocks, first for a table of lengths, then for a forced block count.
 */
#include "deck/block_format.h"

#include <gtest/gtest.h>

TEST(BlockFormat, GeometryOfTheOwners)
{
    // In the first row 60 s over 512 blocks is 0.1171875 s each; at 240 sub-blocks a second that
    // makes 28.125, kept as 28.
    struct Case {
        int cacheMs, blocks, frames, subBlocks;
        float seconds;
    } cases[] = {
        {60000, 512, 11232, 28, 0.1171875f},  {15000, 128, 11232, 28, 0.1171875f}, {7500, 64, 11232, 28, 0.1171875f},
        {45000, 256, 16800, 42, 0.17578125f}, {10000, 128, 7488, 18, 0.078125f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cacheMs);
        CBlockFormat f;
        f.SetCacheLengthMs(c.cacheMs);
        f.SetMaxSampleRate(96000);
        f.SetAnalysisRate(240);
        f.Update(0);
        EXPECT_EQ(f.GetBlockCount(), c.blocks);
        EXPECT_EQ(f.GetFramesPerBlock(), c.frames);
        EXPECT_EQ(f.GetSubBlocksPerBlock(), c.subBlocks);
        EXPECT_FLOAT_EQ(f.GetSecondsPerBlock(), c.seconds);
    }
    CBlockFormat f;
    f.SetCacheLengthMs(60000);
    f.SetMaxSampleRate(96000);
    f.SetAnalysisRate(240);
    f.Update(128);
    EXPECT_EQ(f.GetBlockCount(), 128);
    EXPECT_EQ(f.GetFramesPerBlock(), 44928);
    // Back from the forced 128 blocks to 11232 frames: 11232 * 44100 / 96000 = 5159.7, expected as
    // 5159.
    f.Update(0);
    EXPECT_EQ(f.GetFramesPerBlockAtRate(44100), 5159);
    EXPECT_NEAR(f.GetSubBlockSeconds(44100), 5159.0 / 28 / 44100, 1e-12);
    EXPECT_EQ(f.GetSubBlockSeconds(0), 0.0);
}
