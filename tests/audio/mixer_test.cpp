// The mixer, the monitor mix with split cue and solo, and the limiter.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/limiter.h"
#include "audio/mixer.h"
#include "audio/send.h"
#include "test_blocks.h"
#include "tests/audio/recording_audio_hooks.h"
#include "tests/support/audio_callback.h"

namespace {

// A source that hands out constant frames.
class CConstant : public CAudioProcessingComponent {
public:
    // One full-size block is filled up front, so Process needs no allocation in the callback. It
    // holds kMaxBlockFrames frames, the most a caller may read.
    CConstant(float left, float right) : m_block(ConstantBlock(kMaxBlockFrames, left, right)) {}
    // Ignores the buffer it is given and returns its own, so the mixer sees this signal only if it
    // reads through the returned pointer. The same memory comes back on each call.
    float* Process(float*, int) noexcept override { return m_block.data(); }

private:
    std::vector<float> m_block;
};

std::vector<float> Mix(CMixer& mixer, int frames)
{
    // The 9.0 fill marks stale content: it would show in the results if the mixer added to the
    // buffer instead of overwriting it.
    std::vector<float> block = ConstantBlock(frames, 9.0f, 9.0f);
    nuvio_test::AsAudioCallback([&] { mixer.Process(block.data(), frames); });
    return block;
}

class CCountingIndicator : public IAudioIndicator {
public:
    void Trigger() noexcept override { ++count; }
    int count = 0;
};

}  // namespace

TEST(MixerTest, SumsInputsAndSkipsEmptySlots)
{
    CMixer mixer(4);
    mixer.SetInput(new CConstant(0.25f, -0.5f), 0);
    mixer.SetInput(new CConstant(0.5f, 0.25f), 3);
    std::vector<float> out = Mix(mixer, 64);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    // Index 127 is the right sample of frame 63, the last one: -0.5 + 0.25 = -0.25.
    EXPECT_FLOAT_EQ(out[127], -0.25f);
    EXPECT_EQ(mixer.GetInput(1), nullptr);
}

TEST(MixerTest, MixerNeverDeletesASend)
{
    // The test keeps ownership of the send and deletes it after the mixer has gone; a mixer that
    // deleted it too would free it twice.
    CSend* send = new CSend;
    {
        CMixer mixer(2);
        mixer.SetInput(send, 0);
        mixer.SetInput(new CConstant(0.0f, 0.0f), 1);
    }
    std::vector<float> block = ConstantBlock(8, 1.0f, 1.0f);
    nuvio_test::AsAudioCallback(
        [&] { return send->CAudioProcessingComponent::Process(block.data(), 8); });  // still alive
    delete send;
}

TEST(MixerTest, MonitorMixBlendsCueAndMaster)
{
    // The expected gains fit cue = (0.99 - p) / 0.9 and master = (p - 0.01) / 0.9, each clamped to
    // 0..1. At p = 0.95 the master would be 0.94 / 0.9, so it stays at 1.
    struct Case {
        float position;
        float cue;
        float master;
    } cases[] = {
        {0.0f, 1.0f, 0.0f}, {0.5f, 0.49f / 0.9f, 0.49f / 0.9f}, {1.0f, 0.0f, 1.0f}, {0.95f, 0.04f / 0.9f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        CMixer monitor(2);
        monitor.SetInput(new CConstant(1.0f, 1.0f), 0);    // cue
        // Ten times the cue's level, so that swapped gains show in the sum: at 0.95 it is about
        // 10.04, swapped it would be about 1.44.
        monitor.SetInput(new CConstant(10.0f, 10.0f), 1);  // master
        monitor.HandlePosition(c.position);
        EXPECT_NEAR(monitor.GetTargetGain(0), c.cue, 1e-6);
        EXPECT_NEAR(monitor.GetTargetGain(1), c.master, 1e-6);
        Mix(monitor, 1024);  // the 800-frame ramp ends in the first block
        std::vector<float> out = Mix(monitor, 64);
        EXPECT_NEAR(out[0], c.cue + 10.0f * c.master, 1e-5);
    }
}

TEST(MixerTest, CueMixRampsAndJumpsAfterManyChanges)
{
    CMixer monitor(2);
    monitor.SetInput(new CConstant(1.0f, 1.0f), 0);
    // A silent master makes the output equal to the cue gain.
    monitor.SetInput(new CConstant(0.0f, 0.0f), 1);
    monitor.HandlePosition(1.0f);  // cue from 1 to 0 over 800 frames
    std::vector<float> out = Mix(monitor, 400);
    // After 400 of 800 frames the gain is 1 - 400 / 800. One frame moves it by 0.00125, more than
    // the tolerance, so a ramp that is a frame off fails.
    EXPECT_NEAR(out[2 * 399], 0.5f, 1e-3);
    // No block is processed between these changes, so they pile up past the 800 frames of a ramp.
    for (int i = 0; i < 900; ++i)
        monitor.HandlePosition(i % 2 ? 0.0f : 0.5f);
    monitor.HandlePosition(0.0f);
    out = Mix(monitor, 16);
    EXPECT_FLOAT_EQ(out[0], 1.0f);  // more changes than ramp frames: straight to the target
    // Starts at a value that is not expected, so the 0 below must have been written by
    // GetBlockGain: the ramp is over.
    float step = -1.0f;
    EXPECT_FLOAT_EQ(monitor.GetBlockGain(&step, 16, false), 1.0f);
    EXPECT_EQ(step, 0.0f);
}

TEST(MixerTest, SplitCuePutsMonoMasterLeftAndMonoCueRight)
{
    nuvio_test::CRecordingAudioHooks hooks;
    CMixer monitor(2);
    monitor.SetInput(new CConstant(0.2f, 0.4f), 0);   // cue
    monitor.SetInput(new CConstant(0.6f, -1.0f), 1);  // master
    monitor.HandlePosition(0.5f);
    monitor.HandleSplit(true);
    EXPECT_TRUE(monitor.IsSplitCue());
    EXPECT_EQ(hooks.messages, std::vector<AudioMessage>{AudioMessage::kUpdateMonitorMix});
    monitor.HandleSplit(false);  // a release does nothing
    EXPECT_EQ(hooks.messages.size(), 1u);
    std::vector<float> out = Mix(monitor, 32);
    for (int i = 0; i < 32; ++i) {
        // Each side is the mean of its input's two channels: (0.6 - 1.0) / 2 = -0.2 and (0.2 +
        // 0.4) / 2 = 0.3. Position 0.5 would otherwise scale both by about 0.54.
        ASSERT_FLOAT_EQ(out[2 * i], -0.2f);     // master, unattenuated
        ASSERT_FLOAT_EQ(out[2 * i + 1], 0.3f);  // cue
    }
    monitor.HandleSplit(true);
    EXPECT_FALSE(monitor.IsSplitCue());
}

TEST(MixerTest, SoloPlaysOneInputPlain)
{
    CMixer monitor(2);
    monitor.SetInput(new CConstant(0.2f, 0.2f), 0);
    monitor.SetInput(new CConstant(0.6f, 0.6f), 1);
    // Position 0 closes the master, so its 0.6 can be heard only through the solo.
    monitor.HandlePosition(0.0f);
    monitor.HandleSolo(true, 1);
    EXPECT_FLOAT_EQ(Mix(monitor, 8)[0], 0.6f);
    monitor.HandleSolo(false, 1);
    // Longer than the 800-frame ramp, so any ramp back to the cue mix has ended before the next
    // check.
    Mix(monitor, 1024);
    EXPECT_FLOAT_EQ(Mix(monitor, 8)[0], 0.2f);
}

TEST(MixerTest, RelativeEncoderClampsAndShowsTheValue)
{
    nuvio_test::CRecordingAudioHooks hooks;
    CMixer monitor(2);
    monitor.HandlePosition(0.02f);
    // A step is 0.05, so 0.02 would become -0.03 and is clamped to 0. The 11 steps that follow
    // count from the clamped value: 11 * 0.05 = 0.55.
    monitor.HandleRelative(-1);
    EXPECT_EQ(monitor.GetPosition(), 0.0f);
    monitor.HandleRelative(11);
    EXPECT_NEAR(monitor.GetPosition(), 0.55f, 1e-6);
    // Two texts for three changes: the absolute HandlePosition shows none.
    ASSERT_EQ(hooks.texts.size(), 2u);
    EXPECT_EQ(hooks.texts[0], u"Cue Mix: 0%");
    EXPECT_EQ(hooks.texts[1], u"Cue Mix: 55%");
}

TEST(MixerTest, PositionIsStoredUnderItsKeyOrNeverWithoutOne)
{
    CMixer monitor(2);
    monitor.SetName(u"Monitor Mix");
    int persist = -1;
    EXPECT_EQ(std::u16string(monitor.GetPositionPersistKey(&persist)), u"Monitor Mix");
    EXPECT_EQ(persist, 0);
    monitor.SetPersistKey(u"Audio_Cue_Mix");
    EXPECT_EQ(std::u16string(monitor.GetPositionPersistKey(&persist)), u"Audio_Cue_Mix");
    EXPECT_EQ(persist, 1);
}

TEST(LimiterTest, DropsAtOnceAndRecoversSlowly)
{
    CLimiter limiter;
    CCountingIndicator indicator;
    limiter.SetIndicator(&indicator);
    std::vector<float> block = {2.0f, 0.5f, 0.0f, 0.0f};
    nuvio_test::AsAudioCallback([&] { limiter.Process(block.data(), 1); });
    EXPECT_FLOAT_EQ(block[0], 1.0f);
    // Both channels share the gain 1 / 2.0, so the right sample is halved although it was within
    // range, which keeps the stereo balance.
    EXPECT_FLOAT_EQ(block[1], 0.25f);
    EXPECT_FLOAT_EQ(limiter.GetGain(), 0.5f);
    EXPECT_EQ(indicator.count, 1);
    nuvio_test::AsAudioCallback([&] { limiter.Process(block.data() + 2, 1); });
    // One silent frame closes 1/10000 of the gap to 1: 0.5 + 0.5 / 10000.
    EXPECT_FLOAT_EQ(limiter.GetGain(), 0.50005f);
    // Time constant 10000 frames: after 10000 more frames 1 - 0.5 / e remains.
    std::vector<float> quiet = ConstantBlock(1000, 0.0f, 0.0f);
    for (int i = 0; i < 10; ++i)
        nuvio_test::AsAudioCallback([&] { limiter.Process(quiet.data(), 1000); });
    EXPECT_NEAR(limiter.GetGain(), 1.0 - 0.49995 * std::exp(-1.0), 1e-3);
    EXPECT_EQ(indicator.count, 1);  // blocks within full scale do not light it
}

TEST(LimiterTest, SixDbOverSineNeverExceedsFullScale)
{
    CLimiter limiter;
    // Kept across blocks so that the sine has no jump at their borders.
    double phase = 0.0;
    float peak = 0.0f;
    for (int block = 0; block < 100; ++block) {
        std::vector<float> b(2 * 512);
        for (int i = 0; i < 512; ++i) {
            b[2 * i] = static_cast<float>(2.0 * std::sin(phase));  // +6 dBFS
            b[2 * i + 1] = static_cast<float>(2.0 * std::sin(phase + 1.0));
            phase += 2.0 * M_PI * 1000.0 / 44100.0;
        }
        nuvio_test::AsAudioCallback([&] { limiter.Process(b.data(), 512); });
        for (float s : b)
            peak = std::max(peak, std::fabs(s));
    }
    EXPECT_LE(peak, 1.0f);
    // The lower bound catches a limiter that passes the check above by turning the signal down too
    // far.
    EXPECT_GT(peak, 0.999f);
    EXPECT_EQ(limiter.GetLimitedBlocks(), 100u);
}

TEST(LimiterTest, SamplesThatAreNotFiniteLeaveAsSilenceAndKeepTheGain)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float value : bad) {
        SCOPED_TRACE(value);
        CLimiter limiter;
        // A quiet sample, the bad one on the left beside a quiet right one, then quiet samples again.
        std::vector<float> b = {0.25f, 0.25f, value, 0.5f, 0.25f, -0.25f};
        nuvio_test::AsAudioCallback([&] { limiter.Process(b.data(), 3); });
        // Only the bad sample becomes 0; its right neighbour keeps 0.5. A NaN left in the block
        // would fail too, as it compares unequal to everything.
        EXPECT_EQ(b, (std::vector<float>{0.25f, 0.25f, 0.0f, 0.5f, 0.25f, -0.25f}));
        EXPECT_FLOAT_EQ(limiter.GetGain(), 1.0f);
        EXPECT_EQ(limiter.GetLimitedBlocks(), 0u);
    }
}
