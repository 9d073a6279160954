/*
 * Checks CResampler in cubic and sinc mode for level, pitch, exact samples, cutoff and alias
 * suppression. The spectral tests render a sine through RenderSine and measure the left channel
 * with Magnitude; the others call Resample directly with chosen positions. Positions are source
 * frame numbers, and the `first` argument says which frame the input arrays begin with.
 */
#include "deck/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include "tests/support/tone.h"

namespace {

constexpr double kRate = 44100.0;

// Magnitude of the DFT of `x` at frequency f (Hz), Hann-windowed.
double Magnitude(const std::vector<float>& x, double f) { return nuvio_test::WindowedMagnitude(x, f, kRate); }

// Renders `frames` frames of a sine of `freq` Hz read at constant `speed`, left channel only.
std::vector<float> RenderSine(int mode, double freq, double speed, int frames)
{
    // Starts the input 20 frames before frame 0, so the filter has neighbours to the left of the
    // first position, 0.37.
    const int32_t first = -20;
    // For 4096 frames at speed 1.5 this is 6208 input frames, reaching frame 6187, while the last
    // position is about 6142.9.
    const int inputFrames = static_cast<int>(frames * std::fabs(speed)) + 64;
    std::vector<float> l(inputFrames), r(inputFrames);
    for (int i = 0; i < inputFrames; ++i)
        l[i] = r[i] = static_cast<float>(std::sin(2 * M_PI * freq * (i + first) / kRate));
    std::vector<double> pos(frames);
    for (int i = 0; i < frames; ++i)
        pos[i] = i * speed + 0.37;
    std::vector<float> out(2 * frames);
    CResampler res;
    res.SetMode(mode);
    res.Resample(l.data(), r.data(), first, frames, pos.data(), out.data(), 0.0);
    std::vector<float> left(frames);
    for (int i = 0; i < frames; ++i)
        left[i] = out[2 * i];
    return left;
}

class ResamplerModes : public ::testing::TestWithParam<int> {};

TEST_P(ResamplerModes, ConstantInputGivesTheSameConstantAtAnySpeed)
{
    CResampler res;
    res.SetMode(GetParam());
    // Different values on the two channels would expose a swap or a mix between them.
    std::vector<float> l(800, 0.25f), r(800, -0.5f);
    for (double speed : {0.01, 0.5, 1.0, 1.5, 2.0, 7.3, 20.0, -1.0, -3.0}) {
        // Starting at 400 keeps even the widest steps inside the 800 frames: speed 20 ends near
        // 700 and speed -3 near 355.
        std::vector<double> pos(16);
        for (int i = 0; i < 16; ++i)
            pos[i] = 400.0 + i * speed + 0.123;
        float out[32];
        res.Resample(l.data(), r.data(), 0, 16, pos.data(), out, 0.0);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(out[2 * i], 0.25f, 1e-5f) << "speed " << speed;
            EXPECT_NEAR(out[2 * i + 1], -0.5f, 1e-5f) << "speed " << speed;
        }
    }
}

TEST_P(ResamplerModes, SineAtSpeedOneAndHalfPeaksAtOneAndHalfTimesItsFrequency)
{
    std::vector<float> out = RenderSine(GetParam(), 1000.0, 1.5, 4096);
    double best = 0, bestF = 0;
    for (double f = 500; f <= 3000; f += 10) {
        double m = Magnitude(out, f);
        if (m > best)
            best = m, bestF = f;
    }
    // The scan moves in 10 Hz steps, so the peak may be off by one step at most.
    EXPECT_NEAR(bestF, 1500.0, 10.0);
    // The tone keeps its level: a full-scale sine gives about n/4 at its peak with a Hann window.
    EXPECT_NEAR(best, 4096 / 4.0, 4096 / 4.0 * 0.05);
}

INSTANTIATE_TEST_SUITE_P(Modes, ResamplerModes, ::testing::Values(CResampler::kModeCubic, CResampler::kModeSinc));

TEST(Resampler, WholeFramePositionsReturnTheInputInCubicMode)
{
    CResampler res;
    res.SetMode(CResampler::kModeCubic);
    std::vector<float> l(64), r(64);
    // Whole numbers from -8 to 8, which floats hold exactly, so the test can demand equality.
    for (int i = 0; i < 64; ++i)
        l[i] = static_cast<float>(i * i % 17) - 8.0f, r[i] = -l[i];
    // Includes a jump ahead and a step back, so the positions need not rise evenly.
    double pos[4] = {20.0, 21.0, 35.0, 34.0};
    float out[8];
    res.Resample(l.data(), r.data(), 10, 4, pos, out, 0.0);  // input index = frame - 10
    int frames[4] = {20, 21, 35, 34};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[2 * i], l[frames[i] - 10]);
        EXPECT_EQ(out[2 * i + 1], r[frames[i] - 10]);
    }
}

TEST(Resampler, CutoffFollowsTheSpeedInStepsOfTheTable)
{
    EXPECT_DOUBLE_EQ(CResampler::CutoffForSpeed(2.0), 192.0 / 410.0);
    // 0.97 * 410 is 397.7, rounded down to 397, so the cutoff is about 0.968.
    EXPECT_DOUBLE_EQ(CResampler::CutoffForSpeed(0.5), std::floor(0.97 * 410) / 410.0);
    EXPECT_DOUBLE_EQ(CResampler::CutoffForSpeed(40.0), 0.0);
}

TEST(Resampler, SincModeAtFastSpeedSuppressesWhatWouldAlias)
{
    // 15 kHz read at speed 2 would land at 30 kHz, above the output Nyquist, and fold to 14.1 kHz.
    std::vector<float> sinc = RenderSine(CResampler::kModeSinc, 15000.0, 2.0, 4096);
    // Cubic mode serves as the yardstick: sinc must leave less than a quarter of its alias, as
    // well as staying under 2% of full level.
    std::vector<float> cubic = RenderSine(CResampler::kModeCubic, 15000.0, 2.0, 4096);
    double aliasSinc = Magnitude(sinc, 14100.0), aliasCubic = Magnitude(cubic, 14100.0);
    EXPECT_LT(aliasSinc, 4096 / 4.0 * 0.02);
    EXPECT_LT(aliasSinc, aliasCubic / 4.0);
}

TEST(Resampler, OffsetShiftsEveryPosition)
{
    CResampler res;
    std::vector<float> l(100), r(100);
    for (int i = 0; i < 100; ++i)
        l[i] = r[i] = static_cast<float>(std::sin(i * 0.05));
    // Each position in b is 10 below its partner in a, and the last argument of Resample makes up
    // the difference.
    double a[3] = {40.25, 41.25, 42.25}, b[3] = {30.25, 31.25, 32.25};
    float outA[6], outB[6];
    res.Resample(l.data(), r.data(), 0, 3, a, outA, 0.0);
    res.Resample(l.data(), r.data(), 0, 3, b, outB, 10.0);
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(outA[i], outB[i]);
}

}  // namespace
