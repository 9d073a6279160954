/*
 * Checks the splitter's numbers: the coefficients Init derives, the exact sum of the three bands,
 * and the values its filters settle at under constant input. Process carries state from sample to
 * sample, so each check starts with a fresh splitter.
 */
#include "foundation/three_band_splitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double v = CThreeBandSplitter::kDenormalOffset;

TEST(ThreeBandSplitter, Coefficients)
{
    CThreeBandSplitter splitter;
    splitter.Init(100, 8000, 44100);
    // Both values are 2 * sin(pi * f / rate), for f = 100 and f = 8000.
    EXPECT_DOUBLE_EQ(splitter.lf, 0.014247465223782924);
    EXPECT_DOUBLE_EQ(splitter.hf, 1.0791014863723623);
    EXPECT_EQ(splitter.lowGain, 1.0);
    EXPECT_EQ(splitter.middleGain, 1.0);
    EXPECT_EQ(splitter.highGain, 1.0);
}

// With unit gains the bands sum back to the input delayed by three samples.
TEST(ThreeBandSplitter, UnitGainsGiveDelayedInput)
{
    CThreeBandSplitter splitter;
    splitter.Init(300, 3000, 48000);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> input(4000);
    for (double& x : input)
        x = value(random);
    for (size_t i = 0; i < input.size(); ++i) {
        const double out = splitter.Process(input[i]);
        // The first three outputs come from the empty delay line and are zero.
        const double expected = i >= 3 ? input[i - 3] : 0.0;
        ASSERT_NEAR(out, expected, 1e-12) << i;
    }
}

TEST(ThreeBandSplitter, SettlingValues)
{
    CThreeBandSplitter lowOnly;
    lowOnly.Init(100, 8000, 44100);
    lowOnly.middleGain = lowOnly.highGain = 0.0;
    CThreeBandSplitter highOnly;
    highOnly.Init(100, 8000, 44100);
    highOnly.lowGain = highOnly.middleGain = 0.0;
    double low = 0, high = 0;
    for (int i = 0; i < 200000; ++i) {
        low = lowOnly.Process(1.0);
        high = highOnly.Process(1.0);
    }
    // The offset added at each step lifts a settled pole by v divided by its coefficient. The high
    // band is the input minus such a pole, hence the negative sign.
    EXPECT_NEAR(low, 1.0 + v / lowOnly.lf, 1e-12);
    EXPECT_NEAR(high, -v / highOnly.hf, 1e-12);

    CThreeBandSplitter silent;
    silent.Init(100, 8000, 44100);
    for (int i = 0; i < 200000; ++i)
        silent.Process(0.0);
    for (double pole : {silent.f1p0, silent.f1p1, silent.f1p2, silent.f1p3})
        EXPECT_NEAR(pole, v / silent.lf, 1e-15);
    for (double pole : {silent.f2p0, silent.f2p1, silent.f2p2, silent.f2p3})
        EXPECT_NEAR(pole, v / silent.hf, 1e-15);
    // The offset keeps silence from decaying into denormal numbers.
    EXPECT_TRUE(std::isnormal(silent.f1p3));
}

}  // namespace
