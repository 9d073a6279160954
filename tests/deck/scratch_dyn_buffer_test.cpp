#include "deck/scratch_dyn_buffer.h"

#include "cache_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

struct Player {
    explicit Player(int cacheMs, int64_t frames, double rate = 44100.0, bool stereo = true)
        : format(MakeFormat(cacheMs)), cache(&format), song(new CFakeSong(frames, rate, stereo))
    {
        cache.SetSong(song);
        reader = std::make_unique<CFakeReader>(song, &cache);
        reader->PrepareBuffers();
    }
    ~Player()
    {
        reader.reset();
        cache.SetSong(nullptr);
        song->Release();
    }
    // Fill steps until the cache asks for nothing more.
    void Fill(int steps = 400)
    {
        for (int i = 0; i < steps; ++i)
            reader->FillBuffer();
    }
    CBlockFormat format;
    CScratchDynBuffer cache;
    CFakeSong* song;
    std::unique_ptr<CFakeReader> reader;
};

double MaxError(const float* got, const std::vector<double>& want)
{
    double e = 0;
    for (size_t i = 0; i < want.size(); ++i)
        e = std::max(e, std::fabs(got[i] - want[i]));
    return e;
}

}  // namespace

TEST(BlockCache, FillsAheadWithEmphasisedAudioAndRefusesAbsentRanges)
{
    Player p(7500, 44100 * 30);
    const int32_t fpb = p.cache.GetFramesPerBlock();
    ASSERT_EQ(fpb, 5159);
    EXPECT_EQ(p.cache.GetLastBlock(), (44100 * 30 - 1) / fpb);
    p.Fill();
    int32_t first, end;
    p.cache.GetLoadedBlockRange(&first, &end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, p.cache.GetLookAhead());
    EXPECT_GE(p.cache.GetFill(), 1.0f);

    // Frames across three blocks, in one fetch.
    std::vector<float> l(3 * fpb), r(3 * fpb);
    bool jumped = true;
    int32_t from = fpb / 2;
    ASSERT_TRUE(p.cache.GetFrames(l.data(), r.data(), from, from + 2 * fpb + 100, 0, 0, false, &jumped));
    EXPECT_FALSE(jumped);
    auto wantL = EmphasisReference(0, from + 2 * fpb + 100, 0, 44100.0);
    auto wantR = EmphasisReference(0, from + 2 * fpb + 100, 1, 44100.0);
    wantL.erase(wantL.begin(), wantL.begin() + from);
    wantR.erase(wantR.begin(), wantR.begin() + from);
    EXPECT_LT(MaxError(l.data(), wantL), 1e-5);
    EXPECT_LT(MaxError(r.data(), wantR), 1e-5);

    // A range that needs a block not decoded yet is refused, not invented.
    int32_t absent = end * fpb;
    EXPECT_FALSE(p.cache.GetFrames(l.data(), r.data(), absent - 10, absent + 10, 0, 0, false, &jumped));
    // So is one of more than ten blocks.
    std::vector<float> big(12 * fpb);
    EXPECT_FALSE(p.cache.GetFrames(big.data(), big.data(), 0, 11 * fpb, 0, 0, false, &jumped));
}

TEST(BlockCache, EdgesOfTheSong)
{
    // Shorter than one block: last block 0, frames past its end read as 0.
    Player p(7500, 1000, 44100.0, false);
    EXPECT_EQ(p.cache.GetLastBlock(), 0);
    std::vector<float> l(64, 9.0f), r(64, 9.0f);
    bool jumped;
    // Before anything is cached: the start reads as 0 and the song's frames are refused.
    EXPECT_TRUE(p.cache.GetFrames(l.data(), r.data(), -8, 0, 0, 0, false, &jumped));
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_FALSE(p.cache.GetFrames(l.data(), r.data(), 0, 8, 0, 0, false, &jumped));
    p.Fill();
    ASSERT_TRUE(p.cache.IsPresent(0));
    // Before 0: the first sample of block 0 (no click at the start); mono reads the left array twice.
    ASSERT_TRUE(p.cache.GetFrames(l.data(), r.data(), -8, 8, 0, 0, false, &jumped));
    auto want = EmphasisReference(0, 8, 0, 44100.0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(l[i], l[8]) << i;
        EXPECT_NEAR(l[8 + i], want[i], 1e-6);
        EXPECT_EQ(r[8 + i], l[8 + i]);
    }
    // Past the end: zeros after the last frame; a range wholly beyond is refused.
    ASSERT_TRUE(p.cache.GetFrames(l.data(), r.data(), 990, 1020, 0, 0, false, &jumped));
    EXPECT_NE(l[9], 0.0f);
    for (int i = 10; i < 30; ++i)
        EXPECT_EQ(l[i], 0.0f) << i;
    EXPECT_FALSE(p.cache.GetFrames(l.data(), r.data(), 1000, 1010, 0, 0, false, &jumped));
}

TEST(BlockCache, FillStepSizeFollowsTheAudioAhead)
{
    Player p(60000, 44100 * 120);
    const float secondsPerBlock = p.format.GetSecondsPerBlock();
    // About one second ahead: two blocks per step; about three seconds: one.
    for (auto [secondsAhead, blocks] : {std::pair{1.0f, 2}, std::pair{3.0f, 1}}) {
        p.cache.Reset();
        int32_t want = int32_t(secondsAhead / secondsPerBlock) + 1;
        p.cache.SetPlayBlockForTest(0);
        while (true) {
            int32_t first, end;
            p.cache.GetLoadedBlockRange(&first, &end);
            p.reader->FillBuffer();
            int32_t f2, e2;
            p.cache.GetLoadedBlockRange(&f2, &e2);
            if (e2 >= want)
                break;
        }
        int32_t first = 0, end = 0;
        p.cache.GetWriteLock().Lock();
        ASSERT_TRUE(p.cache.GetFillRange(&first, &end));
        p.cache.GetWriteLock().Unlock();
        EXPECT_EQ(end - first, blocks) << secondsAhead << " s ahead";
    }
}

TEST(BlockCache, PreRollOnlyBeforeABlockThatDoesNotFollow)
{
    Player p(7500, 44100 * 60);
    const int32_t fpb = p.cache.GetFramesPerBlock();
    p.cache.SetPlayBlockForTest(0);
    p.reader->FillBuffer();  // blocks 0 and 1: no pre-roll at the start, none between them
    EXPECT_EQ(p.reader->framesRead.load(), 2 * fpb);
    // A seek to block 200: the block is pre-rolled by 11520 frames.
    p.cache.SetPlayBlockForTest(200);
    int64_t before = p.reader->framesRead.load();
    p.reader->FillBuffer();
    EXPECT_EQ(p.reader->framesRead.load() - before, 2 * fpb + 11520);
    // And the audio after a pre-roll matches a filter that started 11520 frames early.
    std::vector<float> l(fpb), r(fpb);
    bool jumped;
    ASSERT_TRUE(p.cache.GetFrames(l.data(), r.data(), 200 * fpb, 201 * fpb, 0, 0, false, &jumped));
    auto want = EmphasisReference(200 * fpb - 11520, 201 * fpb, 0, 44100.0);
    want.erase(want.begin(), want.begin() + 11520);
    EXPECT_LT(MaxError(l.data(), want), 1e-5);
}

TEST(BlockCache, WholeSongWrapIsReindexedWithoutDecoding)
{
    // A song of 40 blocks looping as a whole, played at its last block: the blocks past its end are
    // decoded from the song's start.
    Player p(7500, 5159 * 40);
    const int32_t fpb = p.cache.GetFramesPerBlock();
    const int32_t n = p.cache.GetLastBlock() + 1;
    ASSERT_EQ(n, 40);
    p.cache.SetPlayBlockForTest(n - 1);
    p.Fill(50);
    // Forward filling goes one block past the end.
    ASSERT_TRUE(p.cache.IsPresent(n));
    ASSERT_FALSE(p.cache.IsPresent(0));
    std::vector<float> before(64), after(64), r(64);
    bool jumped;
    // (Frames past the song's end read as silence, so the block is looked at directly.)
    memcpy(before.data(), p.cache.GetBlock(n)->Left() + 100, 64 * sizeof(float));
    // The loop wraps to the start: the cache re-indexes instead of decoding.
    p.cache.SetPlayForward(true);
    p.cache.SetPlayBlockForTest(0);
    int reads = p.reader->reads.load();
    p.cache.GetWriteLock().Lock();
    p.cache.FollowSongWrap();
    p.cache.GetWriteLock().Unlock();
    EXPECT_EQ(p.reader->reads.load(), reads);
    EXPECT_TRUE(p.cache.IsPresent(0));
    EXPECT_TRUE(p.cache.IsPresent(-1));  // the song's last block, one length behind
    EXPECT_FALSE(p.cache.IsPresent(n));
    ASSERT_TRUE(p.cache.GetFrames(after.data(), r.data(), 100, 164, 0, 0, false, &jumped));
    EXPECT_EQ(before, after);
    // Filling goes on after the re-indexed block.
    p.reader->FillBuffer();
    EXPECT_TRUE(p.cache.IsPresent(1));
    EXPECT_EQ(p.reader->lastStart.load(), 2 * fpb);
}

TEST(BlockCache, JumpKeepsTheOldAudioUntilTheNewBlocksExist)
{
    Player p(7500, 44100 * 60);
    const int32_t fpb = p.cache.GetFramesPerBlock();
    p.Fill();
    std::vector<float> l(32), r(32), want(32), wantR(32);
    bool jumped;
    const int32_t oldPos = 3 * fpb + 17;
    ASSERT_TRUE(p.cache.GetFrames(want.data(), wantR.data(), oldPos + 32, oldPos + 64, 0, 0, false, &jumped));
    ASSERT_TRUE(p.cache.GetFrames(l.data(), r.data(), oldPos, oldPos + 32, oldPos + 32, oldPos + 32, false, &jumped));
    // Jump to 40 s, not cached: the old audio continues as if it were at the new position.
    const int32_t newPos = 40 * 44100;
    ASSERT_TRUE(p.cache.GetFrames(l.data(), r.data(), newPos, newPos + 32, newPos, newPos + 32, true, &jumped));
    EXPECT_FALSE(jumped);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(l[i], want[i]) << i;
    const float* wl;
    const float* wr;
    double fraction;
    p.cache.GetJumpWindow(newPos, newPos + 32, &wl, &wr, &fraction);
    ASSERT_NE(wl, nullptr);
    EXPECT_EQ(wl[0], want[0]);
    // Once the new blocks are decoded the fetch reports the jump and serves them.
    p.Fill();
    ASSERT_TRUE(
        p.cache.GetFrames(l.data(), r.data(), newPos + 32, newPos + 64, newPos + 64, newPos + 64, false, &jumped));
    EXPECT_TRUE(jumped);
    // The old audio stays in the window for the render's cross-fade (a key-lock resync fades over
    // 64 blocks after the new audio took over).
    p.cache.GetJumpWindow(newPos, newPos + 32, &wl, &wr, &fraction);
    ASSERT_NE(wl, nullptr);
    EXPECT_EQ(wl[0], want[0]);
    ASSERT_TRUE(
        p.cache.GetFrames(l.data(), r.data(), newPos + 64, newPos + 96, newPos + 96, newPos + 96, false, &jumped));
    EXPECT_FALSE(jumped);

    // Past the song's end there is nothing to wait for: the jump takes over at once with silence
    // instead of playing the old audio on for the length of the window.
    const int32_t total = p.cache.GetTotalFrames();
    const int32_t past = total + 5000;
    EXPECT_FALSE(p.cache.GetFrames(l.data(), r.data(), past, past + 32, past, past + 32, true, &jumped));
    EXPECT_TRUE(jumped);
    p.cache.GetJumpWindow(past, past + 32, &wl, &wr, &fraction);
    EXPECT_NE(wl, nullptr);  // the old audio, for the fade into silence
}

TEST(BlockCache, LoopCachesKeepMarkerAudio)
{
    Player p(60000, 44100 * 240);
    const int32_t msPerBlock = p.cache.GetMsPerBlock();
    p.song->SetCuePoint(100000, 0xFF0000, CSongMarker::kCue, 0);  // a cue at 100 s
    p.song->SetLoop(150000, 152000, 0x00FF00, 0);                 // loop 0 at 150..152 s
    p.cache.SetCurrentLoop(0);
    p.cache.RefreshCueCaches();
    p.Fill(2000);
    int32_t cueBlock = 100000 / msPerBlock, loopStart = 150000 / msPerBlock, loopEnd = 152000 / msPerBlock;
    EXPECT_TRUE(p.cache.IsPresent(cueBlock));
    EXPECT_TRUE(p.cache.IsPresent(loopStart));
    EXPECT_TRUE(p.cache.IsPresent(loopEnd));
    int32_t missing;
    EXPECT_FALSE(p.cache.FindMissingLoopBlock(&missing));
    // The cue's audio is served from its loop cache, far from the play position.
    std::vector<float> l(64), r(64);
    bool jumped;
    int32_t frame = 100 * 44100;
    ASSERT_TRUE(p.cache.GetFrames(l.data(), r.data(), frame, frame + 64, frame, frame, false, &jumped));
    // A cue point keeps only its start window: 34 blocks around it.
    EXPECT_FALSE(p.cache.IsPresent(100000 / msPerBlock + 40));
    // Moving the cue by one block keeps the blocks still inside its window.
    p.song->SetCuePoint(100000 + msPerBlock, 0xFF0000, CSongMarker::kCue, 0);
    p.cache.GetWriteLock().Lock();
    p.cache.RefreshCueCaches();
    p.cache.GetWriteLock().Unlock();
    EXPECT_TRUE(p.cache.IsPresent(cueBlock));
    ASSERT_TRUE(p.cache.FindMissingLoopBlock(&missing));
    EXPECT_EQ(missing, cueBlock + 17);
}

// A marker set where another's audio is already cached (a loop over a cue point): the blocks the two
// share are copied to the new one, and the rest of its audio is decoded.
TEST(BlockCache, AMarkerOverCachedAudioTakesTheSharedBlocks)
{
    Player p(60000, 44100 * 240);
    const int32_t msPerBlock = p.cache.GetMsPerBlock();
    p.song->SetCuePoint(100000, 0xFF0000, CSongMarker::kCue, 0);
    p.cache.RefreshCueCaches();
    p.Fill(2000);
    int32_t missing;
    ASSERT_FALSE(p.cache.FindMissingLoopBlock(&missing));
    p.song->SetLoop(101000, 103000, 0x00FF00, 0);
    p.cache.SetCurrentLoop(0);
    p.Fill(2000);
    EXPECT_FALSE(p.cache.FindMissingLoopBlock(&missing)) << "block " << missing;
    for (int32_t ms : {101000, 103000})
        EXPECT_TRUE(p.cache.IsPresent(ms / msPerBlock + 16)) << ms;  // the last block of its window
}

TEST(BlockCache, StorageFollowsTheSongRate)
{
    // A full 60 s ring of a 44.1 kHz song holds its audio at 44.1 kHz, not at 96 kHz.
    Player p(60000, 44100 * 300);
    p.cache.SetPlayBlockForTest(1000);
    p.Fill(1000);
    size_t bytes = p.cache.GetStorageBytes();
    EXPECT_LT(bytes, size_t(40) << 20);
    EXPECT_GT(bytes, size_t(20) << 20);
}

TEST(BlockCache, CacheLengthAndRates)
{
    CBlockFormat format = MakeFormat(60000);
    CScratchDynBuffer cache(&format);
    EXPECT_EQ(cache.GetBlockCount(), 512);
    EXPECT_EQ(cache.GetLookAhead(), 249);
    cache.SetRequestedCacheLengthMs(7500);
    cache.ApplyCacheLength();
    EXPECT_EQ(cache.GetBlockCount(), 64);
    EXPECT_EQ(format.GetCacheLengthMs(), 7500);
    EXPECT_EQ(cache.GetLookAhead(), 25);
    // 48 kHz: 117 ms blocks of 5616 frames; 28 sub-blocks each.
    CFakeSong* song = new CFakeSong(48000 * 10, 48000.0, true);
    cache.SetSong(song);
    EXPECT_TRUE(cache.IsInitialised());
    EXPECT_EQ(cache.GetFramesPerBlock(), 5616);
    EXPECT_EQ(cache.GetSubBlockCount(), int32_t(int64_t(480000) * 28 / 5616));
    EXPECT_FLOAT_EQ(cache.GetFramesPerSubBlock(), 5616.0f / 28.0f);
    cache.SetSong(nullptr);
    song->Release();
}

TEST(BlockCache, SongAboveTheHighestRateStaysUninitialised)
{
    // A 192 kHz song: its blocks would not fit. The cache neither takes it nor, at each fill step,
    // initialises it again and asks for blocks it cannot hold (which played as silence).
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache(&format);
    CFakeSong* song = new CFakeSong(192000 * 3, 192000.0, true);
    cache.SetSong(song);
    EXPECT_FALSE(cache.IsInitialised());
    EXPECT_EQ(cache.GetFramesPerBlock(), 11232);  // capped at the largest block
    for (int step = 0; step < 3; ++step) {
        int32_t first = -1, end = -1;
        EXPECT_FALSE(cache.GetFillRange(&first, &end)) << "step " << step << ": blocks " << first << "-" << end;
        EXPECT_FALSE(cache.IsInitialised());
    }
    // The highest rate still fits.
    CFakeSong* highest = new CFakeSong(96000 * 3, 96000.0, true);
    cache.SetSong(highest);
    EXPECT_TRUE(cache.IsInitialised());
    int32_t first, end;
    EXPECT_TRUE(cache.GetFillRange(&first, &end));
    cache.SetSong(nullptr);
    song->Release();
    highest->Release();
}
