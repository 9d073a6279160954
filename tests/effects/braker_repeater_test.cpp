// BRAKER, REPEATER and REVERSER on a rising ramp, whose value tells which recorded frame is heard: the
// braked playback position along the falling speed, forced brakes, replays after a capture and the
// reverser's backward playback after a reset.

#include <gtest/gtest.h>

#include <cmath>

#include "effects/processors/braker.h"
#include "effects/processors/repeater.h"
#include "tests/effects/effect_runs.h"

namespace {

constexpr int kCycle = 22050;       // one beat at 120 BPM: 2 cycles a second
constexpr float kPerFrame = 1e-5f;  // the ramp's value per frame

std::vector<float> RampFrames(int frames, int from = 0)
{
    std::vector<float> x(frames);
    for (int i = 0; i < frames; ++i)
        x[i] = kPerFrame * static_cast<float>(from + i);
    return x;
}

// The recorded frame a ramp output stands for.
double FrameHeard(float v, float gain = 1.0f) { return v / gain / kPerFrame; }

}  // namespace

TEST(BrakerTest, PlaybackSlowsAlongTheCycleAndFadesOut)
{
    braker_spec set;
    set.wet_level = 1.0f;
    set.cycle_frequency = 2.0f;
    stereo_braker fx;
    HandBoth(fx, set);
    std::vector<float> out = RunMono(fx, RampFrames(2 * kCycle + 10));
    // Speed 1 - t / C: after t frames the playback is at (t + 1) - t (t + 1) / 2C.
    auto position = [](double t) { return (t + 1) - t * (t + 1) / (2.0 * kCycle); };
    EXPECT_NEAR(FrameHeard(out[kCycle / 2]), position(kCycle / 2), 3.0);
    // The second cycle restarts the recording at its start.
    EXPECT_NEAR(FrameHeard(out[kCycle + kCycle / 2]), kCycle + position(kCycle / 2), 3.0);
    // Speed 0.125 near the end: the replay fades to half.
    int late = kCycle - kCycle / 8;
    EXPECT_NEAR(FrameHeard(out[late], 0.5f), position(late), 40.0);
}

TEST(BrakerTest, NoBrakeIsSilentAtFullWetAndTheOptionForcesOne)
{
    braker_spec set;
    set.wet_level = 1.0f;
    set.brake_probability = 0.0f;
    set.cycle_frequency = 2.0f;
    stereo_braker fx;
    HandBoth(fx, set);
    std::vector<float> in(4000, 0.5f);
    std::vector<float> out = RunMono(fx, in);
    for (size_t i = 400; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    fx.SetOption(true);
    out = RunMono(fx, in);
    auto* single = static_cast<braker*>(fx.left_channel());
    EXPECT_TRUE(single->is_braking());
    EXPECT_NEAR(out[100], 0.5f, 1e-6f);  // the fresh recording, replayed
}

TEST(RepeaterTest, CaptureThenReplaysThenANewCapture)
{
    repeater_spec set;
    set.wet_level = 1.0f;
    set.repeat_count = 2.0f;
    set.cycle_frequency = 2.0f;
    stereo_repeater fx;
    HandBoth(fx, set);
    std::vector<float> out = RunMono(fx, RampFrames(4 * kCycle + 10));
    const int mid = kCycle / 2;
    EXPECT_NEAR(FrameHeard(out[mid]), mid, 2.0);                            // heard as recorded
    EXPECT_NEAR(FrameHeard(out[kCycle + mid]), mid, 2.0);                   // the first cycle again
    EXPECT_NEAR(FrameHeard(out[2 * kCycle + mid]), 2 * kCycle + mid, 2.0);  // a new capture
    EXPECT_NEAR(FrameHeard(out[3 * kCycle + mid]), 2 * kCycle + mid, 2.0);  // and its replay

    // Probability 0: nothing replays.
    repeater_spec never = set;
    never.repeat_count = 0.0f;
    never.repeat_probability = 0.0f;
    stereo_repeater quiet;
    HandBoth(quiet, never);
    std::vector<float> in = RampFrames(3 * kCycle);
    EXPECT_EQ(RunMono(quiet, in), in);
}

TEST(RepeaterTest, ReverserPlaysTheLastCycleBackwardsAfterTwoCaptures)
{
    repeater_spec set;
    set.wet_level = 1.0f;
    set.cycle_frequency = 2.0f;
    set.repeat_probability = 0.0f;
    stereo_reverser fx;
    HandBoth(fx, set);
    fx.CheckReset();
    std::vector<float> in = RampFrames(3 * kCycle);
    std::vector<float> out = RunMono(fx, in);
    // No change during the first two cycles.
    for (int i = 0; i < kCycle; ++i)
        ASSERT_EQ(out[i], in[i]) << i;
    // From the second cycle start the cycle before plays backwards; with probability 0 the third cycle
    // start ends it.
    const int back = 1000;
    EXPECT_NEAR(FrameHeard(out[kCycle + back]), kCycle - back, 3.0);
    EXPECT_EQ(out[2 * kCycle + back], in[2 * kCycle + back]);
}

TEST(RepeaterTest, ReverserNeverPlaysAudioFromBeforeItsResetAndLeavesTheCaptureInPlace)
{
    repeater_spec set;
    set.wet_level = 1.0f;
    set.cycle_frequency = 2.0f;
    stereo_reverser fx;
    HandBoth(fx, set);
    auto* single = static_cast<repeater*>(fx.left_channel());
    RunMono(fx, std::vector<float>(2 * kCycle, 1.0f));  // old audio: 1.0 in the capture
    fx.CheckReset();
    RunMono(fx, std::vector<float>(64, 0.25f));
    // The reset marks the old audio instead of sweeping 16 seconds of capture on the audio thread.
    EXPECT_EQ(single->capture_left()[2 * kCycle - 1], 1.0f);

    std::vector<float> out = RunMono(fx, std::vector<float>(5 * kCycle / 2, 0.25f));
    // Longer cycles from here: the backward playback runs on past the reset point.
    set.cycle_frequency = 0.5f;
    HandBoth(fx, set);
    std::vector<float> later = RunMono(fx, std::vector<float>(4 * kCycle, 0.25f));
    out.insert(out.end(), later.begin(), later.end());
    bool fresh = false, silent = false;
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(out[i] == 0.25f || out[i] == 0.0f) << i << ": " << out[i];
        fresh |= out[i] == 0.25f;
        silent |= i > static_cast<size_t>(3 * kCycle) && out[i] == 0.0f;
    }
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(silent);  // playback did reach the audio from before the reset
}
