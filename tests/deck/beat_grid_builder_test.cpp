// The automatic beat grid: one marker at the song's first onset with the song's tempo.
#include "deck/analysis/beat_grid_builder.h"

#include "cache_test_support.h"
#include "metadata/beat_grid.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Feeds hand-made onset records to a grid builder block by block and checks the marker time, the
// result state and the grid built from them; a grid needs both an onset and a song tempo.
TEST(BeatGridBuilder, MarkerAtTheFirstOnset)
{
    auto* song = new CFakeSong(44100 * 10, 44100.0, true);
    const double rps = 44100.0 * 28 / 5159;  // about 239.35
    CBeatGridBuilder builder;
    builder.Init(song, 44100, 44100 * 10, rps);
    std::vector<COnsetRecord> records(28 * 30);
    // Index 598 is record 10 of block 21 (21 * 28 + 10), so its time needs the blocks counted
    // before it: 598 / 239.35 is about 2.4985 s. The later onset at 700 must not move the marker.
    records[598].onset = true;
    records[700].onset = true;
    for (size_t at = 0; at < records.size(); at += 28)
        builder.AddBlock(records.data() + at, 28);
    EXPECT_NEAR(builder.GetFirstBeat(), 2.4985, 0.0001);
    // No tempo yet: no grid.
    EXPECT_EQ(builder.GetResultState(), 0);
    song->SetBPM(128.0);
    EXPECT_EQ(builder.GetResultState(), 1);
    // The tempo stays 128; only the flag changes the state from 1 to 2.
    song->SetHasAutoBPM(true);
    EXPECT_EQ(builder.GetResultState(), 2);
    std::unique_ptr<CBeatGrid> grid(builder.CreateGrid());
    ASSERT_EQ(grid->GetCount(), 1);
    EXPECT_NEAR(grid->GetFirst()->GetTime(), 2.4985, 0.0001);
    EXPECT_DOUBLE_EQ(grid->GetFirst()->GetBPM(), 128.0);
    EXPECT_NEAR(grid->GetScale(), 1.0 / rps, 1e-12);
    song->Release();
}

TEST(BeatGridBuilder, SongWithoutOnsetsGetsNoGrid)
{
    auto* song = new CFakeSong(44100 * 10, 44100.0, true);
    song->SetBPM(120.0);
    CBeatGridBuilder builder;
    builder.Init(song, 44100, 44100 * 10, 239.35);
    std::vector<COnsetRecord> records(28);
    builder.AddBlock(records.data(), 28);
    // The tempo is set here, so the missing onset alone keeps the state at 0.
    EXPECT_EQ(builder.GetResultState(), 0);
    std::unique_ptr<CBeatGrid> grid(builder.CreateGrid());
    // Even without a result CreateGrid returns a grid object, owned by the caller, with no
    // markers.
    EXPECT_TRUE(grid->IsEmpty());
    // Initialising again is ignored until Reset.
    builder.Init(nullptr, 0, 0, 1.0);
    records[3].onset = true;
    builder.AddBlock(records.data(), 28);
    EXPECT_EQ(builder.GetResultState(), 1);  // the first song, its tag tempo
    song->Release();
}
