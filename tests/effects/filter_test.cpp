// Linkwitz-Riley sections, the crossover bank, the gliding biquad filter and the swept filter, measured
// against their design formulas.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "effects/core/crossover_eq.h"
#include "effects/core/effects_utils.h"
#include "effects/core/lr_filter.h"
#include "effects/processors/filter.h"
#include "effects/processors/modulated_filter.h"
#include "tests/effects/response.h"

namespace {

filter_spec FilterSet(int type, float frequency, float q, float mix = 1.0f)
{
    filter_spec s;
    s.filter_type = type;
    s.frequency = frequency;
    s.q = q;
    s.mix = mix;
    return s;
}

// Runs the left channel of each block through a mono processor.
std::function<void(float*, int)> LeftThrough(CEffect& effect)
{
    return [&effect](float* block, int frames) {
        std::vector<float> mono(frames);
        for (int i = 0; i < frames; ++i)
            mono[i] = block[2 * i];
        effect.ProcessSamples(mono.data(), frames);
        for (int i = 0; i < frames; ++i)
            block[2 * i] = mono[i];
    };
}

}  // namespace

TEST(LinkwitzRileyTest, QuarterRateCoefficientsAndSettling)
{
    lr2_lpf low(11025, 44100);
    lr2_hpf high(11025, 44100);
    EXPECT_NEAR(low.b0, 0.25, 1e-12);
    EXPECT_NEAR(low.b1, 0.5, 1e-12);
    EXPECT_NEAR(low.b2, 0.25, 1e-12);
    EXPECT_NEAR(low.a1, 0.0, 1e-12);
    EXPECT_NEAR(low.a2, 0.0, 1e-12);
    EXPECT_NEAR(high.b0, 0.25, 1e-12);
    EXPECT_NEAR(high.b1, -0.5, 1e-12);

    lr2_lpf lp(300, 44100);
    lr2_hpf hp(300, 44100);
    float l = 0, h = 0, r = 0;
    for (int i = 0; i < 20000; ++i) {
        l = 1.0f;
        h = 1.0f;
        r = 0.0f;
        lp.process(l, r);
        hp.process(h);
        ASSERT_EQ(r, 0.0f);  // the second channel is independent
    }
    // The outputs are kept in single precision between samples, hence the small DC error.
    EXPECT_NEAR(l, 1.0f, 1e-4);
    EXPECT_NEAR(h, 0.0f, 1e-4);
    // Values too small to matter come out as exact zeros.
    lp.reset();
    float tiny = 1e-29f;
    lp.process(tiny);
    EXPECT_EQ(tiny, 0.0f);
}

TEST(CrossoverEQTest, ResponseFollowsTheBandFormula)
{
    struct Case {
        const char* name;
        double low, mid, high;
        double frequency;
        double expectedDb;  // the value the formula gives, where the issue states one
    } cases[] = {
        {"flat 30 Hz", 1, 1, 1, 30, 0.0},
        {"flat 300 Hz", 1, 1, 1, 300, 0.0},
        {"flat 1 kHz", 1, 1, 1, 1000, 0.0},
        {"flat 4 kHz", 1, 1, 1, 4000, 0.0},
        {"flat 15 kHz", 1, 1, 1, 15000, 0.0},
        {"low kill 100 Hz", 0, 1, 1, 100, -20.0},
        {"low kill 30 Hz", 0, 1, 1, 30, -40.1},
        {"mid kill 1 kHz", 1, 0, 1, 1000, -17.5},
        {"high kill 10 kHz", 1, 1, 0, 10000, -19.7},
        {"low boost 60 Hz", 2, 1, 1, 60, NAN},
        {"mid +12 dB 1 kHz", 1, 4, 1, 1000, NAN},
        {"high 0.5 at 8 kHz", 1, 1, 0.5, 8000, NAN},
    };
    const Biquad lpLow = LinkwitzRiley(false, 300), hpLow = LinkwitzRiley(true, 300);
    const Biquad lpHigh = LinkwitzRiley(false, 4000), hpHigh = LinkwitzRiley(true, 4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCrossoverEQ bank(300, 4000, 44100);
        bank.SetGains(c.low, c.mid, c.high);
        double measured = MeasureGainDb([&](float* b, int n) { bank.ProcessStereo(b, n); }, c.frequency);
        auto f = c.frequency;
        std::complex<double> lowBand =
            BiquadResponse(lpLow, f) * (BiquadResponse(lpHigh, f) - BiquadResponse(hpHigh, f));
        std::complex<double> midBand = -BiquadResponse(hpLow, f) * BiquadResponse(lpHigh, f);
        std::complex<double> highBand = BiquadResponse(hpLow, f) * BiquadResponse(hpHigh, f);
        double expected = ToDb(std::abs(lowBand * c.low + midBand * c.mid + highBand * c.high));
        EXPECT_NEAR(measured, expected, c.low == 1 && c.mid == 1 && c.high == 1 ? 0.01 : 0.02);
        if (!std::isnan(c.expectedDb)) {
            EXPECT_NEAR(expected, c.expectedDb, 0.05);
        }
    }
}

TEST(CrossoverEQTest, GainsGlideOverSixtyFourStepsOfThirtyTwoFrames)
{
    CCrossoverEQ bank(300, 4000, 44100);
    std::vector<float> block(2 * 1024, 0.1f);
    bank.SetGains(0.0, 2.0, 0.5);
    double g[3];
    // Steps fall on frames 0, 32, ... of each call: 2016 frames make 63 steps, the 64th lands the targets.
    for (int n : {512, 512, 512, 480}) {
        bank.ProcessStereo(block.data(), n);
    }
    bank.GetCurrentGains(g);
    EXPECT_NE(g[0], 0.0);
    EXPECT_NEAR(g[0], 1.0 / 64, 1e-9);  // linear: one step left
    bank.ProcessStereo(block.data(), 1);
    bank.GetCurrentGains(g);
    EXPECT_DOUBLE_EQ(g[0], 0.0);
    EXPECT_DOUBLE_EQ(g[1], 2.0);
    EXPECT_DOUBLE_EQ(g[2], 0.5);

    // A change within a ramp restarts the 64 steps from where the gains stand.
    bank.SetGains(1.0, 1.0, 1.0);
    bank.ProcessStereo(block.data(), 32 * 32);  // 32 steps: half way
    bank.GetCurrentGains(g);
    EXPECT_NEAR(g[0], 0.5, 1e-9);
    bank.SetGains(0.0, 1.0, 1.0);
    bank.ProcessStereo(block.data(), 32 * 32);
    bank.GetCurrentGains(g);
    EXPECT_NEAR(g[0], 0.25, 1e-9);
}

TEST(CrossoverEQTest, PiecesAndPairsGiveTheSameSamplesAsOneRun)
{
    // A run split into pieces, alone or beside a second bank, keeps its gain steps where one call over
    // the whole run puts them: while the gains glide, a step one frame off changes the samples.
    constexpr int kCount = 3000;
    std::vector<float> x(kCount), y(kCount);
    for (int i = 0; i < kCount; ++i) {
        x[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        y[i] = 0.4f * std::sin(0.003f * static_cast<float>(i) * static_cast<float>(i % 97));
    }
    auto gliding = [] {
        auto bank = std::make_unique<CCrossoverEQ>(300, 4000, 44100);
        bank->SetGains(0.0, 2.0, 0.5);
        return bank;
    };
    std::vector<float> wantX = x, wantY = y;
    auto a = gliding(), b = gliding();
    a->ProcessMono(wantX.data(), kCount);
    b->ProcessMono(wantY.data(), kCount);

    const std::vector<int> splits[] = {{kCount}, {1, 31, 32, 33, kCount - 97}, {256, 256, 77, kCount - 589}};
    for (const std::vector<int>& pieces : splits) {
        SCOPED_TRACE(pieces.size());
        std::vector<float> gotX = x, gotY = y, pairX = x, pairY = y;
        auto c = gliding(), d = gliding(), e = gliding();
        int at = 0;
        for (int n : pieces) {
            c->ProcessMonoFrom(gotX.data() + at, at, n);
            at += n;
        }
        // The pair runs y one piece ahead of x, as the reverb runs its input ahead of its output.
        d->ProcessMonoFrom(pairY.data(), 0, pieces[0]);
        at = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const int n = pieces[k];
            const int ahead = k + 1 < pieces.size() ? pieces[k + 1] : 0;
            const int both = std::min(n, ahead);
            CCrossoverEQ::ProcessMonoPair(*e, pairX.data() + at, at, *d, pairY.data() + at + n, at + n, both);
            e->ProcessMonoFrom(pairX.data() + at + both, at + both, n - both);
            d->ProcessMonoFrom(pairY.data() + at + n + both, at + n + both, ahead - both);
            at += n;
        }
        EXPECT_EQ(gotX, wantX);
        EXPECT_EQ(pairX, wantX);
        EXPECT_EQ(pairY, wantY);
    }
}

TEST(FilterTest, WithoutASetBlocksPassUnchanged)
{
    filter f;
    std::vector<float> block = {0.1f, -0.2f, 0.3f};
    f.ProcessSamples(block.data(), 3);
    EXPECT_EQ(block, (std::vector<float>{0.1f, -0.2f, 0.3f}));
}

TEST(FilterTest, DefaultSetGlidesFrom1000To3000HzOver300Samples)
{
    filter_spec defaults;
    filter f(&defaults);
    std::vector<float> x(1, 0.0f);
    std::vector<float> cutoffs;
    for (int i = 0; i < 310; ++i) {
        f.ProcessSamples(x.data(), 1);
        cutoffs.push_back(f.current_cutoff());
    }
    EXPECT_NEAR(cutoffs[0], 1000.0f + 2000.0f / 300, 1e-3);
    EXPECT_NEAR(cutoffs[149], 2000.0f, 0.1);
    EXPECT_LT(cutoffs[297], 3000.0f);
    EXPECT_EQ(cutoffs[300], 3000.0f);
}

TEST(FilterTest, ResponsesMatchTheCookbookFormulas)
{
    struct Case {
        int type;
        float cutoff, q;
        double test;
    } cases[] = {
        {filter_spec::kLowPass, 1000, 0.707f, 500}, {filter_spec::kLowPass, 1000, 0.707f, 1000},
        {filter_spec::kLowPass, 1142, 1.38f, 3000}, {filter_spec::kHighPass, 9537, 1.38f, 9537},
        {filter_spec::kHighPass, 200, 0.5f, 100},   {filter_spec::kAllPass, 2000, 0.7f, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutoff);
        filter_spec set = FilterSet(c.type, c.cutoff, c.q);
        filter f(&set);
        double measured = MeasureGainDb(LeftThrough(f), c.test);
        double expected = c.type == filter_spec::kAllPass
                              ? 0.0
                              : ToDb(std::abs(BiquadResponse(CookbookFilter(c.type == 1, c.cutoff, c.q), c.test)));
        EXPECT_NEAR(measured, expected, 0.02);
    }
}

TEST(FilterTest, ChangingOnlyTheResponseReachesTheCoefficients)
{
    // Same cutoff, mix and q, another response: a low-pass turned high-pass must stop passing bass.
    filter_spec low = FilterSet(filter_spec::kLowPass, 1000, 1.0f);
    filter f(&low);
    EXPECT_NEAR(MeasureGainDb(LeftThrough(f), 100), 0.0, 0.1);
    filter_spec high = FilterSet(filter_spec::kHighPass, 1000, 1.0f);
    f.SetSpec(&high);
    EXPECT_LT(MeasureGainDb(LeftThrough(f), 100), -35.0);
}

TEST(FilterTest, KnobsMixAndGuards)
{
    filter_spec defaults;
    filter f(&defaults);
    struct {
        float knob, hz;
    } knobs[] = {{0.0f, 20.0f}, {1.0f, 20000.0f}, {0.5f, 615.0f}, {1.5f, 20000.0f}, {-1.0f, 20.0f}};
    for (auto k : knobs) {
        f.SetParam1(k.knob);
        EXPECT_NEAR(static_cast<const filter_spec*>(f.get_spec())->frequency, k.hz, 0.5) << k.knob;
    }
    f.SetParam2(0.0f);
    EXPECT_FLOAT_EQ(static_cast<const filter_spec*>(f.get_spec())->q, 0.1f);
    f.SetParam2(1.0f);
    EXPECT_FLOAT_EQ(static_cast<const filter_spec*>(f.get_spec())->q, 3.0f);

    // Mix 0: once the mix has glided down the input comes out unchanged.
    filter_spec dry = FilterSet(filter_spec::kLowPass, 500, 0.7f, 0.0f);
    filter g(&dry);
    std::vector<float> warm(400, 0.3f);
    g.ProcessSamples(warm.data(), 400);
    std::vector<float> x = {0.5f, -0.25f, 0.125f};
    std::vector<float> y = x;
    g.ProcessSamples(y.data(), 3);
    EXPECT_EQ(x, y);

    // An exploding output becomes a single 0 and the memory is cleared.
    filter_spec peak = FilterSet(filter_spec::kLowPass, 1000, 1.0f);
    filter h(&peak);
    std::vector<float> settle(400, 0.0f);
    h.ProcessSamples(settle.data(), 400);
    // 5000 gives 23 at once (cleared), then its echo in the first input memory gives 46 (cleared again);
    // after that the filter runs on from empty memory.
    std::vector<float> burst = {5000.0f, 0.0f, 0.0f, 0.0f, 0.5f};
    h.ProcessSamples(burst.data(), 5);
    EXPECT_EQ(burst[0], 0.0f);
    EXPECT_EQ(burst[1], 0.0f);
    EXPECT_EQ(burst[2], 0.0f);
    EXPECT_EQ(burst[3], 0.0f);
    EXPECT_NEAR(burst[4], 0.5 * CookbookFilter(false, 1000, 1.0).b0, 1e-6);

    // A set with q = 0 has no valid coefficients: silence, never a stream of non-numbers.
    filter_spec broken = FilterSet(filter_spec::kLowPass, 1000, 0.0f);
    filter k(&broken);
    std::vector<float> in(100, 0.5f);
    k.ProcessSamples(in.data(), 100);
    for (float v : in)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(FilterTest, StereoFilterGivesTheSamplesOfTwoMonoFilters)
{
    // The stereo filter runs its channels side by side; each must come out as a mono filter alone
    // would make it, also while one side glides longer than the other and the blocks split its glide.
    const filter_spec leftSet = FilterSet(filter_spec::kLowPass, 800.0f, 0.7f);
    const filter_spec rightSet = FilterSet(filter_spec::kHighPass, 5000.0f, 1.3f, 0.6f);
    stereo_processor_spec both;
    both.set_channel_specs(&leftSet, &rightSet);
    stereo_filter stereo(&both);
    filter left(&leftSet), right(&rightSet);

    const int blocks[] = {64, 7, 300, 1, 33, 512, 64, 64, 250, 90};
    int t = 0;
    for (int b = 0; b < static_cast<int>(std::size(blocks)); ++b) {
        SCOPED_TRACE(b);
        if (b == 3) {
            // Only the left side changes: it glides while the right holds still.
            const filter_spec moved = FilterSet(filter_spec::kLowPass, 2500.0f, 2.0f, 0.8f);
            stereo_processor_spec one;
            one.set_channel_specs(&moved, nullptr);
            stereo.SetSpec(&one);
            left.SetSpec(&moved);
        }
        if (b == 6) {
            const filter_spec movedRight = FilterSet(filter_spec::kHighPass, 300.0f, 0.5f);
            stereo_processor_spec one;
            one.set_channel_specs(nullptr, &movedRight);
            stereo.SetSpec(&one);
            right.SetSpec(&movedRight);
        }
        const int frames = blocks[b];
        std::vector<float> block(2 * static_cast<size_t>(frames)), l(frames), r(frames);
        for (int i = 0; i < frames; ++i, ++t) {
            l[i] = block[2 * i] = 0.5f * std::sin(0.07f * static_cast<float>(t));
            r[i] = block[2 * i + 1] = 0.4f * std::sin(0.9f * static_cast<float>(t)) + 0.1f;
        }
        stereo.ProcessSamples(block.data(), 2 * frames);
        left.ProcessSamples(l.data(), frames);
        right.ProcessSamples(r.data(), frames);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(block[2 * i], l[i]) << i;
            ASSERT_EQ(block[2 * i + 1], r[i]) << i;
        }
    }
}

TEST(FilterTest, CascadeGivesTheSamplesOfTwoStagesInTurn)
{
    // Two stereo stages run side by side must sound as the first and then the second alone: while they
    // hold still, while one of them glides, across a non-number in the input and a reset.
    const filter_spec low = FilterSet(filter_spec::kLowPass, 900.0f, 1.1f);
    const filter_spec high = FilterSet(filter_spec::kHighPass, 150.0f, 0.6f, 0.9f);
    auto stage = [](const filter_spec& set) {
        stereo_processor_spec both;
        both.set_channel_specs(&set, &set);
        return std::make_unique<stereo_filter>(&both);
    };
    auto first = stage(low), second = stage(high), wantFirst = stage(low), wantSecond = stage(high);

    const int blocks[] = {400, 64, 64, 33, 64, 64, 128, 64, 64, 1};
    int t = 0;
    for (int b = 0; b < static_cast<int>(std::size(blocks)); ++b) {
        SCOPED_TRACE(b);
        if (b == 2 || b == 6) {
            // A new set for the second stage's left side alone: it glides over several blocks.
            const filter_spec moved = FilterSet(filter_spec::kHighPass, b == 2 ? 2000.0f : 40.0f, 2.5f);
            stereo_processor_spec one;
            one.set_channel_specs(&moved, nullptr);
            second->SetSpec(&one);
            wantSecond->SetSpec(&one);
        }
        if (b == 8) {
            static_cast<ResettableState&>(*first).Reset();
            static_cast<ResettableState&>(*wantFirst).Reset();
        }
        const int frames = blocks[b];
        std::vector<float> block(2 * static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i, ++t) {
            block[2 * i] = 0.6f * std::sin(0.11f * static_cast<float>(t));
            block[2 * i + 1] = 0.5f * std::sin(0.013f * static_cast<float>(t)) - 0.2f;
        }
        if (b == 4)
            block[10] = std::nanf("");
        std::vector<float> want = block;
        stereo_filter::process_cascade(*first, *second, block.data(), 2 * frames);
        wantFirst->ProcessSamples(want.data(), 2 * frames);
        wantSecond->ProcessSamples(want.data(), 2 * frames);
        for (int i = 0; i < 2 * frames; ++i)
            ASSERT_EQ(block[i], want[i]) << i;
    }
}

TEST(FilterTest, CutoffAboveNyquistUsesTheLimit)
{
    double c[5], d[5];
    filter_spec s = FilterSet(filter_spec::kLowPass, 30000, 0.7f);
    filter::compute_coefficients(s, 30000.0f, c);
    filter::compute_coefficients(s, 22000.0f, d);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c[i], d[i]);
    effects_utils::BuildSinCosTables(32000);
    filter::compute_coefficients(s, 30000.0f, c);  // sn = 0, cs = 1
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[3], -2.0);
    effects_utils::BuildSinCosTables(44100);
}

TEST(ModulatedFilterTest, TablesAndSweepPositions)
{
    const double* falling = modulated_filter::falling_table();
    const double* rising = modulated_filter::rising_table();
    EXPECT_NEAR(falling[0], 22000.0, 1e-6);
    EXPECT_NEAR(falling[16384], 10.0, 1e-9);
    EXPECT_NEAR(rising[0], 20.0, 1e-9);
    EXPECT_NEAR(rising[16384], 22000.0, 1e-6);
    EXPECT_NEAR(falling[8192], 469.0, 0.5);

    // Depth 0: the cutoff stands at the position's table entry whatever the LFO does.
    modulated_filter_spec set;
    set.position = 0.5f;
    set.depth = 0.0f;
    modulated_filter f(&set);
    std::vector<float> x(1500, 0.0f);
    f.ProcessSamples(x.data(), 1500);
    EXPECT_NEAR(f.last_cutoff(), 469.0f, 0.5f);
    EXPECT_EQ(f.current_position(), 0.5f);
}

TEST(ModulatedFilterTest, SweepsBetweenPositionAndTheTop)
{
    // Depth 1: m runs from 0 (LFO at 1, 22000 Hz) to the position (LFO at 0).
    modulated_filter_spec set;
    set.position = 0.5f;
    set.depth = 1.0f;
    set.lfo_frequency = 2.0f;
    modulated_filter f(&set);
    std::vector<float> x(1, 0.0f);
    float low = 1e9f, high = 0.0f;
    for (int i = 0; i < 44100; ++i) {
        f.ProcessSamples(x.data(), 1);
        low = std::min(low, f.last_cutoff());
        high = std::max(high, f.last_cutoff());
    }
    EXPECT_NEAR(high, 22000.0f, 1.0f);
    EXPECT_NEAR(low, 469.0f, 1.0f);
}

TEST(ModulatedFilterTest, ResetFadesTheNextBlockInAndBlocksSplitFreely)
{
    modulated_filter_spec set;
    set.filter_type = 1;
    stereo_processor_spec both;
    both.set_channel_specs(&set, &set);
    stereo_modulated_filter whole(&both), pieces(&both);
    std::vector<float> a(2 * 6000), b;
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<float>(std::sin(i * 0.01));
    b = a;
    whole.ProcessBuffer(a.data(), 6000);
    for (int start = 0; start < 6000; start += 333)
        pieces.ProcessBuffer(b.data() + 2 * start, std::min(333, 6000 - start));
    EXPECT_EQ(a, b);

    whole.CheckReset();
    std::vector<float> ones(2 * 100, 1.0f);
    whole.ProcessBuffer(ones.data(), 100);
    EXPECT_EQ(ones[0], 0.0f);  // the fade starts from silence
}

// At a table rate of 32 kHz the sweep's top (22000 Hz) is past the limit: the filter passes the signal
// through from the sample that reaches it until the next set. The glide of a set is not such a sweep:
// a swept low-pass that starts (or glides) from the top filters once the glide has brought it down.
TEST(ModulatedFilterTest, AtA32kHzRateOnlyTheSweepLatchesThePassThrough)
{
    effects_utils::BuildSinCosTables(32000);
    auto tone = [](int n) {
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 8000.0 * i / 32000.0));
        return x;
    };
    auto peak = [](const std::vector<float>& x, size_t from) {
        float p = 0.0f;
        for (size_t i = from; i < x.size(); ++i)
            p = std::max(p, std::fabs(x[i]));
        return p;
    };
    modulated_filter_spec set;
    set.sample_rate = 32000;
    set.filter_type = 0;
    set.position = 0.5f;  // about 469 Hz
    set.depth = 0.0f;
    set.q = 0.7f;

    // A new swept low-pass glides down from the top: after the glide an 8 kHz tone is gone.
    modulated_filter fresh(&set);
    std::vector<float> x = tone(4000);
    fresh.ProcessSamples(x.data(), 4000);
    EXPECT_LT(peak(x, 3000), 0.01f);

    // A set that parks the cutoff at the top passes the tone through; the next set that glides down
    // from there filters again.
    set.position = 0.01f;
    fresh.SetSpec(&set);
    x = tone(4000);
    fresh.ProcessSamples(x.data(), 4000);
    EXPECT_GT(peak(x, 3000), 0.45f);
    set.position = 0.5f;
    fresh.SetSpec(&set);
    x = tone(4000);
    fresh.ProcessSamples(x.data(), 4000);
    EXPECT_LT(peak(x, 3000), 0.01f);

    // The LFO's sweep to the top latches the pass-through until the next set.
    set.depth = 1.0f;
    set.lfo_frequency = 4.0f;
    modulated_filter swept(&set);
    x = tone(32000);
    swept.ProcessSamples(x.data(), 32000);
    EXPECT_GT(peak(x, 24000), 0.45f);
    effects_utils::BuildSinCosTables(44100);
}
