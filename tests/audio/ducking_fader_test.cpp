// Talk-over ducking: -20 dB in 20 ms, then on release a 235 ms hold and a 350 ms recovery.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/ducking_fader.h"
#include "test_blocks.h"

namespace {
constexpr int kRate = 44100;
constexpr int kAttack = 882;     // 20 ms
constexpr int kHold = 10363;     // 235 ms
constexpr int kRelease = 15435;  // 350 ms

int FirstAt(const std::vector<float>& gains, float value)
{
    for (size_t i = 0; i < gains.size(); ++i)
        if (std::fabs(gains[i] - value) < 1e-6f)
            return static_cast<int>(i);
    return -1;
}
}  // namespace

TEST(DuckingFaderTest, DucksHoldsAndReleases)
{
    CDuckingFader duck;
    duck.SetSampleRate(kRate);
    duck.DuckOn();
    std::vector<float> down = Gains(duck, 2000);
    EXPECT_NEAR(FirstAt(down, 0.1f), kAttack - 1, 1);
    EXPECT_NEAR(20.0 * std::log10(down.back()), -20.0, 1e-3);

    duck.DuckOff();
    std::vector<float> up = Gains(duck, kHold + kRelease + 1000, 512);
    EXPECT_FLOAT_EQ(up[kHold - 1], 0.1f);  // holds for 235 ms
    EXPECT_GT(up[kHold + 1], 0.1f);
    EXPECT_NEAR(up[kHold + kRelease / 2], 0.55f, 1e-3);  // linear
    EXPECT_NEAR(FirstAt(up, 1.0f), kHold + kRelease, 2);
    EXPECT_EQ(up.back(), 1.0f);
}

TEST(DuckingFaderTest, ReleaseNeverSticksAndUnduckedChannelIsUntouched)
{
    // Never ducked: release changes nothing.
    CDuckingFader idle;
    idle.SetSampleRate(kRate);
    idle.DuckOff();
    for (float g : Gains(idle, 1000))
        ASSERT_EQ(g, 1.0f);

    // On and off before the audio thread ran a single block: the channel must not stay ducked.
    CDuckingFader quick;
    quick.SetSampleRate(kRate);
    quick.DuckOn();
    quick.DuckOff();
    std::vector<float> gains = Gains(quick, 2000);
    EXPECT_EQ(gains.back(), 1.0f);

    // Ducked, released, and ducked again during the hold: ramps down from where it is.
    CDuckingFader again;
    again.SetSampleRate(kRate);
    again.DuckOn();
    Gains(again, 2000);
    again.DuckOff();
    Gains(again, 1000);
    again.DuckOn();
    std::vector<float> down = Gains(again, 2000);
    EXPECT_FLOAT_EQ(down.back(), 0.1f);
    EXPECT_LE(down.front(), 0.1f + 1e-6f);
}

TEST(DuckingFaderTest, UnknownRateFallsBackTo44100)
{
    CDuckingFader duck;  // no rate: the stream's rate, 44100 before any open
    duck.DuckOn();
    std::vector<float> down = Gains(duck, 2000);
    EXPECT_NEAR(FirstAt(down, 0.1f), kAttack - 1, 1);
}
