// The effect base and its hand-over, the stereo wrapper, note durations, tables, glides and delay lines.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/core/delay_line.h"
#include "effects/core/effects_utils.h"
#include "effects/core/interpolator.h"
#include "effects/core/note_duration.h"
#include "effects/core/stereo_processor.h"
#include "tests/effects/test_processors.h"

namespace {

std::vector<float> Ones(int n) { return std::vector<float>(n, 1.0f); }

}  // namespace

TEST(NoteDurationTest, SecondsAndFrequencies)
{
    EXPECT_DOUBLE_EQ(NoteDuration(3, 4).Seconds(120), 0.375);
    EXPECT_DOUBLE_EQ(NoteDuration::Default().Seconds(120), 16.0);
    EXPECT_DOUBLE_EQ(NoteDuration(1, 2).Frequency(90), 3.0);
    EXPECT_DOUBLE_EQ(NoteDuration::SecondsToSamples(0.375, 44100), 16537.5);
    gain_processor effect;
    EXPECT_FLOAT_EQ(effect.GetNoteFrequency(NoteDuration(1, 4)), 8.0f);
    EXPECT_FLOAT_EQ(effect.GetNoteFrequency(NoteDuration(1, 1)), 2.0f);
    effect.SetBPM(90);
    EXPECT_FLOAT_EQ(effect.GetNoteFrequency(NoteDuration(1, 1)), 1.5f);
}

TEST(EffectsUtilsTest, ConversionsAndLogTables)
{
    EXPECT_EQ(effects_utils::MsToSamples(44100, 10.0), 441);
    EXPECT_EQ(effects_utils::MsToSamples(48000, 0.5), 24);
    EXPECT_NEAR(effects_utils::DbToGain(-6.0f), 0.501, 0.001);
    EXPECT_FLOAT_EQ(effects_utils::DbToGain(0.0f), 1.0f);
    double t[128];
    effects_utils::LogSpacedTable(t, 20, 16000);
    EXPECT_DOUBLE_EQ(t[0], 20);
    EXPECT_DOUBLE_EQ(t[127], 16000);
    EXPECT_NEAR(t[1] / t[0], t[127] / t[126], 1e-12);
    effects_utils::LogSpacedTable(t, 22000, 40);  // falling
    EXPECT_DOUBLE_EQ(t[0], 22000);
    EXPECT_LT(t[64], t[63]);
}

TEST(EffectsUtilsTest, SinCosTablesFollowTheRate)
{
    effects_utils::BuildSinCosTables(44100);
    EXPECT_EQ(effects_utils::sin_cos_half_size(), 22050u);
    EXPECT_NEAR(effects_utils::sin_table[11025], 1.0f, 1e-6);
    EXPECT_NEAR(effects_utils::cos_table[1000], std::cos(2 * M_PI * 1000 / 44100), 1e-6);
    effects_utils::BuildSinCosTables(48000);
    EXPECT_EQ(effects_utils::sin_cos_half_size(), 24000u);
    EXPECT_NEAR(effects_utils::sin_table[12000], 1.0f, 1e-6);
    // Rates above 192 kHz fill the tables and stop there instead of writing past them.
    effects_utils::BuildSinCosTables(384000);
    EXPECT_EQ(effects_utils::sin_cos_half_size(), effects_utils::kTableSize);
    EXPECT_NEAR(effects_utils::sin_table[96000 - 1], std::sin(2 * M_PI * 95999 / 384000), 1e-6);
    effects_utils::BuildSinCosTables(44100);
}

TEST(InterpolatorTest, RampsInTheGivenNumberOfSteps)
{
    float v = 0.0f;
    interpolator ramp;
    ramp.Start(1.0f, &v, 4);
    std::vector<float> seen;
    while (ramp.Advance())
        seen.push_back(v);
    EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_TRUE(ramp.IsDone());
    ramp.Start(0.5f, &v, 0);
    EXPECT_EQ(v, 0.5f);
    ramp.Start(2.0f, nullptr, 10);  // ignored
    EXPECT_FALSE(ramp.Advance());

    // A 300-sample glide lands on the target after 300 steps (301 by rounding), never overshooting.
    float cutoff = 1000.0f;
    ramp.Start(3000.0f, &cutoff, 300);
    int steps = 0;
    while (ramp.Advance()) {
        ++steps;
        ASSERT_LE(cutoff, 3000.0f);
    }
    EXPECT_GE(steps, 300);
    EXPECT_LE(steps, 301);
    EXPECT_EQ(cutoff, 3000.0f);
}

TEST(DelayLineTest, DelaysGrowsAndKeepsSamples)
{
    delay_line line;
    EXPECT_EQ(line.Tick(1.0f), 0.0f);  // no buffer yet
    line.SetDelay(3, 10);
    std::vector<float> out;
    for (float x : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f})
        out.push_back(line.Tick(x));
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 1, 2}));
    line.SetDelay(11, 10);  // above the capacity: nothing changes
    EXPECT_EQ(line.delay_length, 3u);
    // A shorter delay within the capacity keeps the stored samples: the newest is 5, one tick back 4.
    line.SetDelay(1, 10);
    EXPECT_EQ(line.Tick(6.0f), 5.0f);
    line.SetDelay(0, 10);
    EXPECT_EQ(line.Tick(7.0f), 7.0f);
    // Growing clears.
    line.SetDelay(2, 20);
    EXPECT_EQ(line.Tick(8.0f), 0.0f);
    EXPECT_EQ(line.Tick(9.0f), 0.0f);
    EXPECT_EQ(line.Tick(10.0f), 8.0f);
    // Wrapping around the 21 slots many times keeps the delay exact.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(line.Tick(static_cast<float>(100 + i)), i < 2 ? (i == 0 ? 9.0f : 10.0f) : 98.0f + i);
}

TEST(ProcessorTest, HandOverRules)
{
    // No set: blocks pass unchanged.
    gain_processor effect;
    std::vector<float> block = Ones(8);
    effect.ProcessSamples(block.data(), 8);
    EXPECT_EQ(block, Ones(8));
    effect.SetSpec(nullptr);
    effect.ProcessSamples(block.data(), 8);
    EXPECT_EQ(block, Ones(8));
    EXPECT_FALSE(effect.has_spec());

    // Two sets before a block: only the second is applied.
    gain_spec two(2.0f), three(3.0f);
    effect.SetSpec(&two);
    effect.SetSpec(&three);
    effect.ProcessSamples(block.data(), 8);
    EXPECT_EQ(effect.applies, 1);
    EXPECT_EQ(block[0], 3.0f);

    // The caller's set is copied: changing it afterwards changes nothing.
    gain_spec four(4.0f);
    effect.SetSpec(&four);
    four.gain = 40.0f;
    EXPECT_EQ(static_cast<const gain_spec*>(effect.get_spec())->gain, 4.0f);

    // While the lock is held the block runs on the old values; the set lands at the next free block.
    effect.lock().Lock();
    block = Ones(8);
    effect.ProcessSamples(block.data(), 8);
    EXPECT_EQ(block[0], 3.0f);
    effect.lock().Unlock();
    block = Ones(8);
    effect.ProcessSamples(block.data(), 8);
    EXPECT_EQ(block[0], 4.0f);
    EXPECT_EQ(effect.applies, 2);

    // A null block or 0 samples are not processed.
    size_t calls = effect.counts.size();
    effect.ProcessSamples(nullptr, 8);
    effect.ProcessSamples(block.data(), 0);
    EXPECT_EQ(effect.counts.size(), calls);
}

TEST(ProcessorTest, ProcessBufferHandsTwiceTheFrames)
{
    gain_spec unity;
    gain_processor effect(&unity);
    std::vector<float> block = Ones(512);
    EXPECT_EQ(effect.ProcessBuffer(block.data(), 256), block.data());
    EXPECT_EQ(effect.counts, (std::vector<int>{512}));
}

TEST(ProcessorTest, ResetRequests)
{
    gain_spec unity;
    gain_processor resettable(&unity);
    std::vector<float> block = Ones(4);
    resettable.ProcessSamples(block.data(), 4);
    resettable.CheckReset();
    EXPECT_EQ(resettable.resets, 0);  // carried out on the audio side
    resettable.ProcessSamples(block.data(), 4);
    EXPECT_EQ(resettable.resets, 1);
    resettable.ProcessSamples(block.data(), 4);
    EXPECT_EQ(resettable.resets, 1);

    // A wrapper without the resettable part ignores the request.
    stereo_null_effect plain;
    plain.CheckReset();
    EXPECT_FALSE(static_cast<CResetCheck&>(plain).NeedsReset());
}

TEST(StereoProcessorTest, ChunksLongBlocksAndPassesOddSamples)
{
    stereo_gain wrapper;
    std::vector<float> block = Ones(16001);
    wrapper.ProcessSamples(block.data(), 16001);
    EXPECT_EQ(wrapper.left_gain()->counts, (std::vector<int>{3072, 3072, 1856}));
    EXPECT_EQ(wrapper.right_gain()->counts, (std::vector<int>{3072, 3072, 1856}));

    wrapper.left_gain()->counts.clear();
    wrapper.ProcessSamples(block.data(), 0);
    EXPECT_TRUE(wrapper.left_gain()->counts.empty());

    stereo_null_effect none;
    stereo_processor_spec empty;
    none.SetSpec(&empty);
    block = {0.1f, 0.2f, 0.3f, 0.4f};
    none.ProcessBuffer(block.data(), 2);
    EXPECT_EQ(block, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST(StereoProcessorTest, SubSetsReachTheirChannels)
{
    stereo_gain wrapper;
    gain_spec two(2.0f), three(3.0f), five(5.0f);
    stereo_processor_spec both;
    both.set_channel_specs(&two, &three);
    wrapper.SetSpec(&both);
    std::vector<float> block = Ones(4);
    wrapper.ProcessBuffer(block.data(), 2);
    EXPECT_EQ(block, (std::vector<float>{2, 3, 2, 3}));

    stereo_processor_spec leftOnly;
    leftOnly.set_channel_specs(&five, nullptr);
    wrapper.SetSpec(&leftOnly);
    block = Ones(4);
    wrapper.ProcessBuffer(block.data(), 2);
    EXPECT_EQ(block, (std::vector<float>{5, 3, 5, 3}));

    // get_spec reports what the channels hold.
    auto* held = dynamic_cast<const stereo_processor_spec*>(wrapper.get_spec());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(static_cast<const gain_spec*>(held->left_spec)->gain, 5.0f);
    EXPECT_EQ(static_cast<const gain_spec*>(held->right_spec)->gain, 3.0f);

    // A set of another class changes nothing.
    wrapper.SetSpec(&two);
    block = Ones(4);
    wrapper.ProcessBuffer(block.data(), 2);
    EXPECT_EQ(block, (std::vector<float>{5, 3, 5, 3}));
}

TEST(StereoProcessorTest, KnobsAndResetsReachTheChannels)
{
    stereo_gain wrapper;
    wrapper.SetParam2(1.5f);
    EXPECT_EQ(wrapper.left_gain()->param2.load(), 0.0f);
    wrapper.SetParam2(0.25f);
    EXPECT_EQ(wrapper.left_gain()->param2.load(), 0.25f);
    EXPECT_EQ(wrapper.right_gain()->param2.load(), 0.25f);

    wrapper.CheckReset();
    std::vector<float> block = Ones(4);
    wrapper.ProcessBuffer(block.data(), 2);
    EXPECT_EQ(wrapper.left_gain()->resets, 1);
    EXPECT_EQ(wrapper.right_gain()->resets, 1);
}
