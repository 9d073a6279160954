// The slicer with a beat grid handed to it directly (120 BPM from 0 s: a beat is 0.5 s, an
// 8-beat window 4 s, a slice 0.5 s, a sub-step 0.5 / 24 s), driven block by block as the render
// drives it: the position advances by a block, the slicer may replace it, and the next block
// continues from what it returned.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "deck/slicer.h"
#include "deck/turntable_decoder.h"
#include "tests/deck/decoder_test_support.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/beat_grid.h"
#include "tests/support/audio_callback.h"

namespace {

constexpr double kBeat = 0.5;
constexpr double kSlice = 0.5;
constexpr double kSub = kSlice / 24.0;

class GridSource : public CSlicerSource {
public:
    CBeatGrid* AcquireGrid(bool* locked) noexcept override
    {
        *locked = false;
        return hasGrid ? &grid : nullptr;
    }
    bool FindOnsetNear(double maxSeconds, double seconds, double* result) noexcept override
    {
        for (double onset : onsets)
            if (std::fabs(onset - seconds) <= maxSeconds) {
                *result = onset;
                return true;
            }
        return false;
    }
    CBeatGrid grid{0.001, 120.0};
    bool hasGrid = true;
    std::vector<double> onsets;
};

class SlicerTest : public ::testing::Test {
protected:
    // Enables the slicer and builds its window at `position`.
    void Start(double position, int windowBeats = 8)
    {
        slicer.SetWindowBeats(windowBeats);
        slicer.SetEnabled(true);
        pos = position;
        Block(0.0);
        ASSERT_TRUE(slicer.IsActive());
    }
    // One block of `seconds`. Returns: whether the slicer moved the position.
    bool Block(double seconds)
    {
        pos += seconds;
        bool changed = false;
        slicer.Process(&pos, &centre, &changed);
        return changed;
    }
    // Advances in blocks of a quarter sub-step until the song (linear) position reaches `linear`.
    void RunTo(double linear)
    {
        while (slicer.GetLinearPosition() + kSub / 4 <= linear + 1e-9)
            Block(kSub / 4);
    }

    GridSource source;
    CSlicer slicer{&source, 0, 0};
    double pos = 0.0, centre = 0.0;
};

TEST_F(SlicerTest, WindowAlignsToWholeBeatsAroundThePosition)
{
    struct Case {
        int beats;
        double atBeat, startBeat, endBeat;
    } cases[] = {
        {8, 13.2, 8, 16},  {4, 5.9, 4, 8}, {2, 7.5, 6, 8},       {3, 4.2, 4, 7},
        {16, 13.2, 8, 24}, {8, 0.0, 0, 8}, {64, 100.0, 96, 160}, {1, 7.5, 6, 8},  // 1 is clamped to 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beats << " beats at beat " << c.atBeat);
        GridSource src;
        CSlicer s(&src, 0, 0);
        s.SetWindowBeats(c.beats);
        s.SetEnabled(true);
        double p = c.atBeat * kBeat, centre = 0.0;
        bool changed = true;
        s.Process(&p, &centre, &changed);
        EXPECT_FALSE(changed);
        EXPECT_DOUBLE_EQ(p, c.atBeat * kBeat);
        EXPECT_DOUBLE_EQ(s.GetWindowStartBeat(), c.startBeat);
        EXPECT_DOUBLE_EQ(s.GetWindowEndBeat(), c.endBeat);
        EXPECT_NEAR(s.GetWindowStart(), c.startBeat * kBeat, 1e-9);
        EXPECT_NEAR(s.GetWindowEnd(), c.endBeat * kBeat, 1e-9);
    }
}

TEST_F(SlicerTest, WithoutAGridItWaitsAndPassesThePositionThrough)
{
    source.hasGrid = false;
    slicer.SetEnabled(true);
    slicer.TriggerSlice(5);
    pos = 1.0 + 0.2 * kSub;  // a quantisation point: a pad would play here with a grid
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Block(kSub / 4));
    EXPECT_EQ(slicer.GetState(), CSlicer::kRebuild);
    EXPECT_FALSE(slicer.IsActive());

    source.hasGrid = true;  // the grid arrives: the next block builds the window
    Block(0.0);
    EXPECT_TRUE(slicer.IsActive());

    // Disconnecting the controller switches the slicer off; positions pass through again.
    slicer.Receive(kDisconnectedMode, 0, nullptr);
    EXPECT_FALSE(slicer.IsEnabled());
    slicer.TriggerSlice(2);
    const double before = pos;
    EXPECT_FALSE(Block(kSub / 4));
    EXPECT_DOUBLE_EQ(pos, before + kSub / 4);
}

TEST_F(SlicerTest, APadPlaysAtTheNextQuantisationPointFromItsSliceStart)
{
    // Quantisation 12 sub-steps: points every half slice (0.25 s). A press lands on a point when
    // the song is less than half a sub-step past it.
    Start(1.0 + 0.05 * kSub);
    slicer.TriggerSlice(5);
    slicer.TriggerSlice(-1);
    EXPECT_TRUE(Block(kSub / 4));  // the song is 0.3 sub-steps past the point at 1.0 s
    EXPECT_NEAR(pos, 5 * kSlice + 0.3 * kSub, 1e-9);
    EXPECT_EQ(slicer.GetPlayingSlice(), 5);
    EXPECT_NEAR(slicer.GetSliceStart(), 5 * kSlice, 1e-9);

    // A press in the middle of a quantisation step waits for the next point.
    RunTo(2.0 + 3 * kSub);
    const double linearAtPress = slicer.GetLinearPosition();
    slicer.TriggerSlice(1);
    slicer.TriggerSlice(-1);
    while (!Block(kSub / 4))
        ASSERT_LT(slicer.GetLinearPosition(), 2.5) << "pressed at " << linearAtPress;
    EXPECT_GE(slicer.GetLinearPosition(), 2.25);
    EXPECT_LT(slicer.GetLinearPosition(), 2.25 + kSub / 2);
    EXPECT_NEAR(pos, 1 * kSlice + (slicer.GetLinearPosition() - 2.25), 1e-9);
}

TEST_F(SlicerTest, AfterTheTriggeredSliceEndsPlaybackReturnsToTheSong)
{
    Start(0.95);
    slicer.TriggerSlice(5);
    slicer.TriggerSlice(-1);
    RunTo(1.0 + kSub / 4);
    ASSERT_NEAR(pos, 2.5, kSub);
    // The slice plays to its end (the song meanwhile runs from 1.0 to 1.5 s), then playback
    // follows the song again.
    double lastOutput = pos;
    while (pos < 2.99) {
        ASSERT_FALSE(Block(kSub / 4));
        ASSERT_GT(pos, lastOutput);
        lastOutput = pos;
    }
    while (!Block(kSub / 4))
        ASSERT_LT(pos, 3.0 + kSub);
    EXPECT_NEAR(pos, slicer.GetLinearPosition(), 1e-9);
    EXPECT_NEAR(pos, 1.5, kSub);
    for (int i = 0; i < 200; ++i)
        ASSERT_FALSE(Block(kSub / 4)) << "at " << pos;
}

// A pad pressed late in the song's slice plays on past the song's next slice only while the played
// slice is less than half through; past its middle playback returns to the song at once.
TEST_F(SlicerTest, TheSongsNextSliceEndsAPlayedSliceOnlyPastItsMiddle)
{
    struct Case {
        double pressAt;     // song position of the quantisation point the pad plays at
        double returnsAt;   // song position where playback follows the song again
        double playedUpTo;  // where the played slice got to
    } cases[] = {
        {1.125, 1.5, 2.875},  // three quarters into slice 5 when the song reaches its slice 3
        {1.375, 1.875, 3.0},  // a quarter into it then: slice 5 plays to its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressAt);
        GridSource src;
        CSlicer s(&src, 0, 0);
        s.SetEnabled(true);
        s.SetQuantiseSteps(6);  // points every quarter slice, from the window's start on
        double p = 0.0, centre = 0.0;
        bool changed = false;
        while (p < c.pressAt - kSub) {
            p += kSub / 4;
            s.Process(&p, &centre, &changed);
        }
        s.TriggerSlice(5);
        s.TriggerSlice(-1);
        double played = 0.0;
        for (int jumps = 0; jumps < 2;) {
            const double before = p;
            p += kSub / 4;
            s.Process(&p, &centre, &changed);
            if (!changed)
                continue;
            ++jumps;
            if (jumps == 1) {
                ASSERT_NEAR(p, 5 * kSlice + (s.GetLinearPosition() - c.pressAt), 1e-9);
            } else {
                played = before;
                EXPECT_NEAR(p, c.returnsAt, kSub / 2);
                EXPECT_NEAR(p, s.GetLinearPosition(), 1e-9);
            }
            ASSERT_LT(s.GetLinearPosition(), 2.0);
        }
        EXPECT_NEAR(played, c.playedUpTo, kSub / 2);
    }
}

// With follow, the song goes on from the slice the pad played: no return to where it was.
TEST_F(SlicerTest, WithFollowTheSongGoesOnFromThePlayedSlice)
{
    slicer.SetFollow(true);
    Start(0.95);
    slicer.TriggerSlice(5);
    slicer.TriggerSlice(-1);
    while (!Block(kSub / 4))
        ASSERT_LT(pos, 1.0 + kSub);
    EXPECT_NEAR(pos, 2.5, kSub);
    EXPECT_NEAR(slicer.GetLinearPosition(), pos, 1e-9);
    // Past the slice's end and on into the next window without a jump.
    for (double last = pos; pos < 4.5; last = pos) {
        ASSERT_FALSE(Block(kSub / 4)) << "at " << pos;
        ASSERT_GT(pos, last);
    }
    EXPECT_NEAR(slicer.GetWindowStart(), 4.0, 1e-9);
}

TEST_F(SlicerTest, AHeldPadRepeatsItsSliceAtEveryQuantisationPoint)
{
    struct Case {
        int steps;
    } cases[] = {{3}, {6}, {12}, {24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << " sub-steps");
        GridSource src;
        CSlicer s(&src, 0, 0);
        s.SetEnabled(true);
        s.SetQuantiseSteps(c.steps);
        double p = 0.0, centre = 0.0;
        bool changed = false;
        s.Process(&p, &centre, &changed);
        s.TriggerSlice(3);
        int jumps = 0;
        // One window of song: 8 x 24 sub-steps; the pad restarts slice 3 at each point.
        for (int i = 0; i < 8 * 24 * 4; ++i) {
            p += kSub / 4;
            s.Process(&p, &centre, &changed);
            if (changed) {
                ++jumps;
                EXPECT_NEAR(std::fmod(s.GetLinearPosition(), c.steps * kSub), 0.0, kSub / 2 + 1e-9);
            }
            ASSERT_GE(p, 3 * kSlice - 1e-9);
            ASSERT_LT(p, 3 * kSlice + c.steps * kSub + kSub);
        }
        EXPECT_EQ(jumps, 8 * 24 / c.steps);
        s.TriggerSlice(-1);
    }
}

TEST_F(SlicerTest, QuantisationChangesAtASubStepMatchingTheLargerValue)
{
    Start(0.0);
    RunTo(5 * kSub);
    slicer.SetQuantiseSteps(24);
    EXPECT_EQ(slicer.GetQuantiseSteps(), 24);
    // Sub-step 12 is no multiple of 24, so 12 still rules there.
    slicer.TriggerSlice(6);
    slicer.TriggerSlice(-1);
    RunTo(12 * kSub + kSub / 4);
    EXPECT_NEAR(pos, 6 * kSlice + kSub / 4, 1e-9);
    // From sub-step 24 on, points are 24 apart: a press at 25 waits past 36 until 48.
    RunTo(3.0);              // let the slice end and playback return to the song
    RunTo(25 * kSub + 4.0);  // the window moved on to 4..8 s
    ASSERT_NEAR(slicer.GetWindowStart(), 4.0, 1e-9);
    slicer.TriggerSlice(7);
    slicer.TriggerSlice(-1);
    while (!Block(kSub / 4))
        ASSERT_LT(slicer.GetLinearPosition(), 4.0 + 49 * kSub);
    EXPECT_NEAR(slicer.GetLinearPosition(), 4.0 + 48 * kSub, kSub / 2);
    EXPECT_NEAR(pos, 4.0 + 7 * kSlice, kSub / 2);
}

TEST_F(SlicerTest, TriggersSnapToAnOnsetWithinASixteenthBeat)
{
    struct Case {
        double onset;
        double expectedStart;
    } cases[] = {
        {2.52, 2.52},  // 0.02 s: within 1/16 beat (0.03125 s)
        {2.48, 2.48},
        {2.55, 2.5},  // too far: the grid's slice start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onset);
        GridSource src;
        src.onsets = {c.onset};
        CSlicer s(&src, 0, 0);
        s.SetEnabled(true);
        double p = 1.0 - kSub / 4, centre = 0.0;
        bool changed = false;
        s.Process(&p, &centre, &changed);
        s.TriggerSlice(5);
        p += kSub / 4;
        s.Process(&p, &centre, &changed);
        ASSERT_TRUE(changed);
        EXPECT_NEAR(p, c.expectedStart, 1e-9);
        // The remap counts the played slice from the snapped start.
        EXPECT_EQ(s.GetPlayingSlice(), 5);
    }
}

TEST_F(SlicerTest, LoopedStaysInTheWindowUnloopedMovesOn)
{
    slicer.SetLooped(true);
    Start(1.0);
    for (int i = 0; i < 2000; ++i) {
        Block(0.01);
        ASSERT_GE(pos, 0.0);
        ASSERT_LE(pos, 4.0 + 0.01);
        ASSERT_NEAR(centre, 2.0, 1e-9);  // the waveform holds the window still
    }
    EXPECT_NEAR(slicer.GetWindowStart(), 0.0, 1e-9);

    slicer.SetLooped(false);
    pos = slicer.GetLinearPosition();
    RunTo(3.74);
    EXPECT_NEAR(slicer.GetWindowStart(), 0.0, 1e-9);
    EXPECT_NEAR(centre, 2.0 + 4.0 * (slicer.GetLinearPosition() - 3.5) / kSlice, 1e-6);  // gliding on
    RunTo(4.2);
    EXPECT_NEAR(slicer.GetWindowStart(), 4.0, 1e-9);
    EXPECT_NEAR(pos, slicer.GetLinearPosition(), 1e-9);

    // A held pad keeps the window: the song position wraps inside it instead.
    slicer.TriggerSlice(0);
    RunTo(7.9);
    for (int i = 0; i < 100; ++i) {
        Block(0.01);
        ASSERT_NEAR(slicer.GetWindowStart(), 4.0, 1e-9);
        ASSERT_LE(slicer.GetLinearPosition(), 8.0 + 1e-9);
    }
}

TEST_F(SlicerTest, TheDisplayHoldsTheWindowAndGlidesOnDuringItsLastSlice)
{
    Start(1.0);  // window 0 .. 4 s
    EXPECT_NEAR(centre, 2.0, 1e-9);
    RunTo(3.4);
    EXPECT_NEAR(centre, 2.0, 1e-9);
    // In the last slice (3.5 .. 4 s) the centre moves on by a whole window over one slice.
    RunTo(3.75);
    EXPECT_NEAR(centre, 2.0 + 4.0 * (slicer.GetLinearPosition() - 3.5) / kSlice, 1e-9);
    EXPECT_GT(centre, 3.9);
    // Looped, the window stays where it is.
    slicer.SetLooped(true);
    Block(kSub / 4);
    EXPECT_NEAR(centre, 2.0, 1e-9);
}

TEST_F(SlicerTest, ResyncAndResetRebuildTheWindowAtTheNewPosition)
{
    Start(1.0);
    pos = 21.3;  // a seek: the controls resync
    slicer.Resync();
    EXPECT_FALSE(Block(0.0));
    EXPECT_NEAR(slicer.GetWindowStart(), 20.0, 1e-9);
    pos = 9.1;
    slicer.Receive(kResetSlicer, 0, nullptr);
    EXPECT_FALSE(Block(0.0));
    EXPECT_NEAR(slicer.GetWindowStart(), 8.0, 1e-9);
    EXPECT_NEAR(slicer.GetLinearPosition(), 9.1, 1e-9);
}

}  // namespace

// Through the player's render: the grid comes from the player's beat-grid holder while the
// beat-grid mode is on, and a pad press moves the played position.

namespace {

TEST(SlicerRenderTest, APadMovesTheRenderedPositionOnlyWithTheGridModeOn)
{
    constexpr double kRate = 44100.0;
    SineSource source;
    CTurntableDecoder decoder;
    decoder.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
    decoder.GetVelocityManager().GetBeatGridHolder()->ReplaceGrid(new CBeatGrid(0.001, 120.0));
    decoder.SetPlayPositionMs(900.0, false);
    decoder.SetPlaying(true, false);
    decoder.GetSlicer().SetEnabled(true);
    float out[64];
    auto renderTo = [&](double seconds) {
        while (decoder.GetPlayPosition() < seconds)
            nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    };

    // The mode is off, as in the product: the slicer waits and the song plays straight on.
    decoder.GetSlicer().TriggerSlice(5);
    renderTo(1.1);
    EXPECT_FALSE(decoder.GetSlicer().IsActive());
    EXPECT_LT(decoder.GetPlayPosition(), 1.2);

    SetBeatGridModeEnabled(true);
    decoder.SetPlayPositionMs(1400.0, false);  // a seek rebuilds the window around 1.4 s
    decoder.GetSlicer().TriggerSlice(-1);
    nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    EXPECT_TRUE(decoder.GetSlicer().IsActive());
    decoder.GetSlicer().TriggerSlice(6);
    decoder.GetSlicer().TriggerSlice(-1);
    renderTo(1.49);
    for (int i = 0; i < 100 && decoder.GetPlayPosition() < 2.0; ++i)
        nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    SetBeatGridModeEnabled(false);
    // The next point (1.5 s) played slice 6 (3.0 s) at once.
    EXPECT_GT(decoder.GetPlayPosition(), 3.0);
    EXPECT_LT(decoder.GetPlayPosition(), 3.0 + 0.02);
    EXPECT_EQ(decoder.GetSlicer().GetPlayingSlice(), 6);
}

}  // namespace
