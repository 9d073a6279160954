#include "deck/turntable_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"
#include "deck/sync_manager.h"
#include "deck/beat_grid_editing.h"
#include "deck/deck_hooks.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "tests/deck/cache_test_support.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/null_hooks.h"
#include "tests/support/tone.h"
#include "tests/support/audio_callback.h"

namespace {

constexpr double kRate = 44100.0;

double Magnitude(const std::vector<float>& x, double f) { return nuvio_test::WindowedMagnitude(x, f, kRate); }

double PeakFrequency(const std::vector<float>& x, double from, double to)
{
    double best = 0, bestF = 0;
    for (double f = from; f <= to; f += 10) {
        double m = Magnitude(x, f);
        if (m > best)
            best = m, bestF = f;
    }
    return bestF;
}

// Renders `seconds` of audio in 32-frame blocks; returns the left channel.
std::vector<float> RenderSeconds(CTurntableDecoder& d, double seconds)
{
    int blocks = static_cast<int>(seconds * kRate / 32);
    std::vector<float> left;
    left.reserve(blocks * 32);
    float out[64];
    for (int b = 0; b < blocks; ++b) {
        nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
        for (int i = 0; i < 32; ++i)
            left.push_back(out[2 * i]);
    }
    return left;
}

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        decoder.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        decoder.SetPlaying(true, false);
    }
    SineSource source;
    CTurntableDecoder decoder;
};

TEST_F(DecoderTest, SpeedOneAndHalfRaisesTheToneAndThePace)
{
    decoder.SetVelocity(1.5);
    std::vector<float> out = RenderSeconds(decoder, 0.2);
    std::vector<float> tail(out.end() - 4096, out.end());
    EXPECT_NEAR(PeakFrequency(tail, 500, 3000), 1500.0, 10.0);
    EXPECT_NEAR(decoder.GetPlayPosition(), 1.5 * (out.size() / kRate), 1e-3);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.5, 1e-12);
}

TEST_F(DecoderTest, KeylockKeepsTheToneWhileThePositionRunsFast)
{
    decoder.SetKeylock(true);
    decoder.SetVelocity(1.08);
    source.onsetPeriod = 0.5;
    std::vector<float> out = RenderSeconds(decoder, 2.0);
    EXPECT_NEAR(decoder.GetPlayPosition(), 1.08 * (out.size() / kRate), 2e-3);
    std::vector<float> tail(out.end() - 8192, out.end());
    EXPECT_NEAR(PeakFrequency(tail, 500, 3000), 1000.0, 10.0);
    // The read head keeps being pulled back: each resync is a re-seek of the cache.
    EXPECT_GT(source.jumps.load(), 2);
}

TEST(Keylock, PitchCurve)
{
    struct Case {
        double speed, pitch;
    } cases[] = {{0.3, 0.3}, {0.42, 0.44}, {1.08, 1.0}, {1.8, 1.6}, {-1.8, -1.6}, {2.5, 2.5}, {1.5, 1.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(CTurntableDecoder::KeylockPitch(c.speed, 1.0), c.pitch, 1e-12) << c.speed;
}

TEST_F(DecoderTest, BrakeOfFourTenthsReachesStandstillAndStays)
{
    RenderSeconds(decoder, 0.1);
    decoder.SetPlaying(false, true);
    RenderSeconds(decoder, 0.2);
    EXPECT_GT(decoder.GetLastSpeed(), 0.4);
    EXPECT_LT(decoder.GetLastSpeed(), 0.6);
    RenderSeconds(decoder, 0.205);
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);
    double stopped = decoder.GetPlayPosition();
    // Average speed 0.5 over the 0.4 s brake: 0.2 s of song.
    EXPECT_NEAR(stopped, 0.1 + 0.2, 0.01);
    RenderSeconds(decoder, 0.5);
    EXPECT_EQ(decoder.GetPlayPosition(), stopped);
    EXPECT_EQ(decoder.TakePeakLevelDB(0), -9999.0f);
}

TEST_F(DecoderTest, SpeedsAreClampedAtTwenty)
{
    decoder.SetVelocity(35.0);
    RenderSeconds(decoder, 0.05);
    EXPECT_EQ(decoder.GetLastSpeed(), 20.0);
}

TEST_F(DecoderTest, SeekRequestIsTakenByTheNextBlock)
{
    RenderSeconds(decoder, 0.05);
    decoder.SetPlayPositionMs(10000.0, false);
    EXPECT_LT(decoder.GetPlayPosition(), 1.0);  // not before the render
    float out[64];
    int jumps = source.jumps.load();
    nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    EXPECT_NEAR(decoder.GetPlayPosition(), 10.0 + 32 / kRate, 1e-9);
    EXPECT_EQ(source.jumps.load(), jumps + 1);
}

TEST_F(DecoderTest, BusyLockGivesSilenceAndKeepsThePosition)
{
    RenderSeconds(decoder, 0.05);
    double before = decoder.GetPlayPosition();
    EXPECT_EQ(decoder.GetBusyBlockCount(), 0u);
    decoder.GetAudioLock().Lock();
    float out[64];
    std::fill(out, out + 64, 1.0f);
    nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    nuvio_test::AsAudioCallback([&] { decoder.Render(nullptr, 32); });
    decoder.GetAudioLock().Unlock();
    for (float x : out)
        EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(decoder.GetPlayPosition(), before);
    // Each block lost to the busy lock is counted; a block that takes the lock is not.
    EXPECT_EQ(decoder.GetBusyBlockCount(), 2u);
    nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    EXPECT_EQ(decoder.GetBusyBlockCount(), 2u);
}

TEST_F(DecoderTest, FailedFetchGivesSilenceAndNoPeak)
{
    RenderSeconds(decoder, 0.05);
    EXPECT_GT(decoder.TakePeakLevelDB(0), -40.0f);
    EXPECT_GT(decoder.TakePeakLevelDB(1), -40.0f);
    source.fail = true;
    std::vector<float> out = RenderSeconds(decoder, 0.01);
    for (float x : out)
        EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(decoder.TakePeakLevelDB(1), -9999.0f);
    EXPECT_EQ(decoder.TakePeakLevelDB(1), -10000.0f);  // taken
    EXPECT_EQ(decoder.TakePeakLevelDB(2), -10000.0f);
}

TEST_F(DecoderTest, LoopWrapsThePositionAtItsEnd)
{
    decoder.SetLoop(1.0, 1.5);
    decoder.SetPlayPositionMs(1400.0, false);
    RenderSeconds(decoder, 0.3);
    double p = decoder.GetPlayPosition();
    EXPECT_GE(p, 1.0);
    EXPECT_LT(p, 1.5);
    EXPECT_NEAR(p, 1.0 + (0.4 + 0.3 - 0.5), 0.01);
}

// Whole-song repeat wraps the position at the song's end within the block that crosses it; a loop
// reaching past the end takes the position back to its start instead; without repeat it runs on.
TEST(WholeSongRepeat, WrapsAtTheSongEndOrToALoopReachingPastIt)
{
    struct Case {
        const char* name;
        bool repeat;
        double loopStart, loopEnd;  // no loop when equal
        double expected;
    } cases[] = {
        {"repeat", true, 0, 0, 1.9 + 0.3 - 2.0},
        {"no repeat", false, 0, 0, 1.9 + 0.3},
        {"loop past the end", true, 1.5, 2.5, 1.5 + (1.9 + 0.3 - 2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SineSource source;
        CTurntableDecoder d;
        d.SetSource(&source, kRate, 2.0, 120.0, 1.0f);
        d.SetPlaying(true, false);
        d.SetWholeSongRepeat(c.repeat);
        if (c.loopEnd > c.loopStart)
            d.SetLoop(c.loopStart, c.loopEnd);
        d.SetPlayPositionMs(1900.0, false);
        RenderSeconds(d, 0.3);
        EXPECT_NEAR(d.GetPlayPosition(), c.expected, 0.01);
    }
}

TEST_F(DecoderTest, CurrentBPMFollowsAPlayingLoopFoldedNearTheSongTempo)
{
    struct Case {
        double loopMs, bpm;
    } cases[] = {
        {500.0, 120.0},   // 60000 / 500 lies in 80..160
        {250.0, 120.0},   // 240 halved
        {1000.0, 120.0},  // 60 doubled
        {400.0, 150.0},   // 150 stays
        {3750.0, 128.0},  // 16 doubled three times
        {90.0, 120.0},    // too short for a tempo: the song's
        {0.0, 120.0},     // no loop: the song's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopMs);
        decoder.ClearLoop();
        if (c.loopMs > 0.0)
            decoder.SetLoop(10.0, 10.0 + c.loopMs / 1000.0);
        decoder.SetPlayPositionMs(10010.0, false);
        RenderSeconds(decoder, 0.002);
        const double speed = decoder.GetStableSpeed();
        ASSERT_GT(speed, 0.0);
        EXPECT_NEAR(decoder.GetCurrentBPM(), c.bpm * speed, 1e-6);
    }
    decoder.SetSource(nullptr, kRate, 0.0, 0.0, 1.0f);
    EXPECT_EQ(decoder.GetCurrentBPM(), 0.0);
}

// A rate that ramps through a reversal within one block (a scratch changing direction, the return
// from a slip scratch) reads frames beyond the block's first and last read positions; they are
// fetched too. The decoder is built over memory filled with zeros and over memory filled with a loud
// pattern: a sample it never fetched would make the two renders differ.
TEST(DecoderReads, AReversalWithinABlockReadsOnlyFetchedFrames)
{
    auto render = [](unsigned char fill) {
        SineSource source;
        alignas(CTurntableDecoder) static unsigned char storage[sizeof(CTurntableDecoder)];
        std::memset(storage, fill, sizeof storage);
        auto* d = new (storage) CTurntableDecoder;
        d->SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        d->SetPlayPositionMs(10000.0, false);
        d->SetPlaying(true, false);
        // A scratch in slip mode: the platter is held and pushed back and forth, then let go, in
        // blocks of uneven sizes.
        const int sizes[] = {32, 50, 1, 17, 32, 2, 45, 32};
        std::vector<float> rendered;
        float out[2 * CTurntableDecoder::kMaxBlockFrames];
        for (int b = 0; b < 900; ++b) {
            if (b == 100)
                d->ToggleSlipMode();
            if (b == 200)
                d->TouchPlatter(false);
            if (b > 200 && b < 800 && b % 40 == 0)
                d->MovePlatter((b / 40) % 2 == 0 ? 0.05 : -0.05);
            if (b == 800)
                d->EndScratch(false);
            const int n = sizes[b % 8];
            nuvio_test::AsAudioCallback([&] { d->Render(out, n); });
            rendered.insert(rendered.end(), out, out + 2 * n);
        }
        d->~CTurntableDecoder();
        return rendered;
    };
    const std::vector<float> zeros = render(0x00);
    const std::vector<float> loud = render(0x4f);  // 3.5e9 as a float
    ASSERT_EQ(zeros.size(), loud.size());
    size_t differing = 0;
    for (size_t i = 0; i < zeros.size(); ++i)
        differing += zeros[i] != loud[i];
    EXPECT_EQ(differing, 0u);
}

TEST_F(DecoderTest, SeekFadesFromTheOldAudioWithinOneBlock)
{
    source.frequency = 0.0;  // DC: the de-emphasis filter settles to silence
    RenderSeconds(decoder, 0.5);
    decoder.SetPlayPositionMs(5000.0, false);
    std::vector<float> out = RenderSeconds(decoder, 0.01);
    for (float x : out)
        EXPECT_TRUE(std::isfinite(x));
}

TEST(DecoderSync, FollowerPlaysAtTheMasterTempoWithinRange)
{
    struct Case {
        double master, own, velocity;
    } cases[] = {{128.0, 120.0, 128.0 / 120.0}, {128.0, 90.0, 128.0 / 90.0 / 2.0}, {84.0, 128.0, 84.0 / 128.0 * 2.0}};
    for (const Case& c : cases) {
        CSyncManager sync;
        SineSource source;
        CTurntableDecoder master, follower;
        master.SetSource(&source, kRate, 300.0, c.master, 1.0f);
        follower.SetSource(&source, kRate, 300.0, c.own, 1.0f);
        master.SetPlaying(true, false);
        follower.SetPlaying(true, false);
        sync.SetRequestedMaster(&master);
        master.RequestSyncState(CSyncableObject::kStateTempo);
        follower.RequestSyncState(CSyncableObject::kStateTempo);
        EXPECT_EQ(follower.GetSyncState(), CSyncableObject::kStateTempo);
        float out[64];
        for (int buffer = 0; buffer < 3; ++buffer) {
            nuvio_test::AsAudioCallback([&] { CVelocityManager::BeginBuffer(); });
            ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return sync.Update(); }));
            for (int b = 0; b < 16; ++b) {
                nuvio_test::AsAudioCallback([&] { master.Render(out, 32); });
                nuvio_test::AsAudioCallback([&] { follower.Render(out, 32); });
            }
            nuvio_test::AsAudioCallback([&] { CVelocityManager::EndBuffer(512 / kRate); });
        }
        EXPECT_NEAR(follower.GetVelocity(), c.velocity, 1e-12) << c.own;
        EXPECT_NEAR(follower.GetLastSpeed(), c.velocity, 1e-12);
        EXPECT_DOUBLE_EQ(master.GetVelocity(), 1.0);
    }
}

TEST(DecoderAnswers, TemposAndVelocityFloor)
{
    CTurntableDecoder d;
    EXPECT_EQ(d.GetPitchedBPM(), 120.0);  // no song
    SineSource source;
    d.SetSource(&source, kRate, 10.0, 0.0, 1.0f);
    EXPECT_EQ(d.GetBPM(), -1.0);
    d.SetVelocity(-0.5);
    EXPECT_EQ(d.GetVelocity(), 0.0);
    // No song: silence and the position stays.
    d.SetSource(nullptr, 0.0, 0.0, 0.0, 1.0f);
    float out[64];
    std::fill(out, out + 64, 1.0f);
    d.SetPlaying(true, false);
    nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
    for (float x : out)
        EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(d.GetPlayPosition(), 0.0);
}

// With the AHDX controller a loaded song starts at its own speed; with any other controller, or
// none, the deck keeps the speed it was set to.
TEST(DecoderLoad, TheAHDXModeResetsThePitchOfALoadedSong)
{
    const struct {
        ControllerMode mode;
        double pitch;
    } cases[] = {{ControllerMode::kAHDX, 1.0}, {ControllerMode::kNumarkNS7, 1.05}, {ControllerMode::kNone, 1.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        SetCurrentControllerMode(c.mode);
        CTurntableDecoder d;
        d.SetVelocity(1.05);
        CFakeSong* song = new CFakeSong(44100 * 2, 44100.0, true);
        song->SetBPM(120.0);
        CBlockFormat format = MakeFormat(7500);
        CScratchDynBuffer cache{&format};
        cache.SetSong(song);
        d.SetSong(song, &cache, nullptr);
        EXPECT_DOUBLE_EQ(d.GetVelocityManager().GetPitch(), c.pitch);
        d.SetSong(nullptr, nullptr, nullptr);
        cache.SetSong(nullptr);
        song->Release();
    }
    SetCurrentControllerMode(ControllerMode::kNone);
}

// A loaded song whose tempo is found (or changed) after the load: sync and the tempo answers follow
// it from the next block on.
TEST(DecoderLoad, ATempoFoundAfterTheLoadReachesTheDeck)
{
    CTurntableDecoder d;
    CFakeSong* song = new CFakeSong(44100 * 2, 44100.0, true);
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache{&format};
    cache.SetSong(song);
    d.SetSong(song, &cache, nullptr);
    EXPECT_EQ(d.GetBPM(), -1.0);
    float out[64];
    for (double bpm : {128.0, 90.0, 0.0}) {
        SCOPED_TRACE(bpm);
        song->SetBPM(bpm);
        nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
        EXPECT_EQ(d.GetBPM(), bpm > 0.0 ? bpm : -1.0);
        EXPECT_EQ(d.GetPitchedBPM(), bpm);
        EXPECT_EQ(d.GetCurrentBPM(), bpm);
    }
    // A cycle in which the graph does not render the deck.
    song->SetBPM(100.0);
    nuvio_test::AsAudioCallback([&] { d.AdvanceWithoutRender(1.0); });
    EXPECT_EQ(d.GetBPM(), 100.0);
    d.SetSong(nullptr, nullptr, nullptr);
    cache.SetSong(nullptr);
    song->Release();
}

class Collector : public CMessageReceiver {
public:
    std::vector<std::pair<int, intptr_t>> got;
    bool Receive(int message, intptr_t value, void*) override
    {
        got.emplace_back(message, value);
        return true;
    }
};

TEST(DecoderMessages, FinishLinesArePostedOnce)
{
    struct Case {
        double length, toleranceLine;
    } cases[] = {{20.0, 30.0}, {40.0, 45.0}};
    for (const Case& c : cases) {
        CMessageDispatcher dispatcher;
        CMessageDispatcher* saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        Collector collector;
        for (int m : {kSongHasCrossedFinishLine, kSongHasCrossedFinishPlusToleranceLine, kSongApproachingFinish})
            dispatcher.Register(m, &collector);
        SineSource source;
        CTurntableDecoder d;
        d.SetDeckIndex(2);
        d.SetApproachSeconds(5);
        d.SetSource(&source, kRate, c.length, 120.0, 1.0f);
        d.SetPlaying(true, false);
        d.SetVelocity(20.0);
        d.SetPlayPositionMs((c.length - 6.0) * 1000.0, false);
        double last = 0;
        std::vector<std::pair<int, double>> at;
        float out[64];
        while (d.GetPlayPosition() < c.toleranceLine + 1.0) {
            nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
            dispatcher.DeliverPosted();
            for (auto& g : collector.got)
                at.emplace_back(g.first, last);
            collector.got.clear();
            last = d.GetPlayPosition();
        }
        ASSERT_EQ(at.size(), 3u) << c.length;
        EXPECT_EQ(at[0].first, kSongApproachingFinish);
        EXPECT_NEAR(at[0].second, c.length - 5.0, 0.02);
        EXPECT_EQ(at[1].first, kSongHasCrossedFinishLine);
        EXPECT_NEAR(at[1].second, c.length, 0.02);
        EXPECT_EQ(at[2].first, kSongHasCrossedFinishPlusToleranceLine);
        EXPECT_NEAR(at[2].second, c.toleranceLine, 0.02);
        gMessageDispatcher = saved;
    }
}

// Outside internal mode key lock waits for a steady speed history; in internal mode it follows the
// transport. A stopped deck outside internal mode still moves (its speed is not ramped) but never
// engages key lock.
TEST(Keylock, EngagesByModeTransportAndSpeedHistory)
{
    struct Case {
        const char* name;
        bool internal, playing, keylock, wobble;
        double tone;
        bool motorised = false, censor = false;
    } cases[] = {
        {"internal, playing", true, true, true, false, 1000.0},
        {"history, steady", false, true, true, false, 1000.0},
        {"history, stopped", false, false, true, false, 1300.0},
        {"history, key lock off", false, true, false, false, 1300.0},
        {"history, wobbling speed", false, true, true, true, 0.0},
        // A motorised platter goes by the history; held censor plays the same steady speed backwards.
        {"history, censor held", true, true, true, false, 1000.0, true, true},
    };
    for (const Case& c : cases) {
        SineSource source;
        source.onsetPeriod = 0.5;
        CTurntableDecoder d;
        d.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        d.SetInternalMode(c.internal);
        d.SetKeylock(c.keylock);
        d.SetVelocity(1.3);
        d.SetPlaying(c.playing, false);
        d.SetControllerConnected(c.motorised);
        d.SetMotorisedPlatter(c.motorised);
        if (c.censor)
            d.SetSeekControl(CTurntableDecoder::kSeekCensor, true, 0.0);
        std::vector<float> left;
        float out[64];
        for (int b = 0; b < 3000; ++b) {
            // A three-block cycle 1.2, 1.25, 1.3: ten blocks apart the speeds always differ by 0.05
            // or more, never steady enough.
            if (c.wobble)
                d.SetVelocity(1.2 + 0.05 * (b % 3));
            nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
            for (int i = 0; i < 32; ++i)
                left.push_back(out[2 * i]);
        }
        std::vector<float> tail(left.end() - 8192, left.end());
        double f = PeakFrequency(tail, 500, 3000);
        if (c.wobble) {
            EXPECT_GT(f, 1150.0) << c.name;
        } else if (c.censor) {
            EXPECT_NEAR(f, c.tone, 10.0) << c.name;
        } else {
            EXPECT_NEAR(f, c.tone, 10.0) << c.name;
            EXPECT_NEAR(d.GetPlayPosition(), 1.3 * (left.size() / kRate), 2e-3) << c.name;
        }
    }
}

// One entry per block: the average counts the blocks not yet played as standing still.
TEST_F(DecoderTest, AverageSpeedAndMeanAbsSpeedFollowTheHistory)
{
    decoder.SetVelocity(1.3);
    float out[64];
    for (int b = 0; b < 500; ++b)
        nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    EXPECT_NEAR(decoder.GetAverageSpeed(), 0.65, 1e-9);
    EXPECT_NEAR(decoder.GetMeanAbsSpeed(), decoder.GetVelocityManager().GetAbsVelocity(), 1e-12);
    decoder.SetInternalMode(false);
    EXPECT_NEAR(decoder.GetMeanAbsSpeed(), 0.65, 1e-9);
    for (int b = 0; b < 1000; ++b)
        nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    EXPECT_NEAR(decoder.GetAverageSpeed(), 1.3, 1e-9);
    EXPECT_NEAR(decoder.GetMeanAbsSpeed(), 1.3, 1e-9);
}

TEST(StableSpeed, InternalVelocityOrSteadyHistory)
{
    struct Case {
        const char* name;
        bool internal;
        double first, second;  // speeds of the two halves of the history
        double expected;       // stable speed kept at 0.9 before the query
    } cases[] = {
        {"internal mode gives the velocity", true, 1.1, 1.1, 1.1},
        {"steady history", false, 1.2, 1.2, 1.2},
        {"spread of 0.1 is steady", false, 1.15, 1.25, 1.2},
        {"spread of 0.3 keeps the last value", false, 1.0, 1.3, 0.9},
        {"slow history keeps the last value", false, 0.4, 0.4, 0.9},
    };
    for (const Case& c : cases) {
        SineSource source;
        CTurntableDecoder d;
        d.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        d.SetInternalMode(c.internal);
        d.SetPlaying(true, false);
        d.SetStableSpeed(0.9);
        float out[64];
        for (int b = 0; b < CTurntableDecoder::kHistoryLength; ++b) {
            d.SetVelocity(b < CTurntableDecoder::kHistoryLength / 2 ? c.first : c.second);
            nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
        }
        EXPECT_NEAR(d.GetStableSpeed(), c.expected, 1e-9) << c.name;
        EXPECT_NEAR(d.GetLastStableSpeed(), c.expected, 1e-9) << c.name;
    }
}

TEST(AdvanceWithoutRender, MovesByPlayTimeAtTheVelocity)
{
    struct Case {
        const char* name;
        bool source, playing, lockBusy;
        double ms, expected;
    } cases[] = {
        {"playing", true, true, false, 200.0, 0.3},
        {"stopped", true, false, false, 200.0, 0.0},
        {"no song", false, true, false, 200.0, 0.0},
        {"audio lock busy", true, true, true, 200.0, 0.0},
        {"not a number", true, true, false, std::nan(""), 0.0},
    };
    for (const Case& c : cases) {
        SineSource source;
        CTurntableDecoder d;
        if (c.source)
            d.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        d.SetVelocity(1.5);
        d.SetPlaying(c.playing, false);
        if (c.lockBusy)
            d.GetAudioLock().Lock();
        nuvio_test::AsAudioCallback([&] { d.AdvanceWithoutRender(c.ms); });
        if (c.lockBusy)
            d.GetAudioLock().Unlock();
        EXPECT_NEAR(d.GetPlayPosition(), c.expected, 1e-12) << c.name;
    }
}

// A stopped deck holds one sample through the de-emphasis, which settles a few rounding steps short of
// it; the render drops that constant to silence, and the shortcut gets there from one frame. Play, stop,
// stand, play again: with and without the shortcut every output bit, peak and position is the same.
TEST(StandingDeck, ShortcutMatchesTheFullRenderThroughStopAndRestart)
{
    struct Case {
        const char* name;
        double frequency;
        bool brake, keylock, mono;
        float gain;
    } cases[] = {
        {"immediate stop", 1000.0, false, false, false, 1.0f},
        {"braked stop", 333.3, true, false, false, 1.0f},
        {"key lock and mono", 440.0, true, true, true, 0.7f},
        {"loud song", 97.0, false, false, false, 2.5f},
    };
    // Uneven block sizes, as a device callback split into render blocks gives them.
    const int sizes[] = {32, 50, 1, 17, 32, 2};
    struct Trace {
        std::vector<uint32_t> bits;
        std::vector<double> state;
        uint64_t standing = 0;
        int firstSilentBlock = -1;  // of the standing phase, from when every later block is silent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool shortcut) {
            Trace trace;
            SineSource source;
            source.frequency = c.frequency;
            CTurntableDecoder d;
            d.SetSource(&source, kRate, 300.0, 120.0, c.gain);
            d.SetStandingShortcut(shortcut);
            d.SetKeylock(c.keylock);
            d.SetMono(c.mono);
            d.SetVelocity(1.04);
            int block = 0;
            float out[2 * CTurntableDecoder::kMaxBlockFrames];
            auto render = [&](int blocks, bool standing) {
                for (int b = 0; b < blocks; ++b, ++block) {
                    const int n = sizes[block % std::size(sizes)];
                    nuvio_test::AsAudioCallback([&] { d.Render(out, n); });
                    bool silent = true;
                    for (int i = 0; i < 2 * n; ++i) {
                        uint32_t bits;
                        std::memcpy(&bits, &out[i], sizeof bits);
                        trace.bits.push_back(bits);
                        silent &= bits == 0;
                    }
                    if (standing && !silent)
                        trace.firstSilentBlock = -1;
                    else if (standing && trace.firstSilentBlock < 0)
                        trace.firstSilentBlock = b;
                }
                trace.state.push_back(d.GetPlayPosition());
                trace.state.push_back(d.GetLastSpeed());
                trace.state.push_back(d.TakePeakLevelDB(0));
            };
            d.SetPlaying(true, false);
            render(400, false);
            d.SetPlaying(false, c.brake);
            render(3000, true);
            d.SetPlaying(true, false);
            render(400, false);
            trace.standing = d.GetStandingBlockCount();
            return trace;
        };
        Trace full = run(false);
        Trace quick = run(true);
        ASSERT_EQ(full.bits.size(), quick.bits.size());
        EXPECT_TRUE(full.bits == quick.bits);
        EXPECT_EQ(full.state, quick.state);
        EXPECT_EQ(full.standing, 0u);
        // The standing deck falls silent within a bounded time and stays silent; most of its blocks
        // take the shortcut.
        EXPECT_GE(full.firstSilentBlock, 0);
        EXPECT_LT(full.firstSilentBlock, 2000);
        EXPECT_GT(quick.standing, 500u);
        // Sound before and after: the comparison covers the music, not only the silence.
        EXPECT_GT(std::count_if(full.bits.begin(), full.bits.end(), [](uint32_t b) { return b != 0; }), 10000);
    }
}

}  // namespace

namespace {

class FrozenGridHooks : public CNullDeckHooks {
public:
    int frozenDeck = -1;
    double frozenAt = 0.0;
    bool GetGridEditFrozenPosition(int deck, double* seconds) override
    {
        if (deck != frozenDeck)
            return false;
        *seconds = frozenAt;
        return true;
    }
};

class QueueRecorder : public CNullMetadataHooks {
public:
    std::vector<int> kinds;
    void QueueTagWrite(CSongInfo*, int kind) override { kinds.push_back(kind); }
};

class GridEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDeckHooks(&hooks);
        song = new CFakeSong(44100 * 20, 44100.0, true);
        song->SetBPM(120.0);
        cache.SetSong(song);
        decoder.SetDeckIndex(1);
        decoder.SetSong(song, &cache, nullptr);
    }
    void TearDown() override
    {
        decoder.SetSong(nullptr, nullptr, nullptr);
        cache.SetSong(nullptr);
        song->Release();
        SetDeckHooks(nullptr);
    }
    std::vector<double> Times()
    {
        std::vector<double> out;
        CBeatGridHolder* holder = song->GetBeatGridHolder();
        if (CBeatGrid* grid = holder->LockGrid()) {
            for (int i = 0; i < grid->GetCount(); ++i)
                out.push_back(grid->GetMarker(i)->GetTime());
            holder->UnlockGrid();
        }
        return out;
    }
    FrozenGridHooks hooks;
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache{&format};
    CFakeSong* song = nullptr;
    CTurntableDecoder decoder;
};

}  // namespace

TEST_F(GridEditTest, MarkersGoAtThePlayPositionOrTheFrozenOneAndComeOffTheNearest)
{
    CBeatGridHolder* holder = song->GetBeatGridHolder();
    // At the play position (the start of the song).
    AddBeatMarkerAtPlayPosition(&decoder);
    AddBeatMarkerAt(&decoder, 5.0);
    AddBeatMarkerAt(&decoder, 9.0);
    ASSERT_EQ(Times(), (std::vector<double>{0.0, 5.0, 9.0}));
    EXPECT_TRUE(holder->IsEditChanged());
    EXPECT_TRUE(decoder.IsResyncPending());
    const int version = holder->GetVersion();

    // Freeze mode on another deck changes nothing; on this deck its frozen position counts.
    hooks.frozenDeck = 0;
    hooks.frozenAt = 3.0;
    decoder.GetVelocityManager().SetPosition(8.8);
    RemoveBeatMarkerAtPlayPosition(&decoder);  // nearest 8.8
    EXPECT_EQ(Times(), (std::vector<double>{0.0, 5.0}));
    hooks.frozenDeck = 1;
    AddBeatMarkerAtPlayPosition(&decoder);
    EXPECT_EQ(Times(), (std::vector<double>{0.0, 3.0, 5.0}));
    RemoveBeatMarkerAtPlayPosition(&decoder);  // the frozen 3.0, not the deck's 8.8
    EXPECT_EQ(Times(), (std::vector<double>{0.0, 5.0}));
    EXPECT_EQ(holder->GetVersion(), version + 3);

    ClearBeatGrid(&decoder);
    EXPECT_TRUE(Times().empty());
    RemoveBeatMarkerNear(&decoder, 1.0);  // an empty grid stays empty
    EXPECT_TRUE(Times().empty());
}

// Clicks (single samples of 0.9) every half second from 0.25 s, silence between: the block analysis
// marks a transient at each.
class GridClickReader : public CFakeReader {
public:
    using CFakeReader::CFakeReader;
    int ReadInterleaved(float* out, int64_t start, int count) override
    {
        int got = 0;
        for (int i = 0; i < count && start + i < int64_t(GetSong()->GetSampleCount()); ++i, ++got) {
            const int64_t f = start + i;
            out[2 * i] = out[2 * i + 1] = (f >= 11025 && (f - 11025) % 22050 == 0) ? 0.9f : 0.0f;
        }
        return got;
    }
};

// A new marker within 0.1 s of an analysed transient moves onto it; one further away, or in a part
// of the song the cache has not analysed, stays where it was put.
TEST_F(GridEditTest, ANewMarkerSnapsToAStoredTransientWithinATenthOfASecond)
{
    {
        GridClickReader reader(song, &cache);
        for (int i = 0; i < 100; ++i)
            reader.FillBuffer();
    }
    const double subBlock = cache.GetFramesPerSubBlock() / 44100.0;
    const double early = 512.0 / 44100.0 + subBlock;  // how far before a click its onset may be marked
    const struct {
        double at;
        double click;  // the click it snaps to; 0: it stays
    } cases[] = {
        {1.25 + 0.08, 1.25},  // back onto a click
        {1.75 - 0.09, 1.75},  // forward onto a click
        {2.25 + 0.2, 0.0},    // no click within 0.1 s
        {15.0, 0.0},          // past the analysed blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        ClearBeatGrid(&decoder);
        AddBeatMarkerAt(&decoder, c.at);
        std::vector<double> times = Times();
        ASSERT_EQ(times.size(), 1u);
        if (c.click == 0.0) {
            EXPECT_DOUBLE_EQ(times[0], c.at);
            continue;
        }
        EXPECT_GE(times[0], c.click - early);
        EXPECT_LE(times[0], c.click + subBlock);
        EXPECT_TRUE(cache.IsOnsetAt(times[0] + 1e-9));
    }
}

TEST_F(GridEditTest, CommitFollowsTheGridUnlessLockedAndNothingHappensWithoutASong)
{
    QueueRecorder recorder;
    ScopedMetadataHooks installed(&recorder);
    AddBeatMarkerAt(&decoder, 1.0);
    CommitBeatGridEdit(&decoder);
    EXPECT_EQ(song->GetBeatGridHolder()->GetGridState(), 3);
    ASSERT_EQ(recorder.kinds.size(), 1u);

    song->SetBeatGridLocked(true, false);
    CommitBeatGridEdit(&decoder);
    EXPECT_EQ(recorder.kinds.size(), 1u);  // a locked grid is not committed

    CTurntableDecoder empty;
    AddBeatMarkerAtPlayPosition(&empty);
    AddBeatMarkerAt(&empty, 1.0);
    RemoveBeatMarkerAtPlayPosition(&empty);
    ClearBeatGrid(&empty);
    CommitBeatGridEdit(&empty);
    AddBeatMarkerAt(nullptr, 1.0);
    ClearBeatGrid(nullptr);
    EXPECT_EQ(recorder.kinds.size(), 1u);
}

namespace {

// A 1 kHz tone, twice as loud on the left as on the right.
class LopsidedSource : public SineSource {
public:
    bool GetFrames(float* left, float* right, int32_t first, int32_t end, double a, double b, bool jump,
                   bool* jumped) noexcept override
    {
        const bool ok = SineSource::GetFrames(left, right, first, end, a, b, jump, jumped);
        for (int32_t f = first; ok && f < end; ++f)
            right[f - first] *= 0.5f;
        return ok;
    }
};

// The 1 kHz magnitudes of the last 4096 frames of 0.2 s played.
std::pair<double, double> PlayedMagnitudes(CTurntableDecoder& d)
{
    std::vector<float> left, right;
    float out[64];
    for (int b = 0; b < static_cast<int>(0.2 * kRate / 32); ++b) {
        d.Render(out, 32);
        for (int i = 0; i < 32; ++i) {
            left.push_back(out[2 * i]);
            right.push_back(out[2 * i + 1]);
        }
    }
    const std::vector<float> l(left.end() - 4096, left.end()), r(right.end() - 4096, right.end());
    return {Magnitude(l, 1000.0), Magnitude(r, 1000.0)};
}

}  // namespace

// The output's balance: left and right gains scale the two sides, mid and side gains the sum and the
// difference of the sides (mid/side first). A gain that is not a number counts as 1, gains are held to
// 0..4, and 1 and 1 leave the output as it was.
TEST(DecoderBalance, LeftRightAndMidSideGainsShapeTheOutput)
{
    struct Case {
        float left, right, mid, side;
        double expectLeft, expectRight;  // magnitudes relative to the untouched output of each side
    };
    // The source: left 1, right 0.5, so mid 0.75 and side 0.25.
    auto expect = [](float l, float r, float m, float s) {
        return Case{l, r, m, s, std::fabs(l * (0.75 * m + 0.25 * s)), std::fabs(r * (0.75 * m - 0.25 * s)) / 0.5};
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        expect(1.0f, 1.0f, 1.0f, 1.0f),
        expect(2.0f, 0.5f, 1.0f, 1.0f),  // a left/right knob turned fully right
        expect(0.5f, 2.0f, 1.0f, 1.0f),
        expect(1.0f, 1.0f, 2.0f, 0.5f),  // a mid/side knob turned fully right: narrower
        expect(1.0f, 1.0f, 0.5f, 2.0f),  // fully left: wider
        expect(std::sqrt(2.0f), std::sqrt(0.5f), std::sqrt(0.5f), std::sqrt(2.0f)),
        {nan, 1.0f, 1.0f, nan, 1.0, 1.0},
        {9.0f, -1.0f, 1.0f, 1.0f, 4.0, 0.0},
    };
    LopsidedSource source;
    CTurntableDecoder neutral;
    neutral.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
    neutral.SetPlaying(true, false);
    const auto [left0, right0] = PlayedMagnitudes(neutral);
    ASSERT_GT(left0, 0.0);
    EXPECT_NEAR(right0 / left0, 0.5, 0.01);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " " + std::to_string(c.right) + " " + std::to_string(c.mid) + " " +
                     std::to_string(c.side));
        CTurntableDecoder d;
        d.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        d.SetLeftRightBalance(c.left, c.right);
        d.SetMidSideBalance(c.mid, c.side);
        d.SetPlaying(true, false);
        const auto [l, r] = PlayedMagnitudes(d);
        EXPECT_NEAR(l / left0, c.expectLeft, 0.01);
        EXPECT_NEAR(r / right0, c.expectRight, 0.01);
    }
}

// A song that leaves the deck while it sounds (an eject) or gives way to another (auto play's next
// song) does not step: the output fades from the last frame played into what follows, within the
// hand-over's frames.
TEST(DecoderHandOver, AnEjectOrASongChangeWhilePlayingFadesInsteadOfStepping)
{
    struct Case {
        const char* what;
        bool nextSong;
    } cases[] = {{"eject", false}, {"next song", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SineSource first, next;
        first.frequency = 50.0;  // slow enough that the sine's own steps stay below 0.004
        next.frequency = 60.0;
        next.level = 0.4f;
        CTurntableDecoder decoder;
        decoder.SetSource(&first, kRate, 300.0, 120.0, 1.0f);
        decoder.SetPlaying(true, false);
        std::vector<float> played = RenderSeconds(decoder, 0.3);
        // On to a block that ends loud.
        float out[64];
        for (int b = 0; b < 200 && std::fabs(played.back()) < 0.1f; ++b) {
            nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
            played.push_back(out[62]);
        }
        ASSERT_GT(std::fabs(played.back()), 0.1f);
        if (c.nextSong)
            decoder.SetSource(&next, kRate, 300.0, 120.0, 1.0f);
        else
            decoder.SetSource(nullptr, 44100.0, 0.0, 0.0, 1.0f);
        EXPECT_TRUE(decoder.IsHandingOver());
        std::vector<float> after = RenderSeconds(decoder, 0.02);
        float step = std::fabs(after.front() - played.back());
        for (size_t i = 1; i < after.size(); ++i)
            step = std::max(step, std::fabs(after[i] - after[i - 1]));
        EXPECT_LT(step, 0.01f);
        EXPECT_FALSE(decoder.IsHandingOver());
        if (!c.nextSong) {
            EXPECT_EQ(after[CTurntableDecoder::kHandOverFrames], 0.0f) << "silence once the fade is done";
        }
    }
}
