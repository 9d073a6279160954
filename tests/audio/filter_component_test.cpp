// The channel filter: knob positions on the cutoff tables, measured responses, the dead zone and its
// crossfades, the centre crossing, the relative encoder and the on/off buttons.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/filter_component.h"
#include "tests/effects/response.h"

namespace {

// Entry i of a 128-step table spaced evenly in log frequency: i = 0 gives `from`, i = 127 gives
// `to`, and neighbouring entries differ by a constant ratio.
double TableEntry(double from, double to, int i)
{
    return std::pow(10.0, std::log10(from) + i / 127.0 * (std::log10(to) - std::log10(from)));
}

// Interleaved stereo with the same signal on both channels. `offset` counts frames, so a caller
// that passes the frames already made gets a sine that runs on without a jump at the block edge.
std::vector<float> Sine(int frames, double hz, float level, int offset = 0)
{
    std::vector<float> block(2 * frames);
    for (int i = 0; i < frames; ++i)
        block[2 * i] = block[2 * i + 1] =
            level * static_cast<float>(std::sin(2 * M_PI * hz * (i + offset) / kTestRate));
    return block;
}

// Switching only progresses while blocks are processed, so tests call this to let a fade run.
// Whole blocks are always fed: a count that is not a multiple of `blockFrames` is rounded up.
void Feed(CFilterComponent& node, int frames, int blockFrames = 500)
{
    for (int done = 0; done < frames; done += blockFrames) {
        std::vector<float> block = Sine(blockFrames, 300, 0.2f, done);
        node.ProcessBuffer(block.data(), blockFrames);
    }
}

}  // namespace

// Each half of the knob spans one table, and the index is truncated: 0.25 x 2 x 127 = 63.5 gives
// entry 63 of the low-pass table, and (0.95 - 0.5) x 2 x 127 = 114.3 gives entry 114 of the
// high-pass table. The mix is the distance from the centre divided by 0.05, at most 1, so 0.47 and
// 0.53 both give 0.6.
TEST(DJFilterSetTest, KnobPositionsLandOnTheTableCutoffs)
{
    struct Case {
        float knob;
        bool highPass;     // which set the knob moves
        double frequency;  // of that set
        float q;
        float lowMix, highMix;
    } cases[] = {
        {0.0f, false, 80.0, 0.4f, 1.0f, 0.0f},
        {0.02f, false, TableEntry(80, 17000, 5), 0.0f, 1.0f, 0.0f},  // q from the resonance ramp
        {0.25f, false, TableEntry(80, 17000, 63), 1.38f, 1.0f, 0.0f},
        {0.47f, false, TableEntry(80, 17000, 119), 1.38f, 0.6f, 0.0f},
        {0.5f, true, 60.0, 1.38f, 0.0f, 0.0f},
        {0.53f, true, TableEntry(60, 17000, 7), 1.38f, 0.0f, 0.6f},
        {0.95f, true, TableEntry(60, 17000, 114), 1.38f, 0.0f, 1.0f},
        {125.0f / 254.0f + 0.5f, true, TableEntry(60, 17000, 125), 0.4f, 0.0f, 1.0f},
        {1.0f, true, 17000.0, 0.4f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        CDJFilterSet set;
        set.SetPosition(c.knob);
        filter_spec low = set.GetLowPassSpec();
        filter_spec high = set.GetHighPassSpec();
        const filter_spec& moved = c.highPass ? high : low;
        EXPECT_NEAR(moved.frequency, c.frequency, c.frequency * 1e-6);
        // A q of 0 in the table is a marker, not an expected value: the resonance is then looked
        // up from the cutoff that was actually set.
        float q = c.q != 0.0f ? c.q : CDJFilterSet::LowPassResonance(moved.frequency);
        EXPECT_NEAR(moved.q, q, 1e-6);
        EXPECT_NEAR(low.mix, c.lowMix, 1e-5);
        EXPECT_NEAR(high.mix, c.highMix, 1e-5);
        EXPECT_EQ(set.GetPosition(), c.knob);
    }
    EXPECT_NEAR(TableEntry(80, 17000, 63), 1142, 1);
    EXPECT_NEAR(TableEntry(60, 17000, 114), 9537, 1);
    EXPECT_GT(TableEntry(60, 17000, 125), 15000);
    // 100 Hz lies halfway up the resonance ramp from 0.4 to 1.38, which gives 0.89.
    EXPECT_FLOAT_EQ(CDJFilterSet::LowPassResonance(100), 0.4f + 0.98f * 0.5f);

    // Outside 0..1 nothing changes.
    CDJFilterSet set;
    set.SetPosition(0.25f);
    set.SetPosition(-0.1f);
    set.SetPosition(1.5f);
    // NaN fails every comparison, so a range check that only rejects values below 0 or above 1
    // would let it through.
    set.SetPosition(NAN);
    EXPECT_EQ(set.GetPosition(), 0.25f);
}

// The knob positions are all far enough from the centre for a mix of 1, so no dry signal blurs the
// measurement.
TEST(FilterComponentTest, MeasuredResponseMatchesTwoCascadedStagesAtTheKnobCutoff)
{
    struct Case {
        float knob;
        bool highPass;
        double cutoff;
        float q;
        double hz;
    } cases[] = {
        {0.25f, false, TableEntry(80, 17000, 63), 1.38f, 500},   {0.25f, false, TableEntry(80, 17000, 63), 1.38f, 1142},
        {0.25f, false, TableEntry(80, 17000, 63), 1.38f, 3000},  {0.0f, false, 80.0, 0.4f, 200},
        {0.95f, true, TableEntry(60, 17000, 114), 1.38f, 3000},  {0.95f, true, TableEntry(60, 17000, 114), 1.38f, 9537},
        {0.95f, true, TableEntry(60, 17000, 114), 1.38f, 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        CFilterComponent node;
        node.HandleKnob(c.knob);
        double measured = MeasureGainDb([&](float* b, int n) { node.ProcessBuffer(b, n); }, c.hz);
        EXPECT_TRUE(node.IsOn());
        double stage = std::abs(BiquadResponse(CookbookFilter(c.highPass, c.cutoff, c.q), c.hz));
        // Two equal stages in series multiply their gains, hence the squared magnitude, which is
        // twice the decibels of one stage.
        EXPECT_NEAR(measured, ToDb(stage * stage), 0.02);
    }
}

TEST(FilterComponentTest, DeadZoneSwitchesOutAndLeavingItSwitchesIn)
{
    CFilterComponent node;
    node.HandleKnob(0.3f);
    Feed(node, 1500);
    // The two checks bracket the fade-in: it is unfinished after 1500 frames and complete by 2000.
    // Other tests here feed 2000 or more to be sure a switch has settled.
    EXPECT_FALSE(node.IsOn());  // still fading in
    Feed(node, 500);
    EXPECT_TRUE(node.IsOn());
    EXPECT_EQ(node.GetActiveOutput(), 1);

    node.HandleKnob(0.5f);
    Feed(node, 2000);
    EXPECT_FALSE(node.IsOn());
    std::vector<float> block = Sine(256, 1000, 0.5f);
    std::vector<float> dry = block;
    node.ProcessBuffer(block.data(), 256);
    EXPECT_EQ(block, dry);  // off: untouched

    // Leaving the dead zone while switching out aborts the switch and keeps the filter on.
    node.HandleKnob(0.2f);
    Feed(node, 2000);
    ASSERT_TRUE(node.IsOn());
    // 0.49 lies in the dead zone and starts the switch out. The 1000 frames are meant to leave
    // that fade unfinished, so the move to 0.4 arrives in the middle of it.
    node.HandleKnob(0.49f);
    Feed(node, 1000);
    node.HandleKnob(0.4f);
    // Long enough for a switch that was not aborted to complete, so a filter that is still on here
    // has really stayed on.
    Feed(node, 3000);
    EXPECT_TRUE(node.IsOn());
}

// Two sets get the same input and only one is moved across the centre, so the other shows what the
// low-pass side would have gone on to produce.
TEST(FilterComponentTest, CrossingTheCentreFadesTheLastSamplesOfTheBlock)
{
    CDJFilterSet moved, kept;
    moved.SetPosition(0.3f);
    kept.SetPosition(0.3f);
    const int frames = 512;
    for (int n = 0; n < 8; ++n) {
        std::vector<float> a = Sine(frames, 700, 0.3f, n * frames);
        std::vector<float> b = a;
        moved.Process(a.data(), 2 * frames);
        kept.Process(b.data(), 2 * frames);
        // Exact equality after eight blocks shows that both filter histories match, so a later
        // difference can only come from the knob move.
        ASSERT_EQ(a, b);
    }
    moved.SetPosition(0.8f);
    std::vector<float> a = Sine(frames, 700, 0.3f, 8 * frames);
    std::vector<float> b = a;
    moved.Process(a.data(), 2 * frames);
    kept.Process(b.data(), 2 * frames);
    // The fade length counts interleaved samples, not frames, so it is taken from 2 x 512 = 1024.
    // It must not exceed the block, or the start would be negative.
    const int fadeStart = 2 * frames - CDJFilterSet::kCrossingFadeSamples;
    for (int i = 0; i < fadeStart; ++i)
        ASSERT_EQ(a[i], b[i]) << i;  // the low-pass side until the fade
    int differing = 0;
    for (int i = fadeStart; i < 2 * frames; ++i)
        differing += a[i] != b[i];
    // Not every faded sample has to differ, since the two sides can coincide after rounding, so a
    // minimum number is asked for.
    EXPECT_GT(differing, 100);
}

TEST(FilterComponentTest, RelativeEncoderMovesInHundredths)
{
    // With a range of 127, values up to 63 are steps forward and those from 64 on are negative,
    // offset by 128: 127 - 128 = -1 and 64 - 128 = -64.
    struct {
        int value, delta;
    } deltas[] = {{1, 1}, {63, 63}, {64, -64}, {127, -1}, {0, 0}};
    for (auto d : deltas)
        EXPECT_EQ(CFilterComponent::RelativeDelta(d.value, 127), d.delta) << d.value;

    CFilterComponent node;
    node.HandleFrequencyStep(1, 127);  // starts from the centre
    EXPECT_FLOAT_EQ(node.GetRelativePosition(), 0.51f);
    EXPECT_FLOAT_EQ(node.GetFilterSet().GetPosition(), 0.51f);
    node.HandleFrequencyStep(127, 127);
    node.HandleFrequencyStep(127, 127);
    EXPECT_FLOAT_EQ(node.GetRelativePosition(), 0.49f);
    // 64 steps back from 0.49 would reach -0.15, so the position is held at 0.
    node.HandleFrequencyStep(64, 127);
    EXPECT_FLOAT_EQ(node.GetRelativePosition(), 0.0f);  // clamped
    EXPECT_FALSE(node.IsOn());                          // the frequency controls never switch
    // An absolute frequency moves the filter set to 0.9, but even 3000 processed frames do not
    // switch the filter on.
    node.HandleFrequency(0.9f);
    Feed(node, 3000);
    EXPECT_FALSE(node.IsOn());
    EXPECT_FLOAT_EQ(node.GetFilterSet().GetPosition(), 0.9f);
}

// With the second argument true, a press flips the state and a release does nothing. With false,
// the first argument is the wanted state itself, so repeating the present state changes nothing.
TEST(FilterComponentTest, OnOffButtons)
{
    CFilterComponent node;
    node.HandleActive(true, true);  // momentary press
    Feed(node, 2000);
    EXPECT_TRUE(node.IsOn());
    node.HandleActive(false, true);  // release: ignored
    Feed(node, 2000);
    EXPECT_TRUE(node.IsOn());
    node.HandleActive(true, true);
    Feed(node, 2000);
    EXPECT_FALSE(node.IsOn());

    node.HandleActive(false, false);  // absolute, same as the state: nothing
    Feed(node, 2000);
    EXPECT_FALSE(node.IsOn());
    node.HandleActive(true, false);
    Feed(node, 2000);
    EXPECT_TRUE(node.IsOn());

    // Moves the position off the centre to 0.55, so the reset to 0.5 made by the accepted toggle
    // below can be seen.
    node.HandleFrequencyStep(5, 127);
    node.HandleActiveToggle(false);  // ignored
    Feed(node, 2000);
    EXPECT_TRUE(node.IsOn());
    node.HandleActiveToggle(true);
    EXPECT_FLOAT_EQ(node.GetRelativePosition(), 0.5f);
    EXPECT_FLOAT_EQ(node.GetFilterSet().GetPosition(), 0.5f);
    Feed(node, 2000);
    EXPECT_FALSE(node.IsOn());
}

// A filter restored on (a rebuilt graph) filters from its very first block, on either side of the
// centre: no block of dry sound slips through before it takes hold.
TEST(FilterComponentTest, ARestoredFilterFiltersItsFirstBlock)
{
    const struct {
        float knob;
        // The knob at 0.3 is a low-pass near 2 kHz, well below 8000 Hz. At 0.9 it is a high-pass
        // above 5 kHz, far over 50 Hz.
        double hz;  // a tone the knob cuts
    } cases[] = {{0.3f, 8000.0}, {0.9f, 50.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        CFilterComponent node;
        node.RestoreState({true, c.knob, 0.5f});
        const int frames = 1024;
        std::vector<float> block = Sine(frames, c.hz, 0.5f);
        node.ProcessBuffer(block.data(), frames);
        EXPECT_TRUE(node.IsOn());
        // The left channel past the first milliseconds, in which the filters start from rest.
        std::vector<float> left;
        for (int i = 300; i < 900; ++i)
            left.push_back(block[2 * i]);
        // The tone went in at 0.5, so 0.05 asks for at least 20 dB of cut within the very first
        // block. Dry sound or an unfinished fade would leave far more.
        EXPECT_LT(ToneAmplitude(left.data(), static_cast<int>(left.size()), c.hz), 0.05);
    }
}
