/*
 * Checks the overview grid of 240 columns by 16 rows, without a song. Columns are either stored
 * directly or computed from per-block band and spectrum data, and the tests read them back along
 * with the content, completeness and changed state. Out-of-range columns and missing input must be
 * refused without touching the grid. The last test covers the static mapping from a column to the
 * range of blocks it is computed from.
 */
#include "metadata/song_overview.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SongOverviewTest, ColumnsAndContent)
{
    CSongOverview o(nullptr);
    EXPECT_EQ(CSongOverview::GetColumnCount(), 240);
    EXPECT_EQ(CSongOverview::GetColumnSize(), 16);
    uint8_t ones[16];
    memset(ones, 1, sizeof ones);
    o.SetColumn(ones, 3);
    EXPECT_FALSE(o.HasColumn(3));  // nothing above 1: still no content
    // One cell above 1 is enough to make the whole column count as content.
    ones[7] = 2;
    o.SetColumn(ones, 3);
    EXPECT_TRUE(o.HasColumn(3));
    EXPECT_EQ(o.GetColumn(3)[7], 2);
    EXPECT_FALSE(o.HasColumn(-1));
    EXPECT_FALSE(o.HasColumn(240));
    EXPECT_EQ(o.GetColumn(240), nullptr);
    EXPECT_EQ(o.GetColumn(0, 17), nullptr);
    o.SetColumn(ones, 240);  // ignored
    o.SetColumn(nullptr, 1);
    // Only column 3 has content, so the result is 1 of 240, about 0.417 percent; the two ignored
    // calls add nothing.
    EXPECT_NEAR(o.GetCompletePercent(), 100.0f / 240.0f, 1e-5);
    EXPECT_FALSE(o.IsComplete());
    for (int p = 0; p < 240; ++p)
        o.SetColumn(ones, p);
    EXPECT_TRUE(o.IsComplete());
    o.SetChanged();
    o.Clear();
    EXPECT_FALSE(o.HasColumn(3));
    EXPECT_EQ(o.GetColumn(3)[7], 0);
    EXPECT_TRUE(o.IsChanged());  // clearing keeps the changed flag
}

TEST(SongOverviewTest, DifferenceTolerance)
{
    CSongOverview o(nullptr);
    uint8_t col[16], near[16];
    memset(col, 10, sizeof col);
    o.SetColumn(col, 5);
    for (int i = 0; i < 16; ++i)
        near[i] = i % 2 ? 8 : 12;
    EXPECT_FALSE(o.ColumnDiffers(near, 5));
    near[4] = 13;
    EXPECT_TRUE(o.ColumnDiffers(near, 5));
    EXPECT_FALSE(o.ColumnDiffers(nullptr, 5));
    EXPECT_FALSE(o.ColumnDiffers(near, 240));
}

TEST(SongOverviewTest, SilenceIsBlackWithADarkCentre)
{
    CSongOverview o(nullptr);
    const int blocks = 3;
    // Each block brings 20 band values and 432 spectrum values, so both buffers grow with the
    // block count.
    std::vector<float> bands(20 * blocks, 0.0f);
    std::vector<uint16_t> spectra(432 * blocks, 0);
    EXPECT_TRUE(o.BuildColumnAtRate(bands.data(), spectra.data(), blocks, 7, 44100.0));  // the dark centre is new
    EXPECT_TRUE(o.HasColumn(7));
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ(o.GetColumn(7)[r], r == 8 ? 223 : 0) << r;
    // Without a rate, or without records, nothing is computed.
    EXPECT_FALSE(o.BuildColumnAtRate(bands.data(), spectra.data(), blocks, 8, 0.0));
    EXPECT_FALSE(o.HasColumn(8));
    EXPECT_FALSE(o.BuildColumn(bands.data(), spectra.data(), blocks, 8));  // no song, no rate
    EXPECT_FALSE(o.BuildColumnAtRate(nullptr, spectra.data(), blocks, 8, 44100.0));
    EXPECT_FALSE(o.BuildColumnAtRate(bands.data(), spectra.data(), 0, 8, 44100.0));
    EXPECT_FALSE(o.BuildColumnAtRate(bands.data(), spectra.data(), blocks, 240, 44100.0));
}

TEST(SongOverviewTest, LoudInputSaturatesBright)
{
    CSongOverview o(nullptr);
    const int blocks = 2;
    std::vector<float> bands(20 * blocks, 0.5f);
    std::vector<uint16_t> spectra(432 * blocks, 65535);
    EXPECT_TRUE(o.BuildColumnAtRate(bands.data(), spectra.data(), blocks, 0, 44100.0));
    EXPECT_TRUE(o.IsChanged());
    // Every row is at the top of the level curve: never a dark code from a wrapped level.
    for (int r = 0; r < 16; ++r)
        EXPECT_GT(o.GetColumn(0)[r], 100) << r;
    // The same input again changes nothing noticeable.
    std::vector<float> again(20 * blocks, 0.5f);
    EXPECT_FALSE(o.BuildColumnAtRate(again.data(), spectra.data(), blocks, 0, 44100.0));
}

TEST(SongOverviewTest, BlockRanges)
{
    const int blockSize = 1000;
    int last = 0;
    for (int p = 0; p < 240; ++p) {
        int pos = p, first = -5, end = -5;
        // 240 blocks over 240 columns give one block each: column p gets first p and end p + 1,
        // with end exclusive.
        CSongOverview::GetColumnBlockRange(&pos, &first, &end, 240 * blockSize, blockSize, 1);
        EXPECT_EQ(first, p);
        EXPECT_EQ(end, p + 1);
        last = end;
    }
    EXPECT_EQ(last, 240);
    // Fewer records than columns: ranges may share a record but are never empty.
    for (int p = 0; p < 240; ++p) {
        int pos = p, first = 0, end = 0;
        // With 100 blocks for 240 columns, a column covers less than half a block, so neighbours
        // have to share one.
        CSongOverview::GetColumnBlockRange(&pos, &first, &end, 100 * blockSize, blockSize, 1);
        EXPECT_GT(end, first);
        EXPECT_LE(end, 101);
    }
    // Column 240 is one past the last. The column is passed by pointer and comes back as -1, while
    // the 7s show whether the range was written.
    int pos = 240, first = 7, end = 7;
    CSongOverview::GetColumnBlockRange(&pos, &first, &end, 1000, blockSize, 1);
    EXPECT_EQ(pos, -1);
    pos = -3;
    CSongOverview::GetColumnBlockRange(&pos, &first, &end, 1000, blockSize, 1);
    EXPECT_EQ(first, 7);
    // The column is valid this time, so the zero block size alone must leave the range unwritten.
    pos = 1;
    CSongOverview::GetColumnBlockRange(&pos, &first, &end, 1000, 0, 1);  // no block size
    EXPECT_EQ(first, 7);
}
