#include "deck/analysis/block_analysis.h"

#include "cache_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_temp.h"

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
float ClickSample(int64_t frame, int) { return (frame >= 11025 && (frame - 11025) % 22050 == 0) ? 0.9f : 0.0f; }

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

}  // namespace

TEST(BlockAnalysis, BandTable)
{
    int32_t bands[255];
    CBlockAnalysis::BuildBandTable(44100, bands);
    EXPECT_EQ(bands[0], 0);    // 86 Hz
    EXPECT_EQ(bands[1], 1);    // 172 Hz
    EXPECT_EQ(bands[3], 2);    // 345 Hz
    EXPECT_EQ(bands[254], 7);  // 21.9 kHz
    CBlockAnalysis::BuildBandTable(96000, bands);
    EXPECT_EQ(bands[254], 8);  // above 22.05 kHz: in no band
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
    CBlockAnalysis::ComputeStrengths(record.get(), 0, false);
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

namespace {

// Serves the samples of a raw float file made by sox (mono, 44.1 kHz) to both channels.
class CSamplesReader : public CFakeReader {
public:
    CSamplesReader(CSongInfo* song, CScratchDynBuffer* cache, const std::vector<float>* samples)
        : CFakeReader(song, cache), m_samples(samples)
    {
    }
    int ReadInterleaved(float* out, int64_t start, int count) override
    {
        int64_t total = int64_t(m_samples->size());
        int got = 0;
        for (int i = 0; i < count && start + i < total; ++i, ++got)
            out[2 * i] = out[2 * i + 1] = start + i >= 0 ? (*m_samples)[size_t(start + i)] : 0.0f;
        return got;
    }

private:
    const std::vector<float>* m_samples;
};

// A click track from sox: 10 ms bursts of 3 kHz at the given frames, silence between.
bool MakeClickTrack(const std::filesystem::path& folder, const std::vector<int64_t>& clicks, int64_t total,
                    std::vector<float>* samples)
{
    std::string click = (folder / "click.wav").string(), track = (folder / "track.raw").string();
    std::string command = "sox -n -r 44100 -c 1 -b 16 " + click + " synth 0.01 sine 3000 vol 0.8";
    if (std::system(command.c_str()) != 0)
        return false;
    command = "sox";
    int64_t at = 0;
    for (int64_t c : clicks) {
        command += " \"|sox " + click + " -p pad " + std::to_string(c - at) + "s\"";
        at = c + 441;  // 10 ms at 44.1 kHz
    }
    command += " -t raw -e floating-point -b 32 -r 44100 -c 1 " + track + " pad 0 " + std::to_string(total - at) + "s";
    if (std::system(command.c_str()) != 0)
        return false;
    FILE* f = fopen(track.c_str(), "rb");
    if (!f)
        return false;
    samples->assign(size_t(total), 0.0f);
    size_t got = fread(samples->data(), sizeof(float), size_t(total), f);
    fclose(f);
    return got == size_t(total);
}

struct FilledCache {
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache{&format};
    CFakeSong* song;
    explicit FilledCache(int64_t frames) : song(new CFakeSong(frames, 44100.0, true)) { cache.SetSong(song); }
    ~FilledCache()
    {
        cache.SetSong(nullptr);
        song->Release();
    }
    // Decodes the blocks in the given order, as the reader does one by one.
    void Decode(CBufferReader* reader, const std::vector<int32_t>& order)
    {
        reader->PrepareBuffers();
        for (int32_t b : order) {
            cache.GetWriteLock().Lock();
            CDynBufferBlock* record = cache.GetRingRecord(b);
            if (reader->ReadBlock(record, b))
                cache.StoreBlock(b, record);
            cache.GetWriteLock().Unlock();
        }
    }
    std::vector<COnsetRecord> Onsets(int32_t blocks)
    {
        std::vector<COnsetRecord> out(size_t(blocks * cache.GetSubBlocksPerBlock()));
        cache.Lock();
        cache.GetWriteLock().Lock();
        int32_t count = cache.CopyOnsetRecords(0, int32_t(out.size()), out.data());
        cache.GetWriteLock().Unlock();
        cache.Unlock();
        if (count != int32_t(out.size()))
            out.clear();
        return out;
    }
};

}  // namespace

// Clicks at and near block boundaries give one onset each, close to the click, whichever order the
// blocks are decoded in: a block decoded before its predecessor is analysed again with the history
// it lacked, strengths and links continue into the neighbours.
TEST(BlockAnalysis, OnsetsAcrossBlockBoundariesInAnyDecodeOrder)
{
    nuvio_test::ScopedTempFolder temp("nuvio-onsets");
    const int32_t fpb = int32_t(MakeFormat(7500).GetMsPerBlock() * 44100 / 1000);
    ASSERT_GT(fpb, 5000);
    // In the middle of a block, just before and just after boundaries, and one on a boundary.
    const std::vector<int64_t> clicks = {2 * fpb + 2500, 4 * fpb - 120, 6 * fpb + 30,
                                         8 * fpb,        10 * fpb - 40, 12 * fpb + fpb / 2};
    const int32_t blocks = 14;
    const int64_t total = int64_t(blocks) * fpb;
    std::vector<float> samples;
    ASSERT_TRUE(MakeClickTrack(temp.Path(), clicks, total, &samples));
    // A steady tone under the clicks: a block analysed without the history before it would take the
    // tone's start for an onset.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] += float(0.1 * std::sin(2 * M_PI * 220.0 * double(i) / 44100.0));
    std::vector<int32_t> inOrder, outOfOrder;
    for (int32_t b = 0; b < blocks; ++b)
        inOrder.push_back(b);
    // Backwards, then the odd blocks, then the even ones: every block arrives before or after its
    // neighbours in some place.
    for (int32_t b = blocks - 1; b >= 7; --b)
        outOfOrder.push_back(b);
    for (int32_t b = 1; b < 7; b += 2)
        outOfOrder.push_back(b);
    for (int32_t b = 0; b < 7; b += 2)
        outOfOrder.push_back(b);

    FilledCache forward(total), scrambled(total);
    ASSERT_EQ(forward.cache.GetFramesPerBlock(), fpb);
    for (FilledCache* filled : {&forward, &scrambled}) {
        CSamplesReader reader(filled->song, &filled->cache, &samples);
        filled->Decode(&reader, filled == &forward ? inOrder : outOfOrder);
    }
    std::vector<COnsetRecord> a = forward.Onsets(blocks), b = scrambled.Onsets(blocks);
    ASSERT_EQ(a.size(), size_t(blocks * forward.cache.GetSubBlocksPerBlock()));
    ASSERT_EQ(b.size(), a.size());
    const double framesPerSub = forward.cache.GetFramesPerSubBlock();
    std::vector<size_t> starts;
    for (size_t s = 0; s < a.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "sub-block " << s);
        EXPECT_EQ(a[s].onset, b[s].onset);
        EXPECT_EQ(a[s].nearestOnset, b[s].nearestOnset);
        EXPECT_EQ(a[s].strength, b[s].strength);
        // The tone starting with the song is an onset of its own.
        if (a[s].onset && s >= 8 && !a[s - 1].onset)
            starts.push_back(s);
    }
    // One onset start per click; the analysis window (512 frames, centred by the rotation) sees a
    // click up to half a window before the sub-block holding it.
    ASSERT_EQ(starts.size(), clicks.size());
    for (size_t i = 0; i < clicks.size(); ++i) {
        double click = double(clicks[i]) / framesPerSub;
        SCOPED_TRACE(testing::Message() << "click at sub-block " << click);
        EXPECT_GE(double(starts[i]), click - 256.0 / framesPerSub - 1.0);
        EXPECT_LE(double(starts[i]), click + 1.0);
        // Every sub-block links to its click's onset start when it is the nearest one.
        EXPECT_EQ(a[starts[i]].nearestOnset, 0);
        size_t after = starts[i] + 4;
        EXPECT_EQ(a[after].nearestOnset, -4);
    }
}
