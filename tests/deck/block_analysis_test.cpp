#include "deck/analysis/block_analysis.h"

#include "cache_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A record of `frames` frames and 28 sub-blocks with storage, ready to be filled by hand.
std::unique_ptr<CDynBufferBlock> MakeRecord(int32_t frames)
{
    auto record = std::make_unique<CDynBufferBlock>(frames, 28);
    record->BeginWrite();
    record->EnsureStorage();
    record->Clear();
    return record;
}

// Clicks (single samples of 0.9) every half second from 0.25 s, silence between.
float ClickSample(int64_t frame, int)
{
    return (frame >= 11025 && (frame - 11025) % 22050 == 0) ? 0.9f : 0.0f;
}

class CClickReader : public CFakeReader {
public:
    using CFakeReader::CFakeReader;
    int ReadInterleaved(float* out, int64_t start, int count) override
    {
        int64_t total = int64_t(GetSong()->GetSampleCount());
        int got = 0;
        for (int i = 0; i < count && start + i < total; ++i, ++got)
            out[2 * i] = out[2 * i + 1] = ClickSample(start + i, 0);
        return got;
    }
};

} // namespace

TEST(BlockAnalysis, BandTable)
{
    int32_t bands[255];
    CBlockAnalysis::BuildBandTable(44100, bands);
    EXPECT_EQ(bands[0], 0);     // 86 Hz
    EXPECT_EQ(bands[1], 1);     // 172 Hz
    EXPECT_EQ(bands[3], 2);     // 345 Hz
    EXPECT_EQ(bands[254], 7);   // 21.9 kHz
    CBlockAnalysis::BuildBandTable(96000, bands);
    EXPECT_EQ(bands[254], 8);   // above 22.05 kHz: in no band
    // Below 22.05 kHz the lowest bins belong to band 0 instead of a band before it.
    CBlockAnalysis::BuildBandTable(16000, bands);
    for (int k = 0; k < 255; ++k)
        ASSERT_GE(bands[k], 0) << k;
    EXPECT_EQ(bands[254], 6);
}

TEST(BlockAnalysis, SilentBlock)
{
    auto record = MakeRecord(5159);
    int32_t table[255];
    CBlockAnalysis::BuildBandTable(44100, table);
    CBlockAnalysis::ComputeBands(table, record.get());
    CBlockAnalysis::DetectOnsets(record.get(), nullptr, nullptr);
    CBlockAnalysis::ComputeStrengths(record.get(), nullptr);
    CBlockAnalysis::LinkNearestOnsets(record.get(), nullptr, nullptr);
    CBlockAnalysis::ComputeLevels(record.get());
    CBlockAnalysis::ClassifySilence(record.get());
    for (int s = 0; s < 28; ++s) {
        for (int b = 0; b < kBands; ++b)
            ASSERT_EQ(record->Bands()[s].bandLeft[b], 0.0f);
        EXPECT_FALSE(record->Onsets()[s].onset);
        EXPECT_EQ(record->Onsets()[s].strength, 0);
        EXPECT_EQ(record->Onsets()[s].nearestOnset, kNoOnsetBehind);
    }
    EXPECT_EQ(record->GetSilenceState(), kSilenceSilent);
    // Every sample of silence lies in level 36 (0.0).
    EXPECT_GT(record->Levels()[0].halves[0].levelCount[36], 0);
    EXPECT_EQ(record->Levels()[0].halves[0].levelCount[35], 0);
}

TEST(BlockAnalysis, GapBetweenTwoOnsetsIsClosed)
{
    auto record = MakeRecord(5159);
    record->Bands()[10].bandLeft[0] = 1.0f;
    record->Bands()[12].bandLeft[1] = 1.0f;
    CBlockAnalysis::DetectOnsets(record.get(), nullptr, nullptr);
    EXPECT_TRUE(record->Onsets()[10].onset);
    EXPECT_TRUE(record->Onsets()[11].onset);
    EXPECT_TRUE(record->Bands()[11].onset);
    EXPECT_TRUE(record->Onsets()[12].onset);
    EXPECT_FALSE(record->Onsets()[13].onset);
    EXPECT_FALSE(record->Onsets()[9].onset);
}

TEST(BlockAnalysis, NearestOnsetWeighsDistanceByStrength)
{
    auto record = MakeRecord(5159);
    COnsetRecord* onsets = record->Onsets();
    onsets[4].onset = true;
    onsets[4].strength = 100;
    onsets[16].onset = true;
    onsets[16].strength = 400;
    CBlockAnalysis::LinkNearestOnsets(record.get(), nullptr, nullptr);
    // Sub-block 8: 4 behind (cost 0.04) against 8 ahead (cost 0.02): the one ahead wins.
    EXPECT_EQ(onsets[8].nearestOnset, 8);
    EXPECT_EQ(onsets[8].strength, 400);
    // Sub-block 5: 1 behind (0.01) against 11 ahead (0.0275).
    EXPECT_EQ(onsets[5].nearestOnset, -1);
    EXPECT_EQ(record->Bands()[5].nearestOnset, -1);
    EXPECT_EQ(onsets[4].nearestOnset, 0);
    // Before the first onset only the one ahead is known; after the last, the one behind.
    EXPECT_EQ(onsets[0].nearestOnset, 4);
    EXPECT_EQ(onsets[27].nearestOnset, -11);
}

TEST(BlockAnalysis, ClickTrackOnsetsAndQueries)
{
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache(&format);
    CFakeSong* song = new CFakeSong(44100 * 3, 44100.0, true);
    cache.SetSong(song);
    {
        CClickReader reader(song, &cache);
        reader.BeginFindAudioStart();
        for (int i = 0; i < 100; ++i)
            reader.FillBuffer();
        EXPECT_TRUE(reader.IsAudioStartFound());
        EXPECT_EQ(reader.GetAudioStartFrames(), 11025);
    }
    const double subBlock = cache.GetFramesPerSubBlock() / 44100.0;
    // The analysis window reaches 512 frames past a sub-block's start, so an onset is marked up to
    // that far before the click and never later than one sub-block after it.
    const double early = 512.0 / 44100.0 + subBlock;
    int clicks = 0;
    for (double t = 0.25; t < 2.9; t += 0.5, ++clicks) {
        double onset = -1;
        ASSERT_TRUE(cache.FindNearestTransient(0.1, t, &onset)) << t;
        EXPECT_GE(onset, t - early) << t;
        EXPECT_LE(onset, t + subBlock) << t;
        EXPECT_TRUE(cache.IsOnsetAt(onset + 1e-9)) << t;
        // Half-way between clicks nothing is marked.
        EXPECT_FALSE(cache.IsOnsetAt(t + 0.25)) << t;
        CBandRecord record;
        ASSERT_TRUE(cache.CopyAnalysisRecordAt(onset + 1e-9, &record));
        EXPECT_TRUE(record.onset);
        EXPECT_EQ(record.nearestOnset, 0);
        EXPECT_GT(record.strength, 0);
    }
    EXPECT_EQ(clicks, 6);
    // Queries for absent blocks and negative positions find nothing.
    double result;
    EXPECT_FALSE(cache.FindNearestTransient(0.1, 10.0, &result));
    EXPECT_FALSE(cache.IsOnsetAt(-0.5));
    cache.SetSong(nullptr);
    song->Release();
}

TEST(BlockAnalysis, ScreenCopiesRefuseAbsentBlocks)
{
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache(&format);
    CFakeSong* song = new CFakeSong(44100 * 20, 44100.0, true);
    cache.SetSong(song);
    {
        CClickReader reader(song, &cache);
        for (int i = 0; i < 100; ++i)
            reader.FillBuffer();
    }
    const int32_t spb = cache.GetSubBlocksPerBlock();
    int32_t first, end;
    cache.GetLoadedBlockRange(&first, &end);
    ASSERT_EQ(first, 0);
    ASSERT_GT(end, 10);
    std::vector<CBandRecord> bands(3 * spb);
    EXPECT_EQ(cache.CopyAnalysisRecords(spb, 4 * spb, nullptr), 3 * spb);
    ASSERT_EQ(cache.CopyAnalysisRecords(spb, 4 * spb, bands.data()), 3 * spb);
    // The copied records carry the first click's onset (0.25 s, sub-block 59 or a little before).
    double onset;
    ASSERT_TRUE(cache.FindOnsetNear(0.05, 0.25, &onset));
    EXPECT_NEAR(onset, 0.25, 0.02);
    int32_t sub = int32_t(onset * spb * 44100.0 / cache.GetFramesPerBlock() + 1e-6);
    ASSERT_GE(sub, spb);
    ASSERT_LT(sub, 4 * spb);
    EXPECT_TRUE(bands[size_t(sub - spb)].onset);
    // Ranges reaching an absent block: nothing, not invented records.
    EXPECT_EQ(cache.CopyAnalysisRecords((end + 2) * spb, (end + 3) * spb, bands.data()), 0);
    EXPECT_EQ(cache.CopySpectra((end + 2) * spb, (end + 3) * spb), nullptr);
    EXPECT_EQ(cache.CopyOnsetRecords(end * spb - 5, end * spb + 5, nullptr), 0);
    // Onset records before the song read as zeros.
    std::vector<COnsetRecord> onsets(2 * spb);
    ASSERT_EQ(cache.CopyOnsetRecords(-spb, spb, onsets.data()), 2 * spb);
    EXPECT_EQ(onsets[0].strength, 0);
    EXPECT_FALSE(onsets[0].onset);
    CLevelRecord* levels = cache.CopySpectra(0, spb);
    ASSERT_NE(levels, nullptr);
    // Silence before the first click: every sample in the middle level.
    EXPECT_GT(levels[0].halves[0].levelCount[36], 0);
    delete[] levels;
    cache.SetSong(nullptr);
    song->Release();
}
