// TREMOLO and RINGMOD: the tremolo's envelope rate from the beat fraction and its waveforms and depth,
// and the ring modulator at depth 0 and with a standing carrier.

#include <gtest/gtest.h>

#include <cmath>

#include "effects/processors/ringmod.h"
#include "effects/processors/tremolo.h"
#include "tests/effects/effect_runs.h"

namespace {

// Upward crossings of `level` in x.
int Crossings(const std::vector<float>& x, float level)
{
    int n = 0;
    for (size_t i = 1; i < x.size(); ++i)
        n += x[i - 1] < level && x[i] >= level;
    return n;
}

}  // namespace

TEST(TremoloTest, EnvelopeRateFollowsTheBeatFraction)
{
    stereo_tremolo fx;
    tremolo_spec set;
    set.depth = 1.0f;
    set.waveform = 4;
    HandBoth(fx, set);
    RunMono(fx, std::vector<float>(2000, 1.0f));
    fx.SetBPM(120.0f);
    fx.note_duration = NoteDuration(1, 4);
    fx.NoteDurationChanged();
    std::vector<float> out = RunMono(fx, std::vector<float>(44100, 1.0f));
    // 1/4 beat at 120 BPM is 8 Hz: eight envelope cycles a second between 0 and 1.
    int cycles = Crossings(out, 0.5f);
    EXPECT_GE(cycles, 7);
    EXPECT_LE(cycles, 8);
    std::vector<float> tail(out.begin() + 2000, out.end());
    EXPECT_NEAR(*std::min_element(tail.begin(), tail.end()), 0.0f, 1e-3f);
    EXPECT_NEAR(*std::max_element(tail.begin(), tail.end()), 1.0f, 1e-3f);
    // A raised cosine, not the pulse: about half the samples lie between 0.1 and 0.9.
    int middle = 0;
    for (float v : tail)
        middle += v > 0.1f && v < 0.9f;
    EXPECT_GT(middle, static_cast<int>(tail.size()) / 3);
}

TEST(TremoloTest, ANewTremoloPlaysTheWaveformOfItsFirstSet)
{
    // A unit selects a tremolo that never ran and hands it its knobs before its first block: the
    // waveform its "TYPE" knob shows is what is heard, not the pulse.
    struct Case {
        float waveform;
        bool smooth;  // most samples between the extremes (cosine, triangle) rather than at them (pulse)
    };
    for (Case c : {Case{4.0f, true}, Case{1.0f, true}, Case{0.0f, false}}) {
        SCOPED_TRACE(c.waveform);
        stereo_tremolo fx;
        tremolo_spec set;
        set.depth = 1.0f;
        set.waveform = c.waveform;
        set.lfo_rate = 8.0f;
        HandBoth(fx, set);
        std::vector<float> out = RunMono(fx, std::vector<float>(22050, 1.0f));
        int middle = 0;
        for (size_t i = 2000; i < out.size(); ++i)
            middle += out[i] > 0.1f && out[i] < 0.9f;
        if (c.smooth)
            EXPECT_GT(middle, static_cast<int>(out.size() - 2000) / 3);
        else
            EXPECT_LT(middle, static_cast<int>(out.size() - 2000) / 5);
    }
}

TEST(TremoloTest, DepthZeroPassesAndDepthRampsOver1000Samples)
{
    stereo_tremolo fx;
    std::vector<float> in(3000, 0.5f);
    EXPECT_EQ(RunMono(fx, in), in);  // default depth 0
    tremolo_spec set;
    set.depth = 1.0f;
    set.lfo_rate = 1.0f;
    HandBoth(fx, set);
    RunMono(fx, std::vector<float>(500, 0.0f));
    auto* left = static_cast<tremolo*>(fx.left_channel());
    EXPECT_NEAR(left->current_depth(), 0.5f, 1e-3f);
    RunMono(fx, std::vector<float>(600, 0.0f));
    EXPECT_EQ(left->current_depth(), 1.0f);
}

TEST(RingmodTest, DepthZeroIsTheLowPassedInput)
{
    ringmod_spec set;
    set.depth = 0.0f;
    set.carrier_frequency = 1000.0f;
    stereo_ringmod fx;
    HandBoth(fx, set);
    filter reference;
    filter_spec low;
    low.frequency = 19000.0f;
    low.q = 1.0f;
    // The first set reconfigures the effect's low-pass; the reference takes the same glide from the
    // same start.
    std::vector<float> in(4000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * std::sin(0.37f * i) + 0.3f * std::sin(2.9f * i);
    std::vector<float> expected = in;
    filter_spec first;  // the default set the constructor configured
    first.frequency = 19999.0f;
    first.q = 1.0f;
    reference.configure(first);
    reference.configure(low);
    reference.run(expected.data(), static_cast<int>(expected.size()));
    std::vector<float> out = RunMono(fx, in);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 1e-6f) << i;
}

TEST(RingmodTest, StandingCarrierScalesByAConstant)
{
    ringmod_spec set;
    set.carrier_frequency = 0.0f;
    stereo_ringmod fx;
    HandBoth(fx, set);
    ringmod_spec plain = set;
    plain.depth = 0.0f;
    stereo_ringmod reference;
    HandBoth(reference, plain);
    std::vector<float> in(3000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * std::sin(0.05f * i);
    std::vector<float> out = RunMono(fx, in);
    std::vector<float> low = RunMono(reference, in);
    float ratio = out[1500] / low[1500];
    EXPECT_GE(ratio, 0.5f);
    EXPECT_LE(ratio, 1.0f);
    for (size_t i = 100; i < out.size(); ++i) {
        if (std::fabs(low[i]) > 0.05f) {
            ASSERT_NEAR(out[i] / low[i], ratio, 1e-4f) << i;
        }
    }
}
