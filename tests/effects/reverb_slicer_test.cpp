// The library's older comb-and-all-pass reverb and the four-phase slicer, which no catalogue effect
// builds: mix, an impulse without recirculation, spread, the slicer's cycle and levels.

#include <gtest/gtest.h>

#include <cmath>

#include "effects/processors/reverb.h"
#include "effects/processors/slicer.h"
#include "tests/effects/effect_runs.h"

TEST(ReverbTest, MixBlendsDirectAndReverberated)
{
    std::vector<float> in(5000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * std::sin(0.02f * i);
    auto run = [&](float mix) {
        reverb_spec set;
        set.mix = mix;
        reverb fx(&set);
        std::vector<float> out = in;
        fx.ProcessSamples(out.data(), static_cast<int>(out.size()));
        return out;
    };
    EXPECT_EQ(run(0.0f), in);
    std::vector<float> wet = run(1.0f);
    std::vector<float> both = run(0.5f);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(both[i], in[i] + wet[i], 1e-6f) << i;
}

TEST(ReverbTest, ImpulseComesOutAtOnceAndDiesWithoutRecirculation)
{
    reverb_spec set;
    set.damping = 0.0f;  // held at 0.01
    reverb fx(&set);
    std::vector<float> x = Impulse(4000);
    fx.ProcessSamples(x.data(), 4000);
    EXPECT_NE(x[0], 0.0f);
    // No recirculation: nothing is left once every comb copy has passed the all-passes' echoes.
    reverb quiet(&set);
    std::vector<float> late = Impulse(40000);
    quiet.ProcessSamples(late.data(), 40000);
    float tail = 0.0f;
    for (size_t i = 30000; i < late.size(); ++i)
        tail = std::max(tail, std::fabs(late[i]));
    EXPECT_LT(tail, 1e-6f);
    // A set that changes the spread lengthens every comb.
    reverb_spec spread = set;
    spread.spread = 23;
    reverb wider(&spread);
    EXPECT_EQ(wider.comb_length(0), 1557u + 23u);
}

TEST(ReverbTest, ASetOfAnotherClassLeavesBlocksUnchanged)
{
    reverb_spec set;
    reverb fx(&set);
    std::vector<float> x = Impulse(2000);
    fx.ProcessSamples(x.data(), 2000);
    ASSERT_NE(x, Impulse(2000));
    slicer_spec other;
    fx.SetSpec(&other);
    std::vector<float> in(2000, 0.25f);
    std::vector<float> out = in;
    fx.ProcessSamples(out.data(), 2000);
    EXPECT_EQ(out, in);
    // A reverb set again: it reverberates again.
    fx.SetSpec(&set);
    fx.ProcessSamples(out.data(), 2000);
    EXPECT_NE(out, in);
}

TEST(SlicerTest, FourPhaseCycle)
{
    slicer fx;  // defaults: 2000 down, 10000 low at 0, 2000 up, 10000 open
    std::vector<float> out(60000, 1.0f);
    for (size_t done = 0; done < out.size(); done += 512)
        fx.ProcessSamples(out.data() + done, static_cast<int>(std::min<size_t>(512, out.size() - done)));
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_NEAR(out[1000], 0.25f, 1e-3f);  // halfway down: (1 - 0.5)^2
    EXPECT_EQ(out[5000], 0.0f);            // low
    EXPECT_EQ(out[20000], 1.0f);           // open
    for (size_t i = 0; i + 23996 < out.size(); ++i)
        ASSERT_EQ(out[i], out[i + 23996]) << i;

    // Knob 1 at the top: level 0.1 with the default lengths.
    fx.SetParam1(1.0f);
    std::vector<float> low(8000, 1.0f);
    fx.ProcessSamples(low.data(), 8000);
    EXPECT_NEAR(low[5000], 0.1f, 1e-6f);

    // A start phase outside 0..3 passes everything; lengths of 0 do not stall the loop.
    slicer_spec other;
    other.start_phase = 5;
    slicer passing(&other);
    std::vector<float> ones(1000, 1.0f);
    passing.ProcessSamples(ones.data(), 1000);
    EXPECT_EQ(ones, std::vector<float>(1000, 1.0f));
    slicer_spec zero;
    zero.fade_in_samples = zero.fade_out_samples = zero.hold_samples = zero.open_samples = 0;
    slicer instant(&zero);
    instant.ProcessSamples(ones.data(), 1000);
    for (float v : ones)
        ASSERT_TRUE(std::isfinite(v));
}
