// DELAY, ECHO and REVERB measured on impulses: the delay time from a beat fraction and the tempo, the
// gains, feedback decay, the echo's band-pass loop, resets, and the reverb network's lengths, scale,
// matrix and fades.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "effects/core/sample_pool.h"
#include "effects/processors/delay.h"
#include "effects/processors/fdn_reverb.h"
#include "tests/effects/effect_runs.h"
#include "tests/effects/response.h"

namespace {

delay_spec PlainDelay(uint32_t samples, float feedback)
{
    delay_spec set;
    set.delay_samples = samples;
    set.feedback = feedback;
    set.dry_level = 0.5f;
    set.input_level = 1.0f;
    set.wet_level = 0.5f;
    return set;
}

// Settles the gain ramps (1000 samples) on silence.
void Settle(CEffect& effect) { RunMono(effect, std::vector<float>(2048, 0.0f)); }

}  // namespace

TEST(DelayTest, BeatFractionAtTheTempoSetsTheDelayToTheSample)
{
    stereo_delay fx;
    fx.SetBPM(120.0f);
    HandBoth(fx, PlainDelay(100, 0.0f));
    Settle(fx);
    fx.note_duration = NoteDuration(1, 4);
    fx.NoteDurationChanged();
    auto* left = static_cast<delay*>(fx.left_channel());
    auto set = dynamic_cast<const delay_spec*>(left->get_spec());
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->delay_samples, 5512u);
    EXPECT_EQ(set->max_delay_samples, 1411200u);

    std::vector<float> out = RunMono(fx, Impulse(12000, 10), 512);
    EXPECT_EQ(left->current_delay(), 5512u);
    EXPECT_FLOAT_EQ(out[10], 0.5f);         // dry
    EXPECT_FLOAT_EQ(out[10 + 5512], 0.5f);  // input x wet
    std::vector<size_t> heard;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            heard.push_back(i);
    EXPECT_EQ(heard, (std::vector<size_t>{10, 10 + 5512}));

    // Half a beat at 120 BPM.
    fx.note_duration = NoteDuration(1, 2);
    fx.NoteDurationChanged();
    RunMono(fx, std::vector<float>(16, 0.0f));
    EXPECT_EQ(left->current_delay(), 11025u);
}

TEST(DelayTest, FeedbackRepeatsDecayAndTheEchoLoopIsBandPassed)
{
    stereo_delay plain;
    HandBoth(plain, PlainDelay(1000, 0.6f));
    Settle(plain);
    std::vector<float> out = RunMono(plain, Impulse(5000));
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR(out[1000 * k], 0.5 * std::pow(0.6, k - 1), 1e-6) << "repeat " << k;

    // Echo: the ratio of successive repeats of a tone burst is the loop gain at the tone's frequency.
    auto repeatRatio = [](double f, float feedback) {
        stereo_echo echo;
        delay_spec set = PlainDelay(8192, feedback);
        set.filter_frequency = 2000.0f;
        HandBoth(echo, set);
        Settle(echo);
        std::vector<float> in(8 * 8192, 0.0f);
        for (int i = 0; i < 8192; ++i)
            in[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * f * i / kTestRate));
        std::vector<float> out = RunMono(echo, in);
        double first = ToneAmplitude(out.data() + 8192 + 4096, 4096, f);
        double second = ToneAmplitude(out.data() + 2 * 8192 + 4096, 4096, f);
        return second / first;
    };
    // The band-pass (q 0.5) peaks at 0.5: the loop gain at the centre is feedback x 0.97 x 0.5.
    EXPECT_NEAR(repeatRatio(2000.0, 1.0f), 0.97 * 0.5, 0.01);
    EXPECT_NEAR(repeatRatio(2000.0, 1.625f), 1.625 * 0.97 * 0.5, 0.015);
    EXPECT_LT(repeatRatio(200.0, 1.0f), 0.2);
}

TEST(DelayTest, AStableLoopBuildsUpUnclippedAndARunawayOneStaysBounded)
{
    // A steady input piles up in the line to input / (1 - feedback): twenty times it at the top feedback
    // the maps give. Heard through a low wet level, that stays a clean signal.
    delay_spec set = PlainDelay(100, 0.95f);
    set.dry_level = 0.0f;
    set.wet_level = 0.15f;
    stereo_delay stable;
    HandBoth(stable, set);
    std::vector<float> out = RunMono(stable, std::vector<float>(30000, 0.25f));
    EXPECT_NEAR(out.back(), 0.15 * 0.25 / 0.05, 1e-3);

    // A set asking for more than unity feedback saturates instead of growing without bound.
    set.feedback = 1.5f;
    stereo_delay runaway;
    HandBoth(runaway, set);
    out = RunMono(runaway, std::vector<float>(30000, 0.25f));
    EXPECT_TRUE(std::isfinite(out.back()));
    EXPECT_LT(std::fabs(out.back()), 100.0f);
}

TEST(DelayTest, SetsOutsideTheLineAreIgnoredAndResetSilencesOldContent)
{
    stereo_delay fx;
    auto* left = static_cast<delay*>(fx.left_channel());
    HandBoth(fx, PlainDelay(300, 0.0f));
    Settle(fx);
    // More than the maximum the set asks for: ignored as a whole, the levels too.
    delay_spec bad = PlainDelay(500, 0.0f);
    bad.max_delay_samples = 499;
    bad.wet_level = 1.0f;
    HandBoth(fx, bad);
    std::vector<float> out = RunMono(fx, Impulse(2000));
    EXPECT_EQ(left->current_delay(), 300u);
    EXPECT_FLOAT_EQ(out[300], 0.5f);

    // An impulse written before the reset is not heard; one written right after it is.
    RunMono(fx, Impulse(200, 100));  // due 200 samples into the next run
    fx.CheckReset();
    std::vector<float> after = RunMono(fx, Impulse(1000, 0));
    EXPECT_EQ(after[200], 0.0f);
    EXPECT_FLOAT_EQ(after[0], 0.5f);
    EXPECT_FLOAT_EQ(after[300], 0.5f);
}

TEST(DelayTest, ALongerLineThanHeldIsPreparedOnTheControlSide)
{
    stereo_delay fx;
    auto* left = static_cast<delay*>(fx.left_channel());
    uint32_t held = left->line_length();
    EXPECT_EQ(held, 1411200u);  // 32 s at 44100 Hz
    delay_spec longer = PlainDelay(held + 10, 0.0f);
    longer.max_delay_samples = held + 100;
    HandBoth(fx, longer);
    RunMono(fx, std::vector<float>(16, 0.0f));
    EXPECT_EQ(left->line_length(), held + 100);
    EXPECT_EQ(left->current_delay(), held + 10);
}

TEST(DelayTest, KnobHelpers)
{
    EXPECT_FLOAT_EQ(delay::EchoFeedbackFromKnob(1.0f), 1.625f);
    EXPECT_NEAR(delay::EchoFrequencyFromKnob(0.0f), 100.0, 1e-3);
    EXPECT_NEAR(delay::EchoFrequencyFromKnob(0.5f), 1277.7, 0.1);
    EXPECT_NEAR(delay::EchoFrequencyFromKnob(1.0f), 17000.0, 1e-2);
    EXPECT_NEAR(delay::EchoFrequencyFromKnob(1.01f), 17000.0, 1e-2);  // clamped, not wrapped
}

TEST(DelayTest, LinesComeBackToThePoolAndAreReused)
{
    sample_pool::Trim();
    size_t live = sample_pool::LiveBytes();
    {
        stereo_echo first;
    }
    size_t idle = sample_pool::IdleBytes();
    EXPECT_GE(idle, 2u * 1411201u * sizeof(float));
    {
        stereo_delay second;
        EXPECT_EQ(sample_pool::IdleBytes(), idle - 2u * 1411201u * sizeof(float));
    }
    EXPECT_EQ(sample_pool::LiveBytes(), live);
    sample_pool::Trim();
    EXPECT_EQ(sample_pool::IdleBytes(), 0u);
}

// ---- Reverb

TEST(FdnReverbTest, PrimeLengthsScaleAndMatrix)
{
    EXPECT_EQ(kPrimes[0], 2);
    EXPECT_EQ(kPrimes[105], 577);
    EXPECT_EQ(kPrimes[900], 7109);
    EXPECT_EQ(kPrimes[kPrimeCount - 1], 7919);
    uint32_t lengths[32];
    PickPrimeLengths(lengths, 32, 5.0f);
    const uint32_t expected[32] = {577,  607,  641,  661,  701,  739,  769,  811,  839,  877,  911,
                                   947,  983,  1019, 1049, 1087, 1109, 1153, 1193, 1229, 1277, 1297,
                                   1321, 1381, 1429, 1453, 1487, 1523, 1559, 1597, 1619, 1663};
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(lengths[i], expected[i]) << i;

    new_fdn_reverb_spec set;
    new_fdn_reverb reverb(&set);
    std::vector<float> one(1, 0.0f);
    reverb.ProcessSamples(one.data(), 1);
    const fdn_network& n = reverb.get_network();
    EXPECT_DOUBLE_EQ(n.decay_time, 3.0);
    EXPECT_NEAR(n.absorption, 0.08875f, 1e-6f);
    EXPECT_DOUBLE_EQ(n.hf_decay_time, 2.25);  // no raise
    EXPECT_NEAR(std::accumulate(n.line_gain, n.line_gain + 32, 0.0), 29.8646, 1e-3);
    EXPECT_NEAR(n.output_scale, 0.025113f, 1e-6f);

    // Column 6 and row 9 of the matrix; the rows are orthogonal.
    const char* column6 = "++----+++--+-++-++----+++--+-++-";
    float v[32] = {};
    v[6] = 1.0f;
    fdn_network::Hadamard32(v);
    for (int r = 0; r < 32; ++r)
        EXPECT_EQ(v[r], column6[r] == '+' ? 1.0f : -1.0f) << r;
    float rows[32][32];
    for (int c = 0; c < 32; ++c) {
        float u[32] = {};
        u[c] = 1.0f;
        fdn_network::Hadamard32(u);
        for (int r = 0; r < 32; ++r)
            rows[r][c] = u[r];
    }
    const char* row9 = "+-+-+--+-+-+-++-+-+-+--+-+-+-++-";
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(rows[9][c], row9[c] == '+' ? 1.0f : -1.0f) << c;
    for (int a = 0; a < 32; ++a)
        for (int b = a + 1; b < 32; ++b) {
            float dot = 0.0f;
            for (int c = 0; c < 32; ++c)
                dot += rows[a][c] * rows[b][c];
            ASSERT_EQ(dot, 0.0f) << a << " " << b;
        }
}

TEST(FdnReverbTest, FirstNetworkOutputComesThroughTheShortestLine)
{
    // Only the network: dry 0, wet 1, after the 5000-sample wet fade; the output equaliser starts at
    // rest, so the first non-zero output marks the first network output.
    new_fdn_reverb_spec set;
    set.dry_level = 0.0f;
    set.wet_level = 1.0f;
    new_fdn_reverb reverb(&set);
    std::vector<float> silence(6000, 0.0f);
    reverb.ProcessSamples(silence.data(), 6000);
    std::vector<float> x = Impulse(3000);
    reverb.ProcessSamples(x.data(), 3000);
    size_t first = 0;
    while (first < x.size() && x[first] == 0.0f)
        ++first;
    EXPECT_EQ(first, 577u);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(FdnReverbTest, OutputDoesNotDependOnHowTheInputIsCut)
{
    // The network runs whole spans of frames where its lines allow; the lines' memories wrap many
    // times over 40000 frames. Cut into buffers of any size, the same input gives the same output
    // (sizes in whole equaliser gain steps of 32 frames, which the equalisers count per buffer).
    std::vector<float> noise(40000);
    uint32_t seed = 12345;
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    new_fdn_reverb_spec set;
    set.decay = 0.9f;
    new_fdn_reverb whole(&set);
    std::vector<float> expected = noise;
    whole.ProcessSamples(expected.data(), static_cast<int>(expected.size()));
    const int cuts[] = {32, 96, 224, 288, 576, 608, 4096};
    for (int cut : cuts) {
        new_fdn_reverb pieces(&set);
        std::vector<float> out = noise;
        for (size_t at = 0; at < out.size(); at += static_cast<size_t>(cut))
            pieces.ProcessSamples(out.data() + at, static_cast<int>(std::min<size_t>(cut, out.size() - at)));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], expected[i]) << "cut " << cut << " frame " << i;
    }
}

TEST(FdnReverbTest, FadesAfterConstructionAndAfterReset)
{
    new_fdn_reverb_spec set;
    new_fdn_reverb reverb(&set);
    // The effect sum fades in over 5000 samples; the input is not faded: output starts at the input.
    std::vector<float> ones(6000, 1.0f);
    reverb.ProcessSamples(ones.data(), 6000);
    EXPECT_NEAR(ones[0], 1.0f, 1e-3f);

    reverb.CheckReset();
    std::vector<float> again(10, 1.0f);
    reverb.ProcessSamples(again.data(), 10);
    EXPECT_EQ(again[0], 0.0f);  // faded input, empty lines

    // Mix 0: the output equals the input once the fades have run.
    new_fdn_reverb_spec dry = set;
    dry.mix = 0.0f;
    new_fdn_reverb plain(&dry);
    std::vector<float> noise(4000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = 0.5f * std::sin(0.01f * i);
    std::vector<float> out = noise;
    plain.ProcessSamples(out.data(), static_cast<int>(out.size()));
    for (size_t i = 1100; i < out.size(); ++i)
        ASSERT_NEAR(out[i], noise[i], 1e-6f) << i;
}
