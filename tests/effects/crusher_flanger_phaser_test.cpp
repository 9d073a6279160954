// CRUSHER, FLANGER and PHASER: the crusher's quantiser steps and hold lengths, the flanger's delay range
// on impulses, the phaser's sweep range and stage settings, and the library's LFO-driven bit crusher.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effects/processors/crusher.h"
#include "effects/processors/flanger.h"
#include "effects/processors/phaser.h"
#include "tests/effects/effect_runs.h"

namespace {

crusher_spec Crush(float crush, float depth = 1.0f, float mix = 1.0f)
{
    crusher_spec set;
    set.crush = crush;
    set.depth = depth;
    set.mix = mix;
    return set;
}

std::vector<float> Ramp(size_t n)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(n);
    return x;
}

}  // namespace

TEST(CrusherTest, BitDepthAndHoldFollowCrush)
{
    struct Case {
        float crush;
        int hold;    // samples each computed value lasts; the first is computed at hold - 1
        float c, g;  // scale 2^(bits - 1) and gain 1 - 0.75^bits
    };
    const Case cases[] = {
        {0.0f, 41, 8388608.0f, static_cast<float>(1.0 - std::pow(0.75, 24))},  // 24 bits, hold 40
        {0.01f, 41, 1024.0f, static_cast<float>(1.0 - std::pow(0.75, 11))},    // 11 bits at once
        {0.5f, 41, 1.0f, 0.25f},                                               // 1 bit, hold 40
        {1.0f, 2, 1.0f, 0.25f},                                                // 1 bit, hold 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crush);
        stereo_bit_crusher fx;
        HandBoth(fx, Crush(c.crush));
        std::vector<float> in = Ramp(4100);
        std::vector<float> out = RunMono(fx, in, 256);
        for (size_t i = 0; i < out.size(); ++i) {
            float expected = 0.0f;  // the held value before the first computation
            if (i + 1 >= static_cast<size_t>(c.hold)) {
                size_t start = i - (i + 1 - c.hold) % c.hold;
                expected = std::clamp(std::floor(in[start] * c.c + 1.0f) / c.c * c.g, -1.0f, 1.0f);
            }
            ASSERT_FLOAT_EQ(out[i], expected) << i;
        }
    }
    // One bit with rounding offset 1: -1..0 gives 0, 0..1 gives 0.25, exactly 1 gives 0.5.
    stereo_bit_crusher fx;
    HandBoth(fx, Crush(1.0f));
    std::vector<float> out = RunMono(fx, {0.0f, -0.7f, 0.0f, 0.3f, 0.0f, 1.0f});
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[3], 0.25f);
    EXPECT_EQ(out[5], 0.5f);
    // Mix 0 passes the input.
    stereo_bit_crusher dry;
    HandBoth(dry, Crush(0.7f, 1.0f, 0.0f));
    std::vector<float> in = Ramp(500);
    EXPECT_EQ(RunMono(dry, in), in);
}

TEST(BitCrusherTest, AmountZeroPassesAndTheLfoSetsTheHold)
{
    bit_crusher_spec off;
    off.amount = 0.0f;
    bit_crusher passing(&off);
    std::vector<float> in = Ramp(3000);
    std::vector<float> out = in;
    passing.ProcessSamples(out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(out, in);

    // Amount 1 and an LFO held at 0 (depth 0): 2 bits, a new value every 13 samples (values of a
    // 2-bit quantiser behind the low-pass filters, so only the hold pattern is checked).
    bit_crusher_spec full;
    full.amount = 1.0f;
    full.lfo_depth = 0.0f;
    full.filter_bypass = 1.0f;  // filters pass through
    bit_crusher crushing(&full);
    std::vector<float> warm(4000, 0.0f);
    crushing.ProcessSamples(warm.data(), 4000);  // filter glides settle
    std::vector<float> ramp = Ramp(13 * 50);
    // Out of the post filter with mix 0: the held values themselves.
    crushing.ProcessSamples(ramp.data(), static_cast<int>(ramp.size()));
    std::vector<size_t> changes;
    for (size_t i = 1; i < ramp.size(); ++i) {
        if (ramp[i] != ramp[i - 1])
            changes.push_back(i);
        // Four levels of a 2-bit quantiser at gain 1 - 0.7^2.
        float level = ramp[i] * 3.0f / 0.51f;
        ASSERT_NEAR(level, std::round(level), 1e-4f) << i;
    }
    ASSERT_GE(changes.size(), 3u);
    for (size_t k = 1; k < changes.size(); ++k)
        EXPECT_EQ((changes[k] - changes[0]) % 13, 0u) << changes[k];
}

TEST(FlangerTest, DelayRangeFromTheBaseDelayToTheLine)
{
    struct Case {
        const char* what;
        float delay_ms, depth, phase;
        int first, last;  // where the first delayed copy of an impulse may arrive
    };
    const Case cases[] = {
        {"1 ms, no sweep", 1.0f, 0.0f, 0.0f, 44, 44},
        {"20 ms is held at the line", 20.0f, 0.0f, 0.0f, 661, 661},
        {"full depth at the LFO top", 1.0f, 1.0f, 0.5f, 650, 661},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flanger_spec set;
        set.delay_ms = c.delay_ms;
        set.depth = c.depth;
        set.feedback = 0.0f;
        set.lfo_frequency = 0.05f;
        set.lfo_phase = c.phase;
        stereo_flanger fx;
        HandBoth(fx, set);
        RunMono(fx, std::vector<float>(3000, 0.0f));  // glides end
        fx.SetOption(true);                           // the sweep restarts at its phase
        std::vector<float> out = RunMono(fx, Impulse(1000), 1000);
        EXPECT_EQ(out[0], 1.0f);
        int first = 1;
        while (first < 1000 && out[first] == 0.0f)
            ++first;
        EXPECT_GE(first, c.first);
        EXPECT_LE(first, c.last);
    }
    stereo_flanger fx;
    EXPECT_EQ(static_cast<flanger*>(fx.left_channel())->get_line_length(), 661.0f);
}

TEST(FlangerTest, MixZeroLeavesTheInput)
{
    flanger_spec set;
    set.mix = 0.0f;
    stereo_flanger fx;
    HandBoth(fx, set);
    RunMono(fx, std::vector<float>(3000, 0.0f));
    std::vector<float> in = Ramp(2000);
    EXPECT_EQ(RunMono(fx, in), in);
}

TEST(FlangerTest, AResonantStableLoopBuildsUpUnclippedAndARunawayOneStaysBounded)
{
    // A tone whose period is the comb's delay piles up in the line to input / (1 - feedback): ten times
    // it at the top knob feedback of 0.9. The delayed copy comes out at that level, undistorted.
    flanger_spec set;
    set.delay_ms = 1.0f;  // 44 samples
    set.depth = 0.0f;
    set.feedback = 0.9f;
    std::vector<float> in(20000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.8f * static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / 44.0));
    stereo_flanger stable;
    HandBoth(stable, set);
    std::vector<float> out = RunMono(stable, in);
    float peak = 0.0f;
    for (size_t i = out.size() - 44; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.8f + 8.0f, 0.2f);

    // A set asking for more than unity feedback saturates instead of growing without bound.
    set.feedback = 1.5f;
    stereo_flanger runaway;
    HandBoth(runaway, set);
    out = RunMono(runaway, in);
    for (size_t i = out.size() - 44; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i]));
        ASSERT_LT(std::fabs(out[i]), 150.0f);
    }
}

TEST(PhaserTest, SweepRunsFrom2002To21050Hz)
{
    phaser_spec set;
    stereo_phaser fx;
    HandBoth(fx, set);
    auto* left = static_cast<phaser*>(fx.left_channel());
    float low = 1e9f, high = 0.0f;
    std::vector<float> block(2 * 32, 0.1f);
    for (int n = 0; n < 44100 / 32 + 10; ++n) {
        fx.ProcessBuffer(block.data(), 32);
        low = std::min(low, left->last_frequency());
        high = std::max(high, left->last_frequency());
    }
    EXPECT_NEAR(low, 2002.5f, 5.0f);
    EXPECT_NEAR(high, 21050.0f, 1.0f);
}

TEST(PhaserTest, StagesAndFeedbackSettings)
{
    struct Case {
        float feedback;
        uint32_t stages, used;
        float gain;
    };
    const Case cases[] = {{0.0f, 20, 12, 0.765f}, {1.0f, 4, 4, 0.9f}, {0.75f, 0, 0, 0.86625f}};
    for (const Case& c : cases) {
        phaser_spec set;
        set.feedback = c.feedback;
        set.stage_count = c.stages;
        set.dry_level = 0.7f;
        stereo_phaser fx;
        HandBoth(fx, set);
        std::vector<float> in = Ramp(1000);
        std::vector<float> out = RunMono(fx, in);
        auto* left = static_cast<phaser*>(fx.left_channel());
        EXPECT_EQ(left->get_stage_count(), c.used);
        EXPECT_NEAR(left->get_feedback_gain(), c.gain, 1e-6f);
        if (c.stages == 0) {
            // No stages: the input times the dry level once the glide ended.
            for (size_t i = 200; i < in.size(); ++i)
                ASSERT_NEAR(out[i], in[i] * 0.7f, 1e-6f) << i;
        }
    }
}

// The stereo phaser runs its two channels side by side: each must come out exactly as a phaser of its
// own set run alone over that channel, also when the sets differ in stages, when a stage runs away, and
// across a restart.
TEST(PhaserTest, StereoChannelsMatchEachChannelRunAlone)
{
    auto make = [](uint32_t stages, float q, float feedback, float lfo) {
        phaser_spec set;
        set.stage_count = stages;
        set.q = q;
        set.feedback = feedback;
        set.lfo_frequency = lfo;
        return set;
    };
    struct Case {
        phaser_spec left, right;
    };
    const Case cases[] = {
        {make(12, 0.1f, 0.75f, 1.0f), make(12, 0.1f, 0.75f, 1.0f)},
        {make(8, 0.3f, 1.0f, 3.0f), make(8, 0.05f, 0.0f, 0.25f)},
        {make(12, 0.1f, 0.75f, 1.0f), make(5, 0.1f, 0.75f, 1.0f)},
        {make(0, 0.1f, 0.75f, 1.0f), make(0, 0.1f, 0.75f, 1.0f)},
        {make(6, 0.0f, 1.0f, 2.0f), make(6, 0.1f, 0.5f, 2.0f)},
    };
    const size_t frames = 20000;
    std::vector<float> block(2 * frames);
    uint32_t seed = 7;
    for (size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 9) / float(1 << 23) - 0.5f;
        block[2 * i] = 0.5f * std::sin(0.03f * static_cast<float>(i)) + 0.2f * noise;
        block[2 * i + 1] = 0.4f * std::sin(0.011f * static_cast<float>(i)) - 0.3f * noise;
    }
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        stereo_phaser fx;
        HandBoth(fx, cases[k].left, cases[k].right);
        fx.SetOption(true);
        phaser alone[2] = {phaser(&cases[k].left), phaser(&cases[k].right)};
        std::vector<float> channel[2] = {std::vector<float>(frames), std::vector<float>(frames)};
        for (int c = 0; c < 2; ++c) {
            alone[c].SetOption(true);
            for (size_t i = 0; i < frames; ++i)
                channel[c][i] = block[2 * i + size_t(c)];
        }
        std::vector<float> both = block;
        const int sizes[] = {512, 64, 3000, 7};
        for (size_t at = 0, n = 0; at < frames; at += size_t(sizes[n % 4]), ++n) {
            const int count = int(std::min(frames - at, size_t(sizes[n % 4])));
            if (n == 20) {  // a restart: the stage memories are cleared at the next block
                fx.SetOption(true);
                alone[0].SetOption(true);
                alone[1].SetOption(true);
            }
            fx.ProcessBuffer(both.data() + 2 * at, count);
            alone[0].ProcessSamples(channel[0].data() + at, count);
            alone[1].ProcessSamples(channel[1].data() + at, count);
        }
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(both[2 * i], channel[0][i]) << i;
            ASSERT_EQ(both[2 * i + 1], channel[1][i]) << i;
        }
        if (cases[k].left.stage_count > 0 && cases[k].left.q > 0.0f) {
            EXPECT_NE(both[2 * frames - 2], block[2 * frames - 2]);  // the phaser was heard
        }
    }
}

// The phaser's output against that of its earlier stage-chain code (stored: every 8th frame of 0.5 s of
// noise and tones through two sets), within float rounding: the stages' arithmetic may be reordered, and
// the sound must not change. The resonant stages and the feedback carry a rounding difference on: the
// earlier code itself moved by 1.1e-4 (of a peak near 1) when its input moved by one unit in the last
// place, so differences of that size are rounding, and a change of the sound is far larger.
TEST(PhaserTest, OutputMatchesTheEarlierCodeWithinRounding)
{
    auto make = [](uint32_t stages, float q, float feedback, float lfo) {
        phaser_spec set;
        set.stage_count = stages;
        set.q = q;
        set.feedback = feedback;
        set.lfo_frequency = lfo;
        return set;
    };
    const phaser_spec sets[] = {phaser_spec{}, make(7, 0.3f, 1.0f, 3.0f)};
    constexpr size_t kFrames = 22050, kStep = 8;
    std::vector<float> got;
    for (const phaser_spec& set : sets) {
        std::vector<float> block(2 * kFrames);
        uint32_t seed = 5;
        for (size_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 9) / float(1 << 23) - 0.5f;
            block[2 * i] = 0.5f * std::sin(0.03f * static_cast<float>(i)) + 0.3f * noise;
            block[2 * i + 1] = 0.4f * std::sin(0.011f * static_cast<float>(i)) - 0.4f * noise;
        }
        stereo_phaser fx;
        HandBoth(fx, set);
        fx.SetOption(true);
        for (size_t at = 0; at < kFrames; at += 512)
            fx.ProcessBuffer(block.data() + 2 * at, int(std::min<size_t>(512, kFrames - at)));
        for (size_t i = 0; i < kFrames; i += kStep) {
            got.push_back(block[2 * i]);
            got.push_back(block[2 * i + 1]);
        }
    }
    const std::string path = NUVIO_SOURCE_DIR "/tests/effects/fixtures/phaser_reference.f32";
    std::vector<float> expected(got.size());
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(expected.data(), sizeof(float), expected.size(), f), expected.size());
    fclose(f);
    double largest = 0, peak = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        largest = std::max(largest, double(std::fabs(got[i] - expected[i])));
        peak = std::max(peak, double(std::fabs(expected[i])));
    }
    EXPECT_GT(peak, 0.3);
    EXPECT_LT(largest, 2.5e-4) << "of a peak of " << peak;
}
